// A table of named lists of floats that any thread may read and overwrite.
#include "packages/face_detection/record/tuning_table.h"

#include <algorithm>

#include "gk4nn/core/status.h"

namespace face {

std::vector<float> TuningTable::Get(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  const auto entry = entries_.find(name);
  return entry == entries_.end() ? std::vector{0.0f} : entry->second;
}

int TuningTable::Set(std::string_view name, std::span<const float> values) {
  const std::lock_guard lock(mutex_);
  const auto entry = entries_.find(name);
  if (entry == entries_.end() || values.empty()) return GK_INVALID_ARGUMENTS;
  std::vector<float>& list = entry->second;
  std::copy_n(values.begin(), std::min(values.size(), list.size()), list.begin());
  return 0;
}

}  // namespace face
