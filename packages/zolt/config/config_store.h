// The process-wide store of every setting: named, typed values in five sections.
#pragma once

#include <any>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "packages/effects/face_beautifier.h"
#include "packages/face_detection/record/face_detector.h"

// The keys and their kinds are those of the defaults; a value of another kind is never stored. Every
// operation is safe from any thread.
class ConfigStore {
 public:
  // Built and loaded at the first call.
  static ConfigStore& Instance();

  // A copy; for a key that is not in the store, a null pointer (and an error line).
  std::any Get(const std::string& key) const;
  // The value when the key holds exactly a T, else T's empty value; `out` receives only a taken value.
  template <class T>
  T GetAs(const std::string& key, T* out = nullptr) const {
    const std::any value = Get(key);
    const T* held = std::any_cast<T>(&value);
    if (!held) return T{};
    if (out) *out = *held;
    return *held;
  }
  // Replaces a value of exactly the same kind; anything else changes nothing. Values of sections "ECC" and
  // "FD" also go to the tuning tables of eye contact correction and face analysis.
  void Set(const std::string& key, std::any value);
  // Enters a value whatever is there; the defaults use it.
  template <class T>
  void Put(const std::string& section, const std::string& key, T value) {
    PutAny(section, key, std::any(std::move(value)));
  }

  void Clear();
  // Empties the store, enters the defaults, then what the registry files and the environment say.
  void Load();
  // Logs every value at the info level.
  void Print() const;

  bool IsEccEnabled() const { return IsOn("EccEnabled"); }
  bool IsBackgroundBlurEnabled() const { return IsOn("BackgroundBlurEnabled"); }
  bool IsFaceBeautifierEnabled() const { return IsOn("FaceBeautifierEnabled"); }
  bool IsFaceFramerEnabled() const { return IsOn("FaceFramerEnabled"); }
  bool IsPrivacyEnabled() const { return IsOn("PrivacyEnabled"); }
  bool IsFaceDetectionEnabled() const { return IsOn("FaceDetectionEnabled"); }
  bool IsAnyFeatureEnabled() const;
  // Eye contact correction, framing, privacy or face detection.
  bool NeedsFaceDetection() const;
  // face::kModeAllViews when framing, beautification, privacy or face detection is on.
  int FaceDetectionMode() const;

  // The five sections, in the order of the defaults.
  static const std::vector<std::string>& SectionNames();
  // The keys of a section, in the order of the defaults.
  std::vector<std::string> Keys(const std::string& section) const;

 private:
  struct Entry {
    std::string section;
    std::string key;
    std::any value;
  };

  bool IsOn(const char* key) const { return GetAs<int>(key) != 0; }
  void PutAny(const std::string& section, const std::string& key, std::any value);
  void EnterDefaults();
  // Overwrites the keys of one section from the sources; see sources.cpp.
  struct SectionLoader;
  void LoadSection(const SectionLoader& loader);
  // Without the lock.
  Entry* Find(const std::string& key);

  mutable std::recursive_mutex mutex_;
  std::vector<Entry> entries_;  // in the order of entry
  std::unordered_map<std::string, size_t> index_;
};

// The text of a list as the dump shows it: "[a, b, ]".
std::string ListText(const std::vector<float>& list);
std::string ListText(const std::vector<int>& list);
