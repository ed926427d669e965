// The configuration store.
#include "packages/zolt/config/config_store.h"

#include <sstream>

#include "gk4nn/core/logger.h"
#include "packages/ecc/tuning_params.h"
#include "packages/effects/settings.h"
#include "packages/face_detection/record/tuning_params.h"

namespace {

// Keeps the settings in a vector in order of entry, with a map from each key to its position, and
// guards both with one mutex. PutAny creates entries; Set only replaces a value by one of the same
// type and passes the lists of two sections on to their tuning tables. The feature queries read
// their switches through Get, one lock at a time, so a Set from another thread can fall between
// two reads of one query.
template <class T>
std::string Text(const std::vector<T>& list) {
  std::ostringstream out;
  out << '[';
  for (const T& item : list) out << item << ", ";
  out << ']';
  return out.str();
}

// The effects read their settings from this store.
[[maybe_unused]] const bool kReaderInstalled = [] {
  // Installed during static initialisation, but the store is built only when a setting is first
  // read.
  effects::settingReader = [](const char* key) { return ConfigStore::Instance().Get(key); };
  return true;
}();

}  // namespace

std::string ListText(const std::vector<float>& list) { return Text(list); }
std::string ListText(const std::vector<int>& list) { return Text(list); }

ConfigStore& ConfigStore::Instance() {
  static ConfigStore* store = [] {
    auto* made = new ConfigStore;  // lives as long as the process, for any thread that still asks
    // Runs inside the initialiser of the static, so nothing that Load calls may ask for Instance:
    // entering it again on the same thread is undefined.
    made->Load();
    return made;
  }();
  return *store;
}

const std::vector<std::string>& ConfigStore::SectionNames() {
  static const std::vector<std::string> names = {"Settings", "ECC", "FD", "FB", "BBEXP"};
  return names;
}

// The pointer holds only while the caller keeps the lock, since a new entry may move the vector's
// elements.
ConfigStore::Entry* ConfigStore::Find(const std::string& key) {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : &entries_[found->second];
}

std::any ConfigStore::Get(const std::string& key) const {
  {
    const std::lock_guard lock(mutex_);
    // The cast is needed because Find is not const; nothing is modified, and the value is copied
    // before the lock is released.
    if (const Entry* entry = const_cast<ConfigStore*>(this)->Find(key)) return entry->value;
  }
  GK_LOG(kError, "Can't get configuration %s", key.c_str());
  // This holds a nullptr_t, so has_value() is true, yet a cast to any setting's type fails and
  // GetAs returns T{}.
  return std::any(nullptr);
}

void ConfigStore::Set(const std::string& key, std::any value) {
  if (key.empty()) return;
  const std::lock_guard lock(mutex_);
  Entry* entry = Find(key);
  if (!entry) {
    GK_LOG(kError, "Can't get configuration %s", key.c_str());
    return;
  }
  // The match is exact: a bool or a float sent to an int key is dropped without a log line.
  if (value.type() != entry->value.type()) return;
  entry->value = std::move(value);
  const bool eye_contact = entry->section == "ECC";
  if (!eye_contact && entry->section != "FD") return;
  try {
    const auto& list = std::any_cast<const std::vector<float>&>(entry->value);
    // An empty list stays in the store but does not reach the tuning table.
    if (list.empty()) return;
    if (eye_contact) {
      ecc::SetTuningParam(key, list);
    } else {
      face::SetTuningParam(key, list);
    }
  } catch (const std::bad_any_cast& failure) {
    GK_LOG(kError, "Set %s.%s failed: %s", entry->section.c_str(), key.c_str(), failure.what());
  }
}

void ConfigStore::PutAny(const std::string& section, const std::string& key, std::any value) {
  const std::lock_guard lock(mutex_);
  if (Entry* entry = Find(key)) {
    entry->section = section;
    entry->value = std::move(value);
    return;
  }
  // The size before the push is the new entry's position, so this line has to come first.
  index_.emplace(key, entries_.size());
  entries_.push_back({.section = section, .key = key, .value = std::move(value)});
}

void ConfigStore::Clear() {
  const std::lock_guard lock(mutex_);
  entries_.clear();
  // Positions left behind would point past the end of the emptied vector.
  index_.clear();
}

std::vector<std::string> ConfigStore::Keys(const std::string& section) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  for (const Entry& entry : entries_) {
    if (entry.section == section) keys.push_back(entry.key);
  }
  return keys;
}

bool ConfigStore::IsAnyFeatureEnabled() const {
  return IsEccEnabled() || IsBackgroundBlurEnabled() || IsFaceFramerEnabled() || IsFaceBeautifierEnabled() ||
         IsPrivacyEnabled() || IsFaceDetectionEnabled();
}

bool ConfigStore::NeedsFaceDetection() const {
  return IsEccEnabled() || IsFaceFramerEnabled() || IsPrivacyEnabled() || IsFaceDetectionEnabled();
}

int ConfigStore::FaceDetectionMode() const {
  // With eye contact correction alone the mode is frontal, as it is with every switch off; adding
  // privacy, for one, selects all views.
  const bool all_views =
      IsFaceFramerEnabled() || IsFaceBeautifierEnabled() || IsPrivacyEnabled() || IsFaceDetectionEnabled();
  return all_views ? face::kModeAllViews : face::kModeFrontal;
}

void ConfigStore::Print() const {
  const std::lock_guard lock(mutex_);
  for (const std::string& section : SectionNames()) {
    GK_LOG(kInfo, "[%s] Registry:", section.c_str());
    for (const Entry& entry : entries_) {
      if (entry.section != section) continue;
      const char* key = entry.key.c_str();
      const std::any& value = entry.value;
      // The pointer form of any_cast gives null on another type instead of throwing, so the chain
      // can try one type after another.
      if (const int* number = std::any_cast<int>(&value)) {
        GK_LOG(kInfo, "%s: %d", key, *number);
      } else if (const auto* back_end = std::any_cast<face::impl>(&value)) {
        if (*back_end == face::impl::kQem) GK_LOG(kInfo, "%s: QEM", key);
        if (*back_end == face::impl::kKvo) GK_LOG(kInfo, "%s: KVO", key);
      } else if (const auto* floats = std::any_cast<std::vector<float>>(&value)) {
        GK_LOG(kInfo, "%s: %s", key, ListText(*floats).c_str());
      } else if (const auto* ints = std::any_cast<std::vector<int>>(&value)) {
        GK_LOG(kInfo, "%s: %s", key, ListText(*ints).c_str());
      } else if (const auto* text = std::any_cast<std::string>(&value)) {
        GK_LOG(kInfo, "%s: %s", key, text->c_str());
      }
    }
  }
}
