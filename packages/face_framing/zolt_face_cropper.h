// Face framing: follows the faces with a smoothed crop window (crop mode), or hands the face region to the
// super-resolution composer (region mode). The mode is the sign of the zoom at creation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gk4nn/core/owners.h"
#include "packages/effects/face_framing.h"
#include "packages/face_framing/crop_model.h"
#include "packages/face_framing/rect_filter.h"
#include "packages/face_framing/super_resolution/composer.h"
#include "packages/filters/alpha_beta.h"

namespace framing {

enum class FramingState : uint8_t { Idle = 0, Single = 1, Multi = 2, Trans = 3 };

// (ax - bx)^2 + (ay - by)^2 of the two faces' centres.
float FaceCenterDistance(const face::FaceRecord& a, const face::FaceRecord& b);

class ZoltFaceCrop : public Framing {
 public:
  ZoltFaceCrop(int width, int height, GkDevice* device, const std::array<GkProgram*, 2>& programs);
  ~ZoltFaceCrop() override;
  ZoltFaceCrop(const ZoltFaceCrop&) = delete;
  ZoltFaceCrop& operator=(const ZoltFaceCrop&) = delete;

  void ResetControlVec(const std::vector<float>& control) override { composer_.ResetControlVec(control); }
  void SetSrTriggerScale(float scale) override { composer_.SetSrTriggerScale(scale); }
  void SetFeathering(float feathering) override { composer_.SetFeathering(feathering); }
  int SetCropRect(std::vector<face::FaceRecord>& faces) override;
  int SetFaceFlag(bool hasFace, float faceWeight) override;
  int RunCropFace(const gk::Surfaces& surfaces) override;
  int GetCropRect(int* x, int* y, int* width, int* height, uint8_t* flag) override;

  bool IsRegionMode() const { return region_mode_; }
  FramingState state() const { return state_; }
  bool big_face() const { return big_face_; }
  const FaceCropParameter& crop() const { return crop_params_; }
  const FacePostFilterParameter& post_params() const { return post_params_; }
  const face::BoundingBox& raw_face() const { return boxes_[1]; }
  const face::BoundingBox& smoothed_face() const { return boxes_[0]; }
  const sr::Composer& composer() const { return composer_; }

  // The state machine's step: the raw face rectangle and the full-frame flag of a frame's faces.
  int UpdateFramingState(const std::vector<face::FaceRecord>& faces);

 private:
  enum Counter { kSingleToMulti, kSingleToIdle, kTransToSingle, kMultiToSingle, kMultiToIdle, kBigToMulti };

  void StepStateCounter(FramingState target, bool condition, int limit, int32_t& counter);
  int UpdateRegion();
  int UpdateCropWindow();

  sr::Composer composer_;
  int width_;
  int height_;
  bool region_mode_;
  GkQueue* queue_ = nullptr;
  std::vector<gk::OwnedSurface> owned_;
  gk::Surfaces work_;  // scaled crop, canvas, band
  FacePostFilterParameter post_params_;
  std::unique_ptr<FacePostFilter> post_filter_;
  FaceCropParameter crop_params_;
  std::unique_ptr<FaceCropProcess> crop_process_;
  RectFilter rect_filter_;
  std::array<face::BoundingBox, 2> boxes_{};  // smoothed, raw: the composer reads them as one record
  face::FaceRecord reference_;
  FramingState state_ = FramingState::Idle;
  std::array<int32_t, 6> counters_{};
  bool big_face_ = false;
  std::array<AlphaBetaState, 4> easing_{};
  int32_t wide_frames_ = 0;
  int32_t face_frames_ = 0;
  int32_t switch_num_ = 0;
};

}  // namespace framing
