// One residual block of the super-resolution network.
#include "packages/face_framing/super_resolution/residual_block.h"

#include "gk4nn/ops/nn/convolution.h"
#include "gk4nn/ops/nn/elementwise.h"

namespace sr {

int ResidualBlock::Build(const ResidualBlockParameter& p) {
  constexpr const char* kName = "sr::ResidualBlock::Build";
  // Stride 1 and one width, height and channel count for both convolutions keep the picture's
  // shape, which the sum with x needs. The struct is reused for conv1 with just the activation
  // changed.
  gk::nn::ConvParameter conv{.ctx = p.ctx,
                             .in_channels = p.channels,
                             .in_pitch = p.in_pitch,
                             .out_channels = p.channels,
                             .kernel_size = p.kernel_size,
                             .stride = 1,
                             .width = p.width,
                             .height = p.height,
                             .bias = 1,
                             .inplace_relu = 1,
                             .batch = p.batch,
                             .prec = p.prec,
                             .dilation = 1};
  GK_CHECK(InsertModule<gk::nn::module::Conv2D>("conv0", conv), kName);
  // conv1 gives a signed correction to x; a ReLU here would drop its negative values, and the
  // block could only add.
  conv.inplace_relu = 0;
  GK_CHECK(InsertModule<gk::nn::module::Conv2D>("conv1", conv), kName);
  GK_CHECK(InsertModule<gk::nn::module::Add>("add", {.ctx = p.ctx,
                                                     .width = p.width,
                                                     .height = p.height,
                                                     .channels = p.channels,
                                                     .scale0 = 1.0f,
                                                     .scale1 = 1.0f,
                                                     .mode = 0,
                                                     .batch = p.batch,
                                                     .prec = p.prec}),
           kName);
  // The one scratch surface takes conv0's result, as intermediates[0] in Call.
  intermediate_count_ = 1;
  return 0;
}

int ResidualBlock::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
                        const gk::Surfaces& outputs) {
  constexpr const char* kName = "sr::ResidualBlock::Call";
  if (inputs.empty() || outputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  // conv1 writes y before the sum reads x, so with a shared surface x would be lost by then.
  if (inputs[0] == outputs[0]) return GK_INVALID_ARGUMENTS;
  GK_CHECK(CallModule("conv0", inputs, {}, {intermediates[0]}, true), kName);
  GK_CHECK(CallModule("conv1", {intermediates[0]}, {}, outputs, true), kName);
  // y holds conv1's result before this step and x plus that result after it, so no second scratch
  // surface is needed.
  GK_CHECK(CallModule("add", {outputs[0], inputs[0]}, {}, outputs, true), kName);
  return 0;
}

}  // namespace sr
