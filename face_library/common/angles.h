// Angles in whole degrees, and the numbering of the 36 views of a face.
#pragma once

#include <cstdint>

namespace kvo {

// Into 0 to 359.
constexpr int NormalizeAngle360(int degrees) { return (degrees % 360 + 360) % 360; }

// Into -179 to 180.
constexpr int NormalizeAngle180(int degrees) {
  const int angle = NormalizeAngle360(degrees);
  return angle > 180 ? angle - 360 : angle;
}

constexpr int16_t NormalizeAngleShort(int16_t degrees) {
  return static_cast<int16_t>(NormalizeAngle180(degrees));
}

// A view is a rotation out of plane (rop) with a rotation in plane (rip).
inline constexpr int kRopStep = 90;
inline constexpr int kRipStep = 30;
inline constexpr int kNumRips = 360 / kRipStep;
inline constexpr int kNumViews = 3 * kNumRips;
inline constexpr uint64_t kEntireRopRipFlags = (uint64_t{1} << kNumViews) - 1;

// 0 to 11 for rop 0, 12 to 23 for rop -90, 24 to 35 for rop 90; -1 for what is no view.
constexpr int ViewIndex(int rop, int rip) {
  if ((rop != 0 && rop != -kRopStep && rop != kRopStep) || rip % kRipStep != 0) return -1;
  const int group = rop == 0 ? 0 : rop < 0 ? 1 : 2;
  return group * kNumRips + NormalizeAngle360(rip) / kRipStep;
}

// The view's bit in a set of views.
constexpr uint64_t ViewFlag(int rop, int rip) {
  const int index = ViewIndex(rop, rip);
  return index < 0 ? 0 : uint64_t{1} << index;
}

}  // namespace kvo
