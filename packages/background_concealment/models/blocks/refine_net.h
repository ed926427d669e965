// A small residual network that sharpens the upscaled matte along the edges of the picture: it adds to the
// matte a correction computed from the matte and the colour guide.
#pragma once

#include "gk4nn/core/model.h"

namespace bc {

struct RefineNetParameter {
  gk::ModuleContext ctx;
  int level = 2;  // level - 1 separable blocks
  int width = 0;
  int height = 0;
  int matte_channels = 1;
  int guide_channels = 3;
  int out_channels = 4;
  int hidden_channels = 4;
  int batch = 1;
  int pitch = 4;
  int fp16 = 0;
};

// {matte, guide (three planes side by side)}, 3 four-channel intermediates, {output}: channel 0 of the output
// is the refined matte. The output may be the guide, not the matte.
class RefineNet : public gk::ModelOf<RefineNetParameter> {
 public:
  explicit RefineNet(const RefineNetParameter& p) { Construct("RefineNet", p); }

  // Of the weights at a level: 80 + 224 per block + 160 + 80.
  static int WeightBytes(int level) { return 320 + 224 * (level - 1); }

 private:
  int Build(const RefineNetParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  RefineNetParameter p_{};
};

}  // namespace bc
