// A chain of 3 x 3 convolutions with bias and ReLU at one resolution: the repeated unit of the person matte
// network.
#pragma once

#include "gk4nn/core/model.h"

namespace bc {

struct ConvBlockParameter {
  gk::ModuleContext ctx;
  int convs = 3;
  int width = 0;
  int height = 0;
  int in_channels = 0;
  int in_pitch = 0;
  int out_channels = 0;
  int batch = 1;
  int prec = 0;
};

// {input}, {scratch}, {output}: the convolutions alternate between the output and the scratch so that the
// last one writes the output.
class ConvBlock : public gk::ModelOf<ConvBlockParameter> {
 public:
  explicit ConvBlock(const ConvBlockParameter& p) { Construct("ConvBlock", p); }

  // The last convolution writes the output as the channels from `first_channel` on of a larger tensor; see
  // gk::nn::layer::Conv2D::PlaceOutput.
  int PlaceOutput(int first_channel);

 private:
  int Build(const ConvBlockParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  ConvBlockParameter p_{};
};

}  // namespace bc
