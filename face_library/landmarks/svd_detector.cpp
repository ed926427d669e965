// The 50- and 78-point detectors.
#include "face_library/landmarks/svd_detector.h"

#include "embedded/landmarks_50.h"
#include "embedded/landmarks_78.h"
#include "face_library/common/report.h"
#include "face_library/landmarks/regression/linear.h"

namespace kvo {

int SVDFacialLandmarkDetector::Initialize() {
  if (type_ == FldType::kSvd50 && points_num_ == kFldPoint50) {
    rank_ = kFldRank50;
    model_ = LandmarkModel(embedded::landmarks_50(), points_num_);
  } else if (type_ == FldType::kSvd78 && points_num_ == kFldPoint78) {
    rank_ = kFldRank78;
    model_ = LandmarkModel(embedded::landmarks_78(), points_num_);
  } else {
    return kvo_err_not_supported;
  }
  return kvo_success;
}

void SVDFacialLandmarkDetector::ResetPredictor() {
  next_projection_ = model_.weights.data();
  next_reconstruction_ = model_.weights.last(rank_ * 2 * points_num_ * kFldIterations).data();
}

int SVDFacialLandmarkDetector::GetSampledShape(int sampled_point_num,
                                               FacialLandmarkShape* sampled_shape) const {
  if (sampled_point_num == points_num_) return kvo_success;
  const std::span<const int32_t> sampled_index = SampledPoints(sampled_point_num);
  if (type_ != FldType::kSvd78 || sampled_index.empty()) return kvo_err_not_supported;
  KVO_CHECK(sampled_shape->DoSampling(sampled_index));
  return kvo_success;
}

int SVDFacialLandmarkDetector::PredictorUpdate(int model_iter, FacialLandmarkShape* shape,
                                               const float* features) {
  KVO_CHECK_ARG(model_iter >= 0 && features != nullptr);
  float coefficient_buffer[kFldRank78], delta[2 * kFldPoint78];
  const std::span coefficients(coefficient_buffer, rank_);
  next_projection_ = MultiplyBiasedRows(
      next_projection_, std::span(features, model_.feature_lengths[model_iter]), coefficients);
  next_reconstruction_ =
      MultiplyRows(next_reconstruction_, coefficients, std::span(delta, size_t{2} * points_num_));
  return shape->Convert(delta);
}

}  // namespace kvo
