// The steps that all landmark detectors share.
#include "face_library/landmarks/landmark_detector.h"

#include "face_library/common/report.h"
#include "face_library/landmarks/sdm_detector.h"
#include "face_library/landmarks/svd_detector.h"

namespace kvo {
namespace {

// Far beyond any image, and near enough for fixed-point positions not to overflow.
bool IsWithinReach(const kvo_rect& rect) {
  // That is 1,048,576, so the sum or difference of two sides is at most 2,097,152 in size and fits
  // an int.
  constexpr int kReach = 1 << 20;
  const auto [low, high] = std::minmax({rect.left, rect.top, rect.right, rect.bottom});
  return low >= -kReach && high <= kReach;
}

}  // namespace

std::unique_ptr<AbstractFacialLandmarkDetector> AbstractFacialLandmarkDetector::Create(FldType type,
                                                                                       int points_num) {
  // Stays null for a type that neither branch knows, and when the nothrow allocation fails;
  // callers have to test for it.
  std::unique_ptr<AbstractFacialLandmarkDetector> detector;
  if (type == FldType::kSdm27 || type == FldType::kSdm27Alternative) {
    detector.reset(new (std::nothrow) SDMFacialLandMarkDetector(type, points_num));
  } else if (type == FldType::kSvd50 || type == FldType::kSvd78) {
    detector.reset(new (std::nothrow) SVDFacialLandmarkDetector(type, points_num));
  }
  // Runs after the constructor because it calls the virtual Initialize, which a base constructor
  // could not dispatch to the derived class.
  if (detector && detector->Construct() < 0) return nullptr;
  return detector;
}

int AbstractFacialLandmarkDetector::Construct() {
  KVO_CHECK(this->face_.Construct());
  KVO_CHECK(Initialize());
  return kvo_success;
}

int AbstractFacialLandmarkDetector::ProcessImage(const kvo_image& image, const kvo_rect& fd_rect, int fd_rip,
                                                 FacialLandmarkShape* result) {
  KVO_CHECK_ARG(image.data != nullptr);
  KVO_CHECK_ARG(result != nullptr);
  KVO_CHECK_ARG(image.width >= 0 && image.height >= 0);
  KVO_CHECK_ARG(IsWithinReach(fd_rect));
  FacialLandmarkShape cur_shape;
  // The first guess: the mean shape laid into the face rectangle, then turned by the detected
  // angle.
  KVO_CHECK(cur_shape.Initialize(this->model_.mean_shape, this->points_num_));
  KVO_CHECK(cur_shape.Convert(fd_rect));
  cur_shape.Rotate(static_cast<float>(fd_rip));
  KVO_CHECK(DetectShape(image, fd_rect, fd_rip, &cur_shape));
  // The shape is back in image coordinates here, as the pose needs. Work stays in cur_shape until
  // this succeeds, so a failure leaves *result alone.
  KVO_CHECK(EstimatePose(image, cur_shape));
  *result = cur_shape;
  return kvo_success;
}

int AbstractFacialLandmarkDetector::DetectShape(const kvo_image& image, const kvo_rect& fd_rect, int fd_rip,
                                                FacialLandmarkShape* cur_shape) {
  // A stride of zero or less stands for packed rows.
  const Plane gray{image.data, image.width, image.height, image.stride > 0 ? image.stride : image.width};
  KVO_CHECK(this->face_.TransformResizedImageAndShape(gray, fd_rect, fd_rip, cur_shape));
  // The predictor moves through its weights from one iteration to the next, so each face has to
  // start it afresh.
  ResetPredictor();
  float* const features = features_.data();
  for (int it = 0; it < kFldIterations; ++it) {
    // A length of 1728 means 1728 / 64 = 27 points. No length may exceed features_, which holds 78
    // * 64 = 4992 values.
    const int sampled_point_num = model_.feature_lengths[it] / kDescriptorSize;
    // Sampling works on a copy, since the update below must move the full shape and not just the
    // sampled points.
    FacialLandmarkShape sampled_shape = *cur_shape;
    KVO_CHECK(GetSampledShape(sampled_point_num, &sampled_shape));
    KVO_CHECK(ExtractFeature(this->face_.Image(), sampled_shape.Points(), features));
    KVO_CHECK(PredictorUpdate(it, cur_shape, features));
  }
  return face_.Restore(cur_shape);
}

}  // namespace kvo
