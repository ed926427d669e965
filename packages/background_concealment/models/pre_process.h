// Brings the NV12 frame down to the mid resolution in colour, and to the network's input tensor.
#pragma once

#include "gk4nn/core/model.h"

namespace bc {

struct PreProcessParameter {
  gk::ModuleContext nn_ctx;
  gk::ModuleContext ctx;  // the vision program's
  gk::ModuleContext bc_ctx;
  int width = 0;  // of the frame
  int height = 0;
  int level = 1;  // the mid resolution is 160 x 90 times this
  int fp16 = 0;
  int skip_segmentation = 0;
  int image_level_high = 255;
  int image_level_low = 0;
};

// {frame}, {mid NV12, 160 x 90 colour}, {network input, mid colour frame}. On a skipped frame only the mid
// colour frame is made.
class PreProcess : public gk::ModelOf<PreProcessParameter> {
 public:
  static constexpr int kNetWidth = 160;
  static constexpr int kNetHeight = 90;

  explicit PreProcess(const PreProcessParameter& p) { Construct("BCPreProcess", p); }

 private:
  int Build(const PreProcessParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  PreProcessParameter p_{};
};

}  // namespace bc
