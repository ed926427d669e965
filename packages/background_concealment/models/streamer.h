// The pipeline of background concealment: its modules, the surfaces between them, and the road of a frame
// through them, which the record's flags decide.
#pragma once

#include <utility>

#include "gk4nn/core/model.h"
#include "gk4nn/core/owners.h"

namespace bc {

struct StreamerParameter {
  gk::ModuleContext ctx;  // the neural-network program's
  gk::ModuleContext cv_ctx;
  gk::ModuleContext bc_ctx;
  int width = 0;  // of the frame
  int height = 0;
  int bg_width = 0;
  int bg_height = 0;
  int image_level_high = 255;
  int image_level_low = 0;
  int blur_level = 1;
  int matte_round = 0;
  int replacement = 0;
  int matte_refine = 0;
  int fp16 = 0;
  int test_mode = 0;
  int skip_segmentation = 0;  // this frame reuses the last matte
  int skip_background = 0;    // and the last background
  int matte_stable = 0;       // the last comparison kept the feedback matte
  int refresh_background = 0;
  int fixed_skip_on = 0;
  int skip_output = 0;  // the output frame is left alone
};

// {frame, background image}, {}, {output frame}.
class Streamer : public gk::ModelOf<StreamerParameter> {
 public:
  explicit Streamer(const StreamerParameter& p);

  // clamp(height / 360, 1, 3): the mid resolution is 160 x 90 times this.
  static int Level(int height);

  // Copies the mid-resolution frame into the snapshot that skipped frames are compared with.
  int Snapshot();
  std::pair<float, float> GetDiff() const;
  float GetIntersectionOverUnion() const;
  void DebugDump() const;

  // For tests: the named surfaces.
  const gk::Surface& matte_raw() const { return matte_raw_; }
  // What the final blend puts behind the person: the replacement image at the frame's size, or the blurred
  // frame at the mid resolution, which the blend enlarges, as it does the blurred mid matte that it mixes by.
  const gk::Surface& Behind() const { return p_.replacement ? background_ : background_mid_; }

 private:
  int Build(const StreamerParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;
  int MakeSurfaces(int level);

  StreamerParameter p_{};
  gk::SurfaceStore store_;
  bool made_ = false;
  gk::Surface frame_mid_rgb_, segnet_input_, matte_raw_, matte_mid_blur_, background_, background_mid_,
      snapshot_;
  gk::Surface matte_feedback_[2];
  gk::Surface matte_diff_result_, pixel_diff_result_;
  gk::Surfaces pre_process_scratch_, seg_net_scratch_, matte_scratch_, background_scratch_;
};

}  // namespace bc
