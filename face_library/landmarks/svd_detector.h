// The 50- and 78-point detectors: low-rank regressors.
#pragma once

#include "face_library/landmarks/landmark_detector.h"

namespace kvo {

// The model holds every iteration's projection, then every iteration's reconstruction.
class SVDFacialLandmarkDetector final : public AbstractFacialLandmarkDetector {
 public:
  SVDFacialLandmarkDetector(FldType type, int points_num)
      : AbstractFacialLandmarkDetector(type, points_num) {}

 private:
  int Initialize() override;
  void ResetPredictor() override;
  int GetSampledShape(int sampled_point_num, FacialLandmarkShape* sampled_shape) const override;
  int PredictorUpdate(int model_iter, FacialLandmarkShape* shape, const float* features) override;

  size_t rank_ = 0;
  const float* next_projection_ = nullptr;
  const float* next_reconstruction_ = nullptr;
};

}  // namespace kvo
