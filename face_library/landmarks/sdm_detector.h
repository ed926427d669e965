// The 27-point detector: a full linear regressor, and the head pose.
#pragma once

#include "face_library/landmarks/landmark_detector.h"
#include "face_library/landmarks/pose.h"

namespace kvo {

class SDMFacialLandMarkDetector final : public AbstractFacialLandmarkDetector {
 public:
  SDMFacialLandMarkDetector(FldType type, int points_num)
      : AbstractFacialLandmarkDetector(type, points_num) {}

  int GetPose(FacialLandmarkPose* result) const override;

 private:
  int Initialize() override;
  void ResetPredictor() override { next_weights_ = model_.weights.data(); }
  int GetSampledShape(int, FacialLandmarkShape*) const override { return kvo_success; }
  int PredictorUpdate(int model_iter, FacialLandmarkShape* shape, const float* features) override;
  int EstimatePose(const kvo_image& image, const FacialLandmarkShape& shape) override;

  const float* next_weights_ = nullptr;
  FacialLandmarkPose pose_;
};

}  // namespace kvo
