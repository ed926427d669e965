// The layout of a trained landmark model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "face_library/landmarks/regression/point_sets.h"

namespace kvo {

// A view of a model's bytes: the weights, then the three tables.
struct LandmarkModel {
  LandmarkModel() = default;
  LandmarkModel(std::span<const uint8_t> bytes, int points) {
    const std::span words(reinterpret_cast<const float*>(bytes.data()), bytes.size() / sizeof(float));
    weights = words.first(words.size() - kFldIterations - size_t{3} * points);
    feature_lengths = reinterpret_cast<const int32_t*>(&words[weights.size()]);
    mean_shape = &words[weights.size() + kFldIterations];
    shape_fld_index = reinterpret_cast<const int32_t*>(&words[words.size() - points]);
  }

  std::span<const float> weights;
  const int32_t* feature_lengths = nullptr;  // per iteration
  const float* mean_shape = nullptr;         // x, y pairs
  const int32_t* shape_fld_index = nullptr;  // per point, its place among the 78
};

}  // namespace kvo
