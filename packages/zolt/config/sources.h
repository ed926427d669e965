// Where settings come from besides their defaults: the environment and the two registry keys, and how their
// texts become values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "packages/face_detection/record/face_detector.h"

namespace config {

// A value's text as a source holds it. A binary value holds raw bytes, of which the first four make a number.
struct SourceText {
  std::string text;
  bool binary = false;

  bool empty() const { return text.empty(); }
};

// Registry value types that are text; every other type is binary.
inline constexpr uint32_t kRegString = 1;
inline constexpr uint32_t kRegMultiString = 7;

struct RegistryValue {
  uint32_t type = kRegString;
  std::string data;  // as stored: strings with their NUL ends
};
using RegistryKey = std::map<std::string, RegistryValue>;

inline constexpr const char* kParamKey = "SYSTEM\\CurrentControlSet\\Services\\camera\\ZOLT\\Param";
inline constexpr const char* kConfigKey = "SYSTEM\\CurrentControlSet\\Services\\camera\\ZOLT\\Config";

// Every value of one key; empty when the key cannot be read, which the log says.
RegistryKey LoadRegistryKey(const std::string& path);
// From the Param key if it has the name, else from the Config key. Both are read once per process, also
// when reading one fails.
SourceText ReadRegistryValue(const std::string& name);
// Replaces what ReadRegistryValue reads, for tests.
void UseRegistry(RegistryKey param, RegistryKey config);
// Makes ReadRegistryValue read the key files again, as in a new process; for tests.
void ReadRegistryAgain();

// Empty when the variable is not set, is empty, or has 1024 characters or more.
std::string ReadEnvironmentValue(const std::string& name);

// A decimal number after optional white space, up to the first other character; binary: the first four
// bytes. Throws std::invalid_argument without a digit and std::out_of_range beyond 32 bits.
int32_t ParseInt(const SourceText& source);
// "qem" and "kvo" by name, else as ParseInt.
face::impl ParseFaceImpl(const SourceText& source);
// The text up to its first NUL.
std::string ParseString(const SourceText& source);
// Items are the runs of characters between NULs, the last one too. An item converts to its leading number
// (0 without one; integers saturate at 32 bits). Binary: one item from the first four bytes.
std::vector<int32_t> ParseIntList(const SourceText& source);
std::vector<float> ParseFloatList(const SourceText& source);

}  // namespace config
