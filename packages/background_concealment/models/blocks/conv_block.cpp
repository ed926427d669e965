/*
 * Runs a chain of convolutions by bouncing between two surfaces, the output and one scratch. Build
 * passes the channels and pitch of one convolution on to the next, so only the first sees the
 * block's input layout, and Call must use the same keys in the same order.
 */
#include "packages/background_concealment/models/blocks/conv_block.h"

#include <string>

#include "gk4nn/ops/nn/convolution.h"

namespace bc {

int ConvBlock::Build(const ConvBlockParameter& p) {
  if (p.convs < 1) return GK_INVALID_ARGUMENTS;
  p_ = p;
  int in_channels = p.in_channels, in_pitch = p.in_pitch;
  for (int i = 0; i < p.convs; ++i) {
    const std::string key = "Conv2D_" + std::to_string(i);
    GK_CHECK(InsertModule<gk::nn::module::Conv2D>(key, {.ctx = p.ctx,
                                                        .in_channels = in_channels,
                                                        .in_pitch = in_pitch,
                                                        .out_channels = p.out_channels,
                                                        .kernel_size = 3,
                                                        .width = p.width,
                                                        .height = p.height,
                                                        .bias = 1,
                                                        .inplace_relu = 1,
                                                        .batch = p.batch,
                                                        .prec = p.prec ? 1 : 0}),
             "Failed to insert module %s", key.c_str());
    in_channels = p.out_channels;
    in_pitch = GetModule(key)->OutputPitch();
  }
  // One scratch is enough because a convolution needs nothing older than its predecessor's result.
  // It is requested even for a single convolution, as Call refuses an empty list.
  intermediate_count_ = 1;
  return 0;
}

int ConvBlock::PlaceOutput(int first_channel) {
  // Earlier convolutions keep their ordinary layout even where they write to the output surface,
  // as the first of three does; their values are read before the last one overwrites them.
  auto* last =
      dynamic_cast<gk::nn::module::Conv2D*>(GetModule("Conv2D_" + std::to_string(p_.convs - 1)).get());
  return last ? last->PlaceOutput(first_channel) : GK_NOT_BUILT;
}

int ConvBlock::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
                    const gk::Surfaces& outputs) {
  if (inputs.empty() || outputs.empty() || intermediates.empty()) return GK_NOT_ENOUGH_SURFACE;
  if (inputs[0] == outputs[0]) {
    GK_LOG(kError, "ConvBlock's input can't be the same as its output");
    return GK_INVALID_ARGUMENTS;
  }
  // The parity of the chain picks the first target: three convolutions write output, scratch,
  // output, and two write scratch, output.
  gk::Surface target = p_.convs % 2 ? outputs[0] : intermediates[0];
  gk::Surface other = p_.convs % 2 ? intermediates[0] : outputs[0];
  GK_CHECK(CallModule("Conv2D_0", inputs, {}, {target}, true), "Failed to call module Conv2D_0");
  for (int i = 1; i < p_.convs; ++i) {
    const std::string key = "Conv2D_" + std::to_string(i);
    GK_CHECK(CallModule(key, {target}, {}, {other}, true), "Failed to call module %s", key.c_str());
    std::swap(target, other);
  }
  return 0;
}

}  // namespace bc
