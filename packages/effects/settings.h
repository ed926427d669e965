// How an effect reads a setting of its context without knowing where settings are kept: the plugin's
// configuration store installs the reader when the library loads.
#pragma once

#include <any>

namespace effects {

using SettingReader = std::any (*)(const char* key);

// Null until a store installs itself; a read then gives an empty value.
inline SettingReader settingReader = nullptr;

// The value of a key, or an empty one.
inline std::any ReadSetting(const char* key) { return settingReader ? settingReader(key) : std::any(); }

// The value when the key holds exactly a T, else T's empty value.
template <class T>
T ReadSettingAs(const char* key) {
  const std::any value = ReadSetting(key);
  const T* held = std::any_cast<T>(&value);
  return held ? *held : T{};
}

}  // namespace effects
