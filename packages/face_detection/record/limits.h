// Limit curves: clamped linear ramps that turn a measurement into a weight.
#pragma once

#include <algorithm>
#include <cmath>

namespace face {

// Maps [x0, x1] linearly onto [y0, y1] for limits {x0, x1, y0, y1}, and clamps. An empty range gives 0, and
// so does anything that is not a number.
inline float LimitsToWeight(float x, const float limits[4]) {
  const float x0 = limits[0], x1 = limits[1], y0 = limits[2], y1 = limits[3];
  if (x0 >= x1) return 0.0f;
  const float slope = (y1 - y0) / (x1 - x0);
  const float value = (y0 - x0 * slope) + slope * x;
  if (std::isnan(value)) return 0.0f;
  return std::clamp(value, std::min(y0, y1), std::max(y0, y1));
}

inline float AbsLimitsToWeight(float x, const float limits[4]) { return LimitsToWeight(std::abs(x), limits); }

}  // namespace face
