// The geometric measures of a face.
#include "packages/face_detection/record/face_record.h"

#include <limits>

namespace face {
namespace {

// Landmarks that are level in an upright face.
constexpr std::array<std::pair<int, int>, 10> kLevelPairs = {
    {{0, 4}, {1, 5}, {2, 6}, {3, 7}, {8, 14}, {10, 12}, {20, 22}, {23, 26}, {35, 39}, {36, 38}}};

// That of the larger form; an inverted box has none.
uint64_t BoxArea(const BoundingBox& box) {
  constexpr float kLargest = 0x1p62f;
  const float area = std::clamp(FiniteOrZero(box.fwidth * box.fheight), 0.0f, kLargest);
  return std::max(int64_t{box.width} * box.height, static_cast<int64_t>(area));
}

BoundingBox BoxAround(const std::vector<Point2f>& points) {
  Point2f low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
  Point2f high;
  for (const Point2f& point : points) {
    low = {std::min(low.x, point.x), std::min(low.y, point.y)};
    high = {std::max(high.x, point.x), std::max(high.y, point.y)};
  }
  return BoundingBox::FromFloats(low.x, low.y, high.x - low.x, high.y - low.y);
}

}  // namespace

BoundingBox TightEyeBox(const std::vector<Point2f>& landmarks, const EyeLandmarks& eye) {
  const float x = landmarks[eye.left].x;
  const float y = landmarks[eye.top].y;
  return BoundingBox::FromFloats(x, y, landmarks[eye.right].x - x, landmarks[eye.bottom].y - y);
}

BoundingBox FaceRecord::GetRect(bool fromLandmarks) const {
  return fromLandmarks || BoxArea(rect_) == 0 ? BoxAround(landmarks_) : rect_;
}

uint64_t FaceRecord::Area() const { return BoxArea(GetRect()); }

float FaceRecord::GetEyeOpening() const {
  const auto opening = [this](const EyeLandmarks& eye) {
    const BoundingBox box = TightEyeBox(landmarks_, eye);
    return FiniteOrZero(box.fheight * 2.5f / box.fwidth);
  };
  return std::min(opening(kLeftEye), opening(kRightEye));
}

float FaceRecord::GetRoll() const {
  std::array<float, kLevelPairs.size()> angles;
  std::transform(kLevelPairs.begin(), kLevelPairs.end(), angles.begin(), [this](std::pair<int, int> pair) {
    const Point2f a = landmarks_[pair.first], b = landmarks_[pair.second];
    return FiniteOrZero(std::atan2(a.y - b.y, b.x - a.x));
  });
  const auto median = angles.begin() + angles.size() / 2;
  std::nth_element(angles.begin(), median, angles.end());
  return *median;
}

float FaceRecord::GetYaw() const {
  const float roll = GetRoll();
  const Point2f center = GetCenterPoint();
  const auto offset = [&](int landmark) {
    const Point2f point = landmarks_[landmark];
    return (point.x - center.x) * std::cos(roll) - (point.y - center.y) * std::sin(roll);
  };
  const float ratio = -offset(kLeftEye.left) / offset(kRightEye.right);
  return FiniteOrZero(ratio > 1 ? 1 - ratio : 1 / ratio - 1);
}

FaceRecord FaceRecord::operator*(float factor) const {
  FaceRecord result = *this;
  for (Point2f& point : result.landmarks_) point = {point.x * factor, point.y * factor};
  return result;
}

FaceRecord FaceRecord::operator+(const FaceRecord& other) const {
  FaceRecord result = *this;
  for (size_t i = 0; i < landmarks_.size(); ++i) {
    result.landmarks_[i].x += other.landmarks_[i].x;
    result.landmarks_[i].y += other.landmarks_[i].y;
  }
  return result;
}

}  // namespace face
