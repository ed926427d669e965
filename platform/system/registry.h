// The machine's settings keys, each a hand-editable text file in the configuration folder. The format is in
// docs/configuration-files.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

enum class Type : uint32_t { kString = 1, kBinary = 3, kDword = 4, kMultiString = 7 };

// The longest value name.
constexpr size_t kLongestName = 127;
// The largest key file.
constexpr uint64_t kLargestFile = 16 << 20;

struct Value {
  std::string name;  // compared byte by byte, letter case included
  Type type = Type::kString;
  // The bytes as the key holds them: a string and its NUL; each string of a list and its NUL, then one more
  // NUL; a 32-bit number in little-endian order; binary data as it is.
  std::string data;

  bool operator==(const Value&) const = default;
};

struct Key {
  std::vector<Value> values;  // in the order of the file; a name given twice keeps its last value
  // The lines that were left out, each as "line N: why"; or why the whole file was.
  std::vector<std::string> problems;
};

// The folder that holds the key files: $ZOLT_CONFIG_DIR when it is set and not empty, else /etc/zolt.
std::filesystem::path ConfigFolder();

// The file of a key given by its path under the local machine, such as
// "SYSTEM\CurrentControlSet\Services\camera\ZOLT\Param"; none for a key that is not kept in a file.
std::optional<std::filesystem::path> KeyFile(std::string_view key_path);

// The key's values; none when its file does not exist. A file that is not a regular one of at most
// kLargestFile bytes, or that cannot be read, gives no values and says why in the key's problems.
std::optional<Key> OpenKey(std::string_view key_path);

// The values of a key file's text.
Key ParseKey(std::string_view text);

}  // namespace platform::registry
