// One residual block of the super-resolution network: y = x + conv1(ReLU(conv0(x))), 3 x 3 convolutions
// that keep the channel count.
#pragma once

#include "gk4nn/core/model.h"

namespace sr {

struct ResidualBlockParameter {
  gk::ModuleContext ctx;
  int batch = 1;
  int width = 0;
  int height = 0;
  int channels = 32;
  int kernel_size = 3;
  int in_pitch = 0;  // of the block's input
  int prec = 0;
  int reserved = 0;
};

// {x}, {one scratch}, {y}; y must not be x.
class ResidualBlock : public gk::ModelOf<ResidualBlockParameter> {
 public:
  explicit ResidualBlock(const ResidualBlockParameter& p) { Construct("RB", p); }

 private:
  int Build(const ResidualBlockParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;
};

}  // namespace sr
