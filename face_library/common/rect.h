// Value operations on rectangles.
#pragma once

#include <algorithm>

#include "face_library/common/kvo_types.h"

// Computes on rectangles by value, returning a new one and leaving the arguments alone. The moving
// and growing functions all reduce to Add, which sums side by side, and ClipTo reduces to
// Intersection. None of them checks its result, so a caller that may end up with an empty or
// inverted rectangle has to ask IsValid.
constexpr bool operator==(const kvo_rect& a, const kvo_rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace kvo {

constexpr int Width(const kvo_rect& r) { return r.right - r.left; }
constexpr int Height(const kvo_rect& r) { return r.bottom - r.top; }
constexpr int Area(const kvo_rect& r) { return Width(r) * Height(r); }
constexpr bool IsValid(const kvo_rect& r) { return r.left < r.right && r.top < r.bottom; }

[[nodiscard]] constexpr kvo_rect Add(const kvo_rect& a, const kvo_rect& b) {
  return {a.left + b.left, a.top + b.top, a.right + b.right, a.bottom + b.bottom};
}

[[nodiscard]] constexpr kvo_rect Translate(const kvo_rect& r, int dx, int dy) {
  return Add(r, {dx, dy, dx, dy});
}

// Moves every side outward.
[[nodiscard]] constexpr kvo_rect Grow(const kvo_rect& r, int dx, int dy) {
  return Add(r, {-dx, -dy, dx, dy});
}

[[nodiscard]] constexpr kvo_rect DivideBy(const kvo_rect& r, int n) {
  // Division truncates towards zero, so negative sides round up: -5 / 2 is -2.
  return {r.left / n, r.top / n, r.right / n, r.bottom / n};
}

[[nodiscard]] constexpr kvo_rect ScaleCoordinates(const kvo_rect& r, float factor) {
  const auto scale = [factor](float v) { return static_cast<int>(v * factor); };
  return {scale(r.left), scale(r.top), scale(r.right), scale(r.bottom)};
}

[[nodiscard]] constexpr kvo_rect ScaleAboutCenter(const kvo_rect& r, float factor) {
  // Half of the change goes to each side: a side of 100 at factor 1.5 gets 25 on both ends. A
  // factor below 1 gives a negative margin and shrinks.
  const auto margin = [factor](float side) { return static_cast<int>((side * factor - side) * 0.5f); };
  return Grow(r, margin(Width(r)), margin(Height(r)));
}

// Moves every side outward by a fraction of the rectangle's extent in that direction.
[[nodiscard]] constexpr kvo_rect Expand(const kvo_rect& r, float fraction) {
  // Adding 0.5 rounds a positive margin to nearest: 0.25 of 50 is 12.5 and becomes 13.
  const auto margin = [fraction](float side) { return static_cast<int>(fraction * side + 0.5f); };
  return Grow(r, margin(Width(r)), margin(Height(r)));
}

[[nodiscard]] constexpr kvo_rect Intersection(const kvo_rect& a, const kvo_rect& b) {
  // Disjoint inputs give left >= right or top >= bottom, which IsValid rejects.
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

[[nodiscard]] constexpr kvo_rect ClipTo(const kvo_rect& r, int width, int height) {
  return Intersection(r, {0, 0, width, height});
}

}  // namespace kvo
