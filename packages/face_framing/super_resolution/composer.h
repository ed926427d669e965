// The region stage of face framing: chooses the display region around the face and the face region in it,
// copies the display region into a canvas and scales that to the output frame (which may be the input).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "gk4nn/core/model.h"
#include "gk4nn/core/owners.h"
#include "gk4nn/core/task.h"
#include "gk4nn/ops/cv/resample.h"
#include "packages/face_detection/record/geometry.h"

namespace sr {

struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

class Composer {
 public:
  static constexpr int kScale = 3;

  Composer(GkDevice* device, const std::array<GkProgram*, 2>& programs, uint32_t width, uint32_t height,
           bool fp16);
  ~Composer();
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;

  int ResetControlVec(const std::vector<float>& control);
  int SetFeathering(float strength);
  // Sizes the buffers for faces up to the frame height / scale. A scale that is not a finite number of at
  // least 1/16 is refused and changes nothing.
  int SetSrTriggerScale(float scale);
  // boxes[0] the smoothed face, boxes[1] the raw face, whose integer size is rounded to the network's steps.
  int SetTargetRegion(std::array<face::BoundingBox, 2>& boxes, bool enable, float reach);
  bool IsHighlight() const { return highlight_on_; }
  // The frame's work, not yet enqueued.
  gk::Tasks Super(const gk::Surface& input, const gk::Surface& output);

  const Rect& plain_roi() const { return plain_roi_; }
  const Rect& face_roi() const { return face_roi_; }
  const std::vector<float>& control() const { return control_; }
  float feathering() const { return feathering_; }
  int max_size() const { return max_size_; }
  int over() const { return over_; }
  bool valid() const { return valid_; }

 private:
  bool IsValid() const;
  gk::vis::ResampleParameter Copy() const;
  gk::vis::ResampleParameter Scale() const;

  gk::ModuleContext cv_ctx_;
  uint32_t width_;
  uint32_t height_;
  Rect plain_roi_;
  Rect face_roi_{0, 0, 128, 128};
  gk::OwnedSurface canvas_;
  std::shared_ptr<gk::vis::module::Resample> crop_;     // the display region into the canvas, unscaled
  std::shared_ptr<gk::vis::module::Resample> display_;  // the canvas to the output
  std::vector<float> control_{0, 0, 0};
  float feathering_ = 0;
  int max_size_ = 360;
  int over_ = 1;
  bool enabled_ = false;
  bool valid_ = false;
  bool highlight_on_ = false;
};

}  // namespace sr
