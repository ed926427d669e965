// The models around the super-resolution network: the pre-processing cuts the display region out of the
// frame into the canvas and a ring of crops and lays the face region of the last three crops out as the
// network's input; the post-processing pastes the network's picture into the canvas under the feathering
// mask and scales the canvas to the output frame.
#pragma once

#include <array>
#include <cstdint>

#include "gk4nn/core/model.h"
#include "packages/face_framing/super_resolution/io_blocks.h"

namespace sr {

struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct PreprocessParameter {
  gk::ModuleContext cv_ctx;  // of the vision program
  gk::ModuleContext sr_ctx;  // of the super-resolution program
  int frame_width = 0;
  int frame_height = 0;
  Rect face_roi{0, 0, 128, 128};  // the network's region, inside the display region
  Rect plain_roi;                 // the display region
  int buffers = 3;                // crops in the ring, 1 to kRingSize
  int scale = 3;
  int fp16 = 0;
  int valid = 0;  // the canvas is the display region scaled by `scale`, and the network's input is made
};

struct PostprocessParameter {
  gk::ModuleContext cv_ctx;
  gk::ModuleContext sr_ctx;
  int canvas_width = 0;  // the part of the canvas that holds the picture
  int canvas_height = 0;
  int frame_width = 0;
  int frame_height = 0;
  int paste_x = 0;  // the face region's corner in the canvas
  int paste_y = 0;
  int paste_width = 128;  // 3 w - 32 by 3 h - 16 for a w x h face region
  int paste_height = 128;
  int frame_width_copy = 0;
  int highlight_on = 0;  // paste the network's picture
  int fp16 = 0;
};

// {frame}, {the ring's `buffers` NV12 crops}, {network input, canvas}.
class Preprocess : public gk::ModuleOf<PreprocessParameter, gk::Model> {
 public:
  explicit Preprocess(const PreprocessParameter& p);

  // The face region and display origin of each slot's crop.
  struct Slot {
    Rect face{0, 0, 16, 16};
    int display_x = 0;
    int display_y = 0;
  };
  const Slot& slot(int index) const { return ring_.at(index); }
  uint64_t counter() const { return counter_; }

 private:
  int Build(const PreprocessParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  PreprocessParameter p_{};
  std::array<Slot, kRingSize> ring_{};
  uint64_t counter_ = 0;
};

// {network picture, network mask, feathering mask, canvas}, {one scratch}, {output frame}.
class Postprocess : public gk::ModuleOf<PostprocessParameter, gk::Model> {
 public:
  explicit Postprocess(const PostprocessParameter& p);

 private:
  int Build(const PostprocessParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  PostprocessParameter p_{};
};

}  // namespace sr
