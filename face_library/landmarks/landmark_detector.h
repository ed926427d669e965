// Places landmarks on a detected face: the mean shape, refined by six learned steps.
#pragma once

#include <array>
#include <memory>

#include "face_library/landmarks/landmark_model.h"
#include "face_library/landmarks/regression/descriptor.h"
#include "face_library/landmarks/regression/normalized_face.h"

namespace kvo {

class FacialLandmarkPose;

enum class FldType { kSdm27 = 0, kSdm27Alternative = 1, kSvd50 = 2, kSvd78 = 3 };

class AbstractFacialLandmarkDetector {
 public:
  // None if the type has no model of that many points.
  static std::unique_ptr<AbstractFacialLandmarkDetector> Create(FldType type, int points_num);
  virtual ~AbstractFacialLandmarkDetector() = default;

  // The image starts with a gray plane. The result is written only on success.
  int ProcessImage(const kvo_image& image, const kvo_rect& fd_rect, int fd_rip, FacialLandmarkShape* result);

  // The head pose of the last face, where the detector estimates one.
  virtual int GetPose(FacialLandmarkPose* /*result*/) const { return kvo_err_not_supported; }

 protected:
  AbstractFacialLandmarkDetector(FldType type, int points_num) : type_(type), points_num_(points_num) {}

  // Sets model_.
  virtual int Initialize() = 0;
  // Goes back to the first iteration's weights.
  virtual void ResetPredictor() = 0;
  // Keeps the points that an iteration looks at.
  virtual int GetSampledShape(int sampled_point_num, FacialLandmarkShape* sampled_shape) const = 0;
  // Moves the shape by the next iteration's weights.
  virtual int PredictorUpdate(int model_iter, FacialLandmarkShape* shape, const float* features) = 0;
  virtual int EstimatePose(const kvo_image& /*image*/, const FacialLandmarkShape& /*shape*/) {
    return kvo_success;
  }

  const FldType type_;
  const int points_num_;
  LandmarkModel model_;

 private:
  int Construct();
  int DetectShape(const kvo_image& image, const kvo_rect& fd_rect, int fd_rip,
                  FacialLandmarkShape* cur_shape);

  NormalizedFace face_;
  std::array<float, size_t{kFldPoint78} * kDescriptorSize> features_;
};

}  // namespace kvo
