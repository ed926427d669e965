// Points and boxes in pixels of the camera frame.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace face {

inline float FiniteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

// Truncates towards zero. Values far outside any frame saturate early enough for sums of a few to fit; NaN is
// 0.
inline int32_t TruncateToPixel(float value) {
  constexpr float kLimit = 1 << 24;
  return std::isnan(value) ? 0 : static_cast<int32_t>(std::clamp(value, -kLimit, kLimit));
}

struct Point2f {
  float x = 0;
  float y = 0;

  bool operator==(const Point2f&) const = default;
};

// A rectangle in an integer and a float form, which may differ.
struct BoundingBox {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  float fx = 0;
  float fy = 0;
  float fwidth = 0;
  float fheight = 0;

  // Both forms of one rectangle.
  static BoundingBox FromFloats(float x, float y, float width, float height) {
    return {TruncateToPixel(x),
            TruncateToPixel(y),
            TruncateToPixel(width),
            TruncateToPixel(height),
            x,
            y,
            width,
            height};
  }

  bool operator==(const BoundingBox&) const = default;
};

}  // namespace face
