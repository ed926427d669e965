// Reading the files that settings and the environment name. Such a name may be a FIFO, a device or a file
// without end: an ordinary open would wait for a writer, and an ordinary read would take all the memory. Here
// a file is opened without waiting and kept only when it is a regular file of a bounded size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>

namespace platform::files {

constexpr uint64_t kAnySize = std::numeric_limits<uint64_t>::max();

// Why a file was not opened or read; empty when it was.
struct Problem {
  bool missing = false;  // nothing of that name
  std::string text;      // such as "is not a regular file"

  explicit operator bool() const { return !text.empty(); }
};

// A regular file open for reading; closed when destroyed.
class InputFile {
 public:
  // Opens `path` without waiting on the opening, and keeps it only when it is a regular file of at most
  // `largest` bytes; otherwise `problem` says why and the file is not open.
  static InputFile Open(const std::filesystem::path& path, uint64_t largest, Problem& problem);

  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile();

  explicit operator bool() const { return descriptor_ >= 0; }
  uint64_t size() const { return size_; }  // when it was opened
  // Whether the reads have reached that size.
  bool AtEnd() const { return read_ >= size_; }

  // Reads from where the last read ended until `bytes` is full or the file ends: the count read, or -1 when
  // reading fails.
  int64_t Read(std::span<uint8_t> bytes);

 private:
  int descriptor_ = -1;
  uint64_t size_ = 0;
  uint64_t read_ = 0;
};

// The whole of a regular file of at most `largest` bytes; none, with `problem` set, when it is not one or
// cannot be read. A file that grows past `largest` while it is read is refused too.
std::optional<std::string> ReadFile(const std::filesystem::path& path, uint64_t largest, Problem& problem);

}  // namespace platform::files
