// The environment and the registry, the parsers of their texts, and the loading of the store from them.
#include "packages/zolt/config/sources.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "gk4nn/core/logger.h"
#include "packages/ecc/tuning_params.h"
#include "packages/face_detection/record/tuning_params.h"
#include "packages/zolt/config/config_store.h"
#include "platform/system/registry.h"

namespace config {
namespace {

// Turns setting texts into typed values and fills the store with them. ConfigStore::Load resets
// the store to its defaults, then goes through a table of sections; an entry takes its text from
// the environment if its section allows that, else from the registry, and the type it already
// holds picks the parser. The two registry keys sit in one process-wide cache with its own mutex,
// which is taken while the store's mutex is held. The parsers share no state; those for single
// numbers throw on bad text, and LoadSection catches per entry, so one bad text does not stop the
// rest.
struct Registry {
  std::mutex mutex;
  bool loaded = false;
  RegistryKey param;
  RegistryKey config;
};

// A local static is built on the first call, under the language's own guard, so the cache works
// however early a setting is read.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The range from tab to carriage return also holds line feed, vertical tab and form feed.
// Comparing directly keeps the locale out of it and accepts negative chars, which isspace does
// not.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first four bytes, little-endian, missing ones zero.
uint32_t FirstWord(const std::string& bytes) {
  uint32_t word = 0;
  // The cast to uint8_t keeps a byte such as 0xFF from spreading its sign over the higher ones.
  // Bytes 10 01 (hex) give 0x0110, that is 272.
  for (size_t i = 0; i < 4 && i < bytes.size(); ++i)
    word |= uint32_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
  return word;
}

std::string_view SkipSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  return text;
}

// The leading decimal number of an item; saturated, and `found` false without a digit.
int64_t LeadingInteger(std::string_view text, bool& found, bool& overflow) {
  text = SkipSpace(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The cap lies outside 32 bits with either sign, so a capped number still counts as overflow,
  // and ten times the cap plus a digit fits easily in 64 bits. "99999999999" sticks at 4294967296,
  // sets `overflow` and returns 2147483647.
  constexpr int64_t kLimit = int64_t{1} << 32;
  int64_t value = 0;
  found = overflow = false;
  for (; !text.empty() && text.front() >= '0' && text.front() <= '9'; text.remove_prefix(1)) {
    found = true;
    value = std::min(value * 10 + (text.front() - '0'), kLimit);
  }
  // The sign goes on before the range check, because the range is not symmetric: "-2147483648"
  // fits while "2147483648" overflows.
  value = negative ? -value : value;
  overflow = value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min();
  return std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

float LeadingFloat(std::string_view text) {
  text = SkipSpace(text);
  // from_chars accepts a leading minus but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  constexpr double kMax = std::numeric_limits<float>::max();
  // On this error from_chars leaves `value` as it was, so the text itself must tell a tiny number
  // from a huge one. `end` is past the matched characters: "1e-400" returns 0 and "-1e400" the
  // lowest float.
  if (error == std::errc::result_out_of_range) {
    // Beyond a double: tiny numbers become 0, huge ones the largest float of their sign.
    const std::string_view number(text.data(), end - text.data());
    const size_t exponent = number.find_first_of("eE");
    if (exponent != std::string_view::npos && number.substr(exponent + 1).starts_with('-')) return 0.0f;
    return static_cast<float>(number.starts_with('-') ? -kMax : kMax);
  }
  // What remains is text without a number at its start, which counts as 0 rather than as an error.
  if (error != std::errc()) return 0.0f;
  // NaN is taken out first because clamp needs values that can be ordered.
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  // Clamping happens in double, since converting a value beyond the float range is undefined.
  // "1e39" and "inf" both become the largest float.
  return static_cast<float>(std::clamp(value, -kMax, kMax));
}

// Empty runs give no item, so the double NUL that ends a registry multi-string adds nothing: "1",
// NUL, "2", NUL, NUL gives two items.
template <class T, class Convert>
std::vector<T> ParseList(const SourceText& source, Convert convert) {
  std::vector<T> items;
  std::string_view rest = source.text;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\0'), rest.size());
    if (end > 0) items.push_back(convert(rest.substr(0, end)));
    // Steps over the NUL as well. The last item may have none, and removing more than is left
    // would be undefined.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return items;
}

}  // namespace

RegistryKey LoadRegistryKey(const std::string& path) {
  const std::optional<platform::registry::Key> key = platform::registry::OpenKey(path);
  if (!key) return {};
  // Problems are logged but do not discard the key: the values that were read are still used.
  for (const std::string& problem : key->problems) GK_LOG(kWarning, "%s: %s", path.c_str(), problem.c_str());
  RegistryKey values;
  for (const platform::registry::Value& value : key->values)
    values[value.name] = {.type = static_cast<uint32_t>(value.type), .data = value.data};
  return values;
}

SourceText ReadRegistryValue(const std::string& name) {
  Registry& registry = TheRegistry();
  // Held during loading too, so a second thread waits for complete keys instead of searching
  // half-filled ones.
  const std::lock_guard lock(registry.mutex);
  if (!registry.loaded) {
    // Once, whether or not it succeeds: a failed file is not read again for each setting.
    registry.loaded = true;
    // If the second key throws, the values of the first stay in use.
    try {
      registry.param = LoadRegistryKey(kParamKey);
      registry.config = LoadRegistryKey(kConfigKey);
    } catch (const std::exception& failure) {
      GK_LOG(kError, "The settings files were not read: %s", failure.what());
    }
  }
  // A name in Param hides the same name in Config even when its data is empty; LoadSection then
  // sees an empty source and keeps the default.
  for (const RegistryKey* key : {&registry.param, &registry.config}) {
    if (const auto found = key->find(name); found != key->end()) {
      const RegistryValue& value = found->second;
      const bool text = value.type == kRegString || value.type == kRegMultiString;
      return {.text = value.data, .binary = !text};
    }
  }
  return {};
}

void UseRegistry(RegistryKey param, RegistryKey config) {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  registry.param = std::move(param);
  registry.config = std::move(config);
  // Without this the next read would load the files over the values given here.
  registry.loaded = true;
}

void ReadRegistryAgain() {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  // The old maps stay until the next read replaces them, so a load that throws leaves them in use.
  registry.loaded = false;
}

std::string ReadEnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An overlong value counts as unset, so LoadSection goes on to the registry instead of using a
  // cut text.
  if (!value || std::strlen(value) >= 1024) return {};
  return value;
}

int32_t ParseInt(const SourceText& source) {
  // The bits are taken as they are: four bytes FF give -1.
  if (source.binary) return static_cast<int32_t>(FirstWord(source.text));
  bool found = false, overflow = false;
  const int64_t value = LeadingInteger(source.text, found, overflow);
  if (!found) throw std::invalid_argument("invalid stoi argument");
  // A single number out of range is refused, so its entry keeps the default, whereas a list takes
  // the saturated number.
  if (overflow) throw std::out_of_range("stoi argument out of range");
  return static_cast<int32_t>(value);
}

face::impl ParseFaceImpl(const SourceText& source) {
  // Names are tried for text alone. Any other word ends in ParseInt, which throws for want of a
  // digit, and the entry keeps its default.
  if (!source.binary) {
    const std::string name = ParseString(source);
    if (name == "qem") return face::impl::kQem;
    if (name == "kvo") return face::impl::kKvo;
  }
  return static_cast<face::impl>(ParseInt(source));
}

// Without a NUL, find returns npos and substr takes the whole text.
std::string ParseString(const SourceText& source) { return source.text.substr(0, source.text.find('\0')); }

std::vector<int32_t> ParseIntList(const SourceText& source) {
  if (source.binary) return {static_cast<int32_t>(FirstWord(source.text))};
  return ParseList<int32_t>(source, [](std::string_view item) {
    bool found = false, overflow = false;
    return static_cast<int32_t>(LeadingInteger(item, found, overflow));
  });
}

std::vector<float> ParseFloatList(const SourceText& source) {
  if (source.binary) {
    const uint32_t word = FirstWord(source.text);
    float value;
    // The bytes are the float's bit pattern, not an integer to convert: 00 00 80 3F (hex) gives
    // 1.0.
    std::memcpy(&value, &word, sizeof value);
    return {value};
  }
  return ParseList<float>(source, LeadingFloat);
}

}  // namespace config

// What one section's loader reads: from where, which kinds, and where its lists also go.
struct ConfigStore::SectionLoader {
  const char* section;
  bool environment;  // read before the registry
  bool ints, faceImpl, strings, floatLists, intLists;
  // Null where the values stay in the store alone; LoadSection ignores the result.
  int (*tuning)(std::string_view, std::span<const float>);
  // A printf format that takes two strings in this order: the entry's key, then the error text.
  const char* failure;
};

namespace {

int PushEcc(std::string_view name, std::span<const float> values) {
  return ecc::SetTuningParam(name, values);
}
int PushFace(std::string_view name, std::span<const float> values) {
  return face::SetTuningParam(name, values);
}

}  // namespace

void ConfigStore::Load() {
  // Fields left out are false or null. "ECC", for one, reads float lists from the registry alone
  // and passes them on through `tuning`.
  static constexpr SectionLoader kLoaders[] = {
      {.section = "Settings",
       .environment = true,
       .ints = true,
       .faceImpl = true,
       .strings = true,
       .floatLists = true,
       .failure = "Load system config %s error: %s"},
      {.section = "ECC", .floatLists = true, .tuning = PushEcc, .failure = "Load ecc config %s error: %s"},
      {.section = "FD", .floatLists = true, .tuning = PushFace, .failure = "Load face config %s error: %s"},
      {.section = "FB",
       .environment = true,
       .ints = true,
       .intLists = true,
       .failure = "Load FB config %s error: %s"},
      {.section = "BBEXP",
       .environment = true,
       .ints = true,
       .floatLists = true,
       .intLists = true,
       .failure = "Load system config %s error: %s"},
  };
  // LoadSection changes entries_ without locking, so the lock must last over the reset and the
  // whole loop. Defaults come first because loading fills entries that exist and goes by the type
  // they hold.
  const std::lock_guard lock(mutex_);
  Clear();
  EnterDefaults();
  for (const SectionLoader& loader : kLoaders) LoadSection(loader);
}

void ConfigStore::LoadSection(const SectionLoader& loader) {
  for (Entry& entry : entries_) {
    if (entry.section != loader.section) continue;
    try {
      config::SourceText source;
      if (loader.environment) source.text = config::ReadEnvironmentValue(entry.key);
      if (source.empty()) source = config::ReadRegistryValue(entry.key);
      // With no text in either source the default stays, and the entry is not passed to `tuning`
      // either.
      if (source.empty()) continue;
      std::any& value = entry.value;
      // A kind the section does not list matches no branch, and the entry keeps its value even
      // though a source has text for it.
      if (loader.ints && value.type() == typeid(int)) {
        value = int{config::ParseInt(source)};
      } else if (loader.faceImpl && value.type() == typeid(face::impl)) {
        value = config::ParseFaceImpl(source);
      } else if (loader.strings && value.type() == typeid(std::string)) {
        value = config::ParseString(source);
      } else if (loader.floatLists && value.type() == typeid(std::vector<float>)) {
        value = config::ParseFloatList(source);
      } else if (loader.intLists && value.type() == typeid(std::vector<int>)) {
        value = std::vector<int>(config::ParseIntList(source));
      }
    } catch (const std::exception& failure) {
      GK_LOG(kError, loader.failure, entry.key.c_str(), failure.what());
    }
    if (loader.tuning) {
      // The pointer form of any_cast gives null for another type instead of throwing, which
      // matters here, outside the try block.
      if (const auto* list = std::any_cast<std::vector<float>>(&entry.value)) loader.tuning(entry.key, *list);
    }
  }
}
