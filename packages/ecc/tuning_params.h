// The process-wide tuning values of eye contact correction.
#pragma once

#include "packages/face_detection/record/tuning_table.h"

namespace ecc {

face::TuningTable& TuningParams();

// A copy of the named list, or {0} if there is none.
inline std::vector<float> GetTuningParam(std::string_view name) { return TuningParams().Get(name); }

// Overwrites the named list from its start with as many values as both hold; GK_INVALID_ARGUMENTS for an
// unknown name or no values.
inline int SetTuningParam(std::string_view name, std::span<const float> values) {
  return TuningParams().Set(name, values);
}

}  // namespace ecc
