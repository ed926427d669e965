// What follows the network: the matte at the mid resolution, which the final blend enlarges as it goes, and
// the background behind the person.
#pragma once

#include "gk4nn/core/model.h"

namespace bc {

struct PostProcessParameter {
  gk::ModuleContext nn_ctx;
  gk::ModuleContext cv_ctx;
  gk::ModuleContext ctx;  // the background-concealment program's
  int net_width = 160;
  int net_height = 90;
  int width = 0;  // of the frame
  int height = 0;
  int level = 1;
  int bg_width = 0;
  int bg_height = 0;
  int blur_level = 1;
  int matte_round = 0;
  int fp16 = 0;
  int replacement = 0;
  int matte_refine = 0;
  int test_mode = 0;
  int refresh_background = 0;
  int fixed_skip_on = 0;
};

// {raw matte, feedback matte, mid colour frame}, 6 intermediates,
// {new feedback matte, blurred mid matte, matte comparison buffer}.
class MatteProcess : public gk::ModelOf<PostProcessParameter> {
 public:
  explicit MatteProcess(const PostProcessParameter& p) { Construct("MatteProcess", p); }

 private:
  int Build(const PostProcessParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  PostProcessParameter p_{};
};

// {mid colour frame, blurred mid matte, replacement image}, 3 intermediates, {background, mid background}.
// Blurs the frame guided by the matte into the mid NV12 background, which the final blend enlarges as it
// goes, or resizes the replacement image to the frame's size once per refresh.
class BackgroundProcess : public gk::ModelOf<PostProcessParameter> {
 public:
  explicit BackgroundProcess(const PostProcessParameter& p) { Construct("BackgroundProcess", p); }

  struct Crop {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Crop&) const = default;
  };
  // The centred crop of the image with the frame's aspect ratio, at even places and sizes.
  static Crop CentreCrop(int bg_width, int bg_height, int width, int height);

 private:
  int Build(const PostProcessParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;
  int InsertBackgroundResize();

  PostProcessParameter p_{};
  bool resize_pending_ = true;
};

}  // namespace bc
