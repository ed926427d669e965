// A set of 27, 50 or 78 landmarks, and the ways to move it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "face_library/common/kvo_types.h"
#include "face_library/landmarks/regression/point_sets.h"

namespace kvo {

struct ShapePoint {
  float x = 0;
  float y = 0;
};

// trunc(value + 0.5), for any value.
inline int RoundToPixel(float value) {
  constexpr float kLimit = 1 << 30;
  return std::isnan(value) ? 0 : static_cast<int>(std::clamp(value + 0.5f, -kLimit, kLimit));
}

class FacialLandmarkShape {
 public:
  struct Bounds {
    ShapePoint min, max;
  };

  // From x, y pairs.
  int Initialize(const float* points, int points_num);

  // Makes the shape as high as the rectangle and puts its mean on the rectangle's centre.
  int Convert(const kvo_rect& face);
  // Applies the similarity that takes (e1, f1)-(e2, f2) to (a1, b1)-(a2, b2), and adds half a pixel.
  int Convert(float a1, float b1, float a2, float b2, float e1, float f1, float e2, float f2);
  // Adds an x, y pair to each point.
  int Convert(const float* delta_shape);

  // Keeps only the listed points, in the list's order.
  int DoSampling(std::span<const int32_t> sampled_index);

  void Scale(float sx, float sy);
  void Translate(float dx, float dy);
  // About the mean, clockwise.
  void Rotate(float degrees);

  int GetPointsNum() const { return points_num_; }
  std::span<const ShapePoint> Points() const { return std::span(points_).first(points_num_); }
  std::span<ShapePoint> Points() { return std::span(points_).first(points_num_); }
  ShapePoint Mean() const;
  Bounds BoundingBox() const;
  int GetAllPoints1D(int point_num_1d, float* out) const;
  int GetAllPoints2D(int rows, int cols, float (*out)[2]) const;

 private:
  int points_num_ = 0;
  std::array<ShapePoint, kFldPoint78> points_;
};

}  // namespace kvo
