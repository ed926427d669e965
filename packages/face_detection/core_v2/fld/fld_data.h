// What the landmark regressor's kernels and its host code agree on: the slots, the shared words and the
// layout of the built-in data.
#pragma once

#include <cstdint>
#include <span>

#include "packages/face_detection/core_v2/fld/face_slot.h"

namespace fld {

inline constexpr int kSlots = 16;
// Words of `globalsum`: the number of faces, then from kActiveWord one flag per slot that has a place.
inline constexpr int kFaceCountWord = 0;
inline constexpr int kActiveWord = 16;

// The regressor file: stages, rows and columns (i32), the matrices, then the mean shape (40 x, y in box
// sides about the box's centre).
struct RegressorData {
  int32_t stages = 0, rows = 0, columns = 0;
  std::span<const float> matrices;
  std::span<const float> mean;
};
// The validator file: the patch anchors, the codes' x and y, the cost tables.
struct ValidatorData {
  std::span<const float> anchors;
  std::span<const int32_t> xs, ys;
  std::span<const uint8_t> costs;
};

// Empty spans when the bytes do not hold what they should; negative dimensions are refused.
RegressorData ParseRegressor(std::span<const uint8_t> bytes);
ValidatorData ParseValidator(std::span<const uint8_t> bytes);

}  // namespace fld
