// The atrous pyramid at the bottom of the encoder: a 1 x 1 and three dilated 3 x 3 convolutions beside an
// image-pooling branch, concatenated and projected back to the output channels.
#pragma once

#include "gk4nn/core/model.h"

namespace bc {

struct AtrousBlockParameter {
  gk::ModuleContext ctx;
  int width = 0;
  int height = 0;
  int in_channels = 0;
  int out_channels = 0;
  int in_pitch = 0;
  int batch = 1;
  int fp16 = 0;
};

// {input}, 9 intermediates, {output}.
class AtrousBlock : public gk::ModelOf<AtrousBlockParameter> {
 public:
  explicit AtrousBlock(const AtrousBlockParameter& p) { Construct("AtrousBlock", p); }

 private:
  int Build(const AtrousBlockParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  bool in_place_ = false;
};

}  // namespace bc
