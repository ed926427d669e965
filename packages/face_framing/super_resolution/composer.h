// The region stage of face framing: chooses the display region around the face and the face region in it,
// scales the display region three times into a canvas, pastes the super-resolution network's picture of
// the face region into it and scales the canvas to the output frame (which may be the input).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "gk4nn/core/module.h"
#include "gk4nn/core/owners.h"
#include "gk4nn/core/task.h"
#include "packages/face_detection/record/geometry.h"
#include "packages/face_framing/super_resolution/efficient_sr_net.h"
#include "packages/face_framing/super_resolution/io_handler.h"
#include "packages/face_framing/super_resolution/mlp.h"

namespace sr {

class Composer {
 public:
  static constexpr int kScale = 3;
  static constexpr int kFeatherSize = 256;

  // programs: the neural-network program, then the vision program.
  Composer(GkDevice* device, const std::array<GkProgram*, 2>& programs, uint32_t width, uint32_t height,
           bool fp16);
  ~Composer();
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;

  // The network's shift weights from the three control values (docs/super_resolution.md), and all its
  // weights uploaded again.
  int ResetControlVec(const std::vector<float>& control);
  // 0 pastes the whole face region evenly; larger values fade its edges more; 1 and above paste nothing.
  int SetFeathering(float strength);
  // Sizes the buffers for faces up to the frame height / scale and display regions up to 3 / scale frames.
  // A scale that is not a finite number of at least 1/16 is refused and changes nothing. A change of the
  // sizes builds everything anew, with the control vector and the feathering set before.
  int SetSrTriggerScale(float scale);
  // boxes[0] the smoothed face, boxes[1] the raw face, whose integer size is rounded to the network's steps.
  int SetTargetRegion(std::array<face::BoundingBox, 2>& boxes, bool enable, float reach);
  // The network's picture is pasted this frame.
  bool IsHighlight() const { return post_params_.highlight_on != 0; }
  // The frame's work, not yet enqueued. Under super resolution the output shows the previous frame.
  gk::Tasks Super(const gk::Surface& input, const gk::Surface& output);
  void DebugDump() const;

  const Rect& plain_roi() const { return pre_params_.plain_roi; }
  const Rect& face_roi() const { return pre_params_.face_roi; }
  const PreprocessParameter& pre_params() const { return pre_params_; }
  const PostprocessParameter& post_params() const { return post_params_; }
  const EsrParameter& esr_params() const { return esr_params_; }
  const std::vector<float>& control() const { return control_; }
  float feathering() const { return feathering_; }
  int max_size() const { return max_size_; }
  int over() const { return over_; }
  bool valid() const { return pre_params_.valid != 0; }
  const gk::Surface& feather_mask() const { return sr_region_; }

 private:
  int initialize(int max_size, int over);
  void updateParams(bool enable);
  bool isValid() const;
  void DestroySurfaces();

  GkDevice* device_;
  gk::OwnedProgram program_;  // "reorder" and "highlight"
  std::vector<gk::OwnedSurface> owned_;
  gk::Surfaces esr_temps_;
  gk::Surface sr_input_;
  gk::Surface sr_output_;
  gk::Surface sr_mask_;
  gk::Surface sr_region_;
  gk::Surfaces crop_rois_;  // two canvases used in turn, then the ring of display-region crops
  std::unique_ptr<Preprocess> preprocess_;
  std::unique_ptr<Postprocess> postprocess_;
  std::unique_ptr<Esr> esr_;
  Mlp mlp_;
  PreprocessParameter pre_params_;
  EsrParameter esr_params_;
  PostprocessParameter post_params_;
  gk::Weights esr_weights_;
  std::vector<float> control_{0, 0, 0};
  float feathering_ = 0;
  bool reset_pending_ = true;
  bool enabled_ = false;
  int max_size_ = 360;
  int over_ = 1;
};

}  // namespace sr
