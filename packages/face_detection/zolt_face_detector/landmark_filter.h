// An alpha-beta filter over all the landmarks of a face.
#pragma once

#include "packages/face_detection/record/face_record.h"

namespace face {

class LandmarkFilter {
 public:
  // Starts at the measurement, as if it had taken `period` to get there.
  void Init(const FaceRecord& measurement, float period);
  FaceRecord Predict(float dt) const { return position_ + velocity_ * dt; }
  // Gains or a time step out of range let the measurement through, and restart the filter at rest on it.
  FaceRecord Update(const FaceRecord& measurement, float alpha, float beta, float dt);
  void Reset(bool position, bool velocity);

 private:
  FaceRecord velocity_;
  FaceRecord position_;
};

// The mean difference of the eye landmarks' coordinates, in pixels.
float LandmarkError(const FaceRecord& measurement, const FaceRecord& prediction);

}  // namespace face
