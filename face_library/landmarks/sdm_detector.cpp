// The 27-point detector.
#include "face_library/landmarks/sdm_detector.h"

#include "embedded/landmarks_27.h"
#include "face_library/common/report.h"
#include "face_library/landmarks/regression/linear.h"

namespace kvo {

int SDMFacialLandMarkDetector::Initialize() {
  if (type_ != FldType::kSdm27 || points_num_ != kFldPoint27) return kvo_err_not_supported;
  model_ = LandmarkModel(embedded::landmarks_27(), kFldPoint27);
  KVO_CHECK(this->pose_.Initialize(kFldPoint27, this->model_.shape_fld_index));
  return kvo_success;
}

int SDMFacialLandMarkDetector::PredictorUpdate(int model_iter, FacialLandmarkShape* shape,
                                               const float* features) {
  KVO_CHECK_ARG(features != nullptr);
  float delta[2 * kFldPoint27];
  next_weights_ =
      MultiplyBiasedRows(next_weights_, std::span(features, model_.feature_lengths[model_iter]), delta);
  return shape->Convert(delta);
}

int SDMFacialLandMarkDetector::EstimatePose(const kvo_image& image, const FacialLandmarkShape& shape) {
  float fld_points[2 * kFldPoint27];
  KVO_CHECK(shape.GetAllPoints1D(2 * kFldPoint27, fld_points));
  const int img_w = image.width, img_h = image.height;
  // The landmarks stand whether or not a head pose explains them; the pose is then unknown.
  const int status = this->pose_.EstimatePose(fld_points, img_w, img_h);
  if (status == kvo_err_general) {
    this->pose_.SetUnknown();
    return kvo_success;
  }
  KVO_CHECK(status);
  return kvo_success;
}

int SDMFacialLandMarkDetector::GetPose(FacialLandmarkPose* result) const {
  KVO_CHECK_ARG(result != nullptr);
  *result = pose_;
  return kvo_success;
}

}  // namespace kvo
