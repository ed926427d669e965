// A set of landmarks, and the ways to move it.
#include "face_library/landmarks/regression/shape.h"

#include <cstring>
#include <numbers>

#include "face_library/common/rect.h"
#include "face_library/common/report.h"

namespace kvo {

int FacialLandmarkShape::Initialize(const float* points, int points_num) {
  KVO_CHECK_ARG(points != nullptr);
  KVO_CHECK_ARG(points_num == kFldPoint27 || points_num == kFldPoint50 || points_num == kFldPoint78);
  points_num_ = points_num;
  points_ = {};
  return Convert(points);
}

int FacialLandmarkShape::Convert(const kvo_rect& face) {
  KVO_CHECK_ARG(face.right - face.left > 0 && face.bottom - face.top > 0);
  const Bounds box = BoundingBox();
  const auto [min_x, min_y] = box.min;
  const auto [max_x, max_y] = box.max;
  KVO_ASSERT(max_x > min_x && max_y > min_y);
  const ShapePoint mean = Mean();
  const float scale = Height(face) / (max_y - min_y);
  Translate(-mean.x, -mean.y);
  Scale(scale, scale);
  Translate((face.left + face.right) / 2.0f, (face.top + face.bottom) / 2.0f);
  return kvo_success;
}

int FacialLandmarkShape::Convert(float a1, float b1, float a2, float b2, float e1, float f1, float e2,
                                 float f2) {
  const float dist2sq = (e1 - e2) * (e1 - e2) + (f1 - f2) * (f1 - f2);
  KVO_ASSERT(dist2sq > 0);
  const float along = ((f2 - f1) * (b2 - b1) + (e2 - e1) * (a2 - a1)) / dist2sq;
  const float across = ((f2 - f1) * (a2 - a1) - (b2 - b1) * (e2 - e1)) / dist2sq;
  for (ShapePoint& point : Points()) {
    const float u = point.x - (e1 + e2) / 2, v = point.y - (f1 + f2) / 2;
    point = {u * along + v * across + (a1 + a2) / 2 + 0.5f, v * along - u * across + (b1 + b2) / 2 + 0.5f};
  }
  return kvo_success;
}

int FacialLandmarkShape::Convert(const float* delta_shape) {
  KVO_CHECK_ARG(delta_shape != nullptr);
  for (ShapePoint& point : Points()) {
    point.x += *delta_shape++;
    point.y += *delta_shape++;
  }
  return kvo_success;
}

int FacialLandmarkShape::DoSampling(std::span<const int32_t> sampled_index) {
  KVO_CHECK_ARG(!sampled_index.empty());
  KVO_CHECK_ARG(sampled_index.size() <= points_.size());
  std::array<ShapePoint, kFldPoint78> sampled;
  int count = 0;
  for (const int32_t index : sampled_index) {
    KVO_CHECK_ARG(index >= 0 && index < this->points_num_);
    sampled[count++] = points_[index];
  }
  points_ = sampled;
  points_num_ = count;
  return kvo_success;
}

void FacialLandmarkShape::Scale(float sx, float sy) {
  for (ShapePoint& point : Points()) point = {point.x * sx, point.y * sy};
}

void FacialLandmarkShape::Translate(float dx, float dy) {
  for (ShapePoint& point : Points()) point = {point.x + dx, point.y + dy};
}

void FacialLandmarkShape::Rotate(float degrees) {
  const float radians = degrees * std::numbers::pi_v<float> / 180;
  const float cosine = std::cos(radians), sine = std::sin(radians);
  const ShapePoint mean = Mean();
  for (ShapePoint& point : Points()) {
    const float u = point.x - mean.x, v = point.y - mean.y;
    point = {u * cosine - v * sine + mean.x, v * cosine + u * sine + mean.y};
  }
}

ShapePoint FacialLandmarkShape::Mean() const {
  ShapePoint sum;
  for (const ShapePoint& point : Points()) sum = {sum.x + point.x, sum.y + point.y};
  return {sum.x / points_num_, sum.y / points_num_};
}

FacialLandmarkShape::Bounds FacialLandmarkShape::BoundingBox() const {
  Bounds box{points_[0], points_[0]};
  for (const ShapePoint& point : Points()) {
    box.min = {std::min(box.min.x, point.x), std::min(box.min.y, point.y)};
    box.max = {std::max(box.max.x, point.x), std::max(box.max.y, point.y)};
  }
  return box;
}

int FacialLandmarkShape::GetAllPoints1D(int point_num_1d, float* out) const {
  KVO_CHECK_ARG(out != nullptr && point_num_1d == this->points_num_ * 2);
  std::memcpy(out, points_.data(), Points().size_bytes());
  return kvo_success;
}

int FacialLandmarkShape::GetAllPoints2D(int rows, int cols, float (*out)[2]) const {
  KVO_CHECK_ARG(out != nullptr && rows == this->points_num_ && cols == 2);
  std::memcpy(out, points_.data(), Points().size_bytes());
  return kvo_success;
}

}  // namespace kvo
