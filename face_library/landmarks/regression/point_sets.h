// Which of the 78 landmarks each model places, and which it looks at in each iteration.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kvo {

inline constexpr int kFldPoint27 = 27;
inline constexpr int kFldPoint50 = 50;
inline constexpr int kFldPoint78 = 78;
inline constexpr int kFldIterations = 6;

inline constexpr int kFldRank50 = 48;
inline constexpr int kFldRank78 = 72;

// The 78-point model goes from coarse to fine.
inline constexpr std::array<int32_t, 10> kSampledPoints10 = {3, 8, 10, 18, 31, 33, 39, 56, 61, 66};
inline constexpr std::array<int32_t, 40> kSampledPoints40 = {
    0,  1,  2,  3,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 27, 28, 29,
    30, 31, 32, 33, 35, 37, 39, 41, 43, 46, 47, 48, 50, 51, 52, 53, 56, 61, 66, 69};

// The set of that many points, if there is one.
constexpr std::span<const int32_t> SampledPoints(size_t count) {
  if (count == kSampledPoints10.size()) return kSampledPoints10;
  if (count == kSampledPoints40.size()) return kSampledPoints40;
  return {};
}

// The 3D face of the head pose: the 78 landmarks, then four further points.
inline constexpr int kFace3dPoints = 82;

}  // namespace kvo
