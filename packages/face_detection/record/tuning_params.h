// The process-wide tuning values of face analysis.
#pragma once

#include "packages/face_detection/record/tuning_table.h"

namespace face {

TuningTable& TuningParams();

inline std::vector<float> GetTuningParam(std::string_view name) { return TuningParams().Get(name); }

inline int SetTuningParam(std::string_view name, std::span<const float> values) {
  return TuningParams().Set(name, values);
}

}  // namespace face
