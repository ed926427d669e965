// An alpha-beta filter over all the landmarks of a face.
#include "packages/face_detection/zolt_face_detector/landmark_filter.h"

namespace face {

void LandmarkFilter::Init(const FaceRecord& measurement, float period) {
  velocity_ = (measurement - position_) * (1 / period);
  position_ = measurement;
}

FaceRecord LandmarkFilter::Update(const FaceRecord& measurement, float alpha, float beta, float dt) {
  constexpr float kEpsilon = 1e-6f;
  if (!(dt > kEpsilon && beta > kEpsilon && alpha < 1)) {
    velocity_ = {};
    return position_ = measurement;
  }
  const FaceRecord prediction = Predict(dt);
  position_ = measurement * alpha + prediction * (1 - alpha);
  position_.SetRect(measurement.GetRect());
  velocity_ = velocity_ + (measurement - prediction) * (beta / dt);
  return position_;
}

void LandmarkFilter::Reset(bool position, bool velocity) {
  if (position) position_ = {};
  if (velocity) velocity_ = {};
}

float LandmarkError(const FaceRecord& measurement, const FaceRecord& prediction) {
  constexpr int kFirstEyeLandmark = 8, kEyeLandmarks = 8;
  float sum = 0;
  for (int i = kFirstEyeLandmark; i < kFirstEyeLandmark + kEyeLandmarks; ++i) {
    const Point2f m = measurement.GetLandmarks()[i], p = prediction.GetLandmarks()[i];
    sum += (std::abs(m.y - p.y) + std::abs(m.x - p.x)) / 2;
  }
  return sum / kEyeLandmarks;
}

}  // namespace face
