/*
 * Runs the encoder: depth - 1 levels of convolution block and max pooling, then the atrous block
 * at the bottom. Build carries size, channels and pitch from level to level, and Call walks the
 * same keys, giving each block's result both to the caller and to that level's pooling.
 */
#include "packages/background_concealment/models/blocks/down_path.h"

#include <string>

#include "gk4nn/ops/nn/pooling.h"
#include "packages/background_concealment/models/blocks/conv_block.h"
#include "packages/background_concealment/models/blocks/multirate_atrous_block.h"

namespace bc {

int DownPath::Build(const SegNetParameter& p) {
  p_ = p;
  int width = p.width, height = p.height;
  int in_channels = p.in_channels, in_pitch = p.in_pitch, out_channels = p.base_channels;
  // With depth 4, 16 base channels and a 256 x 144 input, the blocks produce 16, 32 and 64
  // channels at 256 x 144, 128 x 72 and 64 x 36. The atrous block then takes 64 channels at 32 x
  // 18 and produces 128.
  for (int i = 0; i < p.depth - 1; ++i) {
    const std::string block = "ConvBlock_" + std::to_string(i);
    const std::string pool = "MaxPool_" + std::to_string(i);
    GK_CHECK(InsertModule<ConvBlock>(block, {.ctx = p.ctx,
                                             .convs = 3,
                                             .width = width,
                                             .height = height,
                                             .in_channels = in_channels,
                                             .in_pitch = in_pitch,
                                             .out_channels = out_channels,
                                             .batch = p.batch,
                                             .prec = p.fp16}),
             "Fail to insert model ConvBlock");
    GK_CHECK(InsertModule<gk::nn::module::MaxPooling2D>(pool, {.ctx = p.ctx,
                                                               .block_size = 2,
                                                               .width = width,
                                                               .height = height,
                                                               .channels = out_channels,
                                                               .batch = p.batch,
                                                               .prec = p.fp16 ? 1 : 0}),
             "Fail to insert model MaxPooling");
    // Writer and reader must agree on the position: the block puts its result from channel
    // out_channels on, and the pooling reads from that same channel. Changing one call alone would
    // make the pooling read the wrong channels. An offset of 0 is used for both when the result is
    // not placed in a larger tensor.
    const bool in_place = SkipInPlace(out_channels, p.batch);
    GK_CHECK(dynamic_cast<ConvBlock&>(*GetModule(block)).PlaceOutput(in_place ? out_channels : 0));
    GK_CHECK(dynamic_cast<gk::nn::module::MaxPooling2D&>(*GetModule(pool))
                 .PlaceInput(in_place ? out_channels : 0));
    in_channels = out_channels;
    out_channels *= 2;
    // The next block reads the pooled tensor, so the pitch comes from the pooling and not from the
    // convolution block.
    in_pitch = GetModule(pool)->OutputPitch();
    width /= 2;
    height /= 2;
  }
  GK_CHECK(InsertModule<AtrousBlock>("ASPP", {.ctx = p.ctx,
                                              .width = width,
                                              .height = height,
                                              .in_channels = in_channels,
                                              .out_channels = out_channels,
                                              .in_pitch = in_pitch,
                                              .batch = p.batch,
                                              .fp16 = p.fp16}),
           "Fail to insert ASPP");
  // Two surfaces of its own, the blocks' scratch at 0 and the pooled tensor at 1, come before
  // those of the atrous block, which start at 2.
  intermediate_count_ = GetModule("ASPP")->IntermediateCount() + 2;
  return 0;
}

int DownPath::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
                   const gk::Surfaces& outputs) {
  if (std::ssize(outputs) != p_.depth) {
    GK_LOG(kError, "Not enough output surfaces");
    return GK_NOT_ENOUGH_SURFACE;
  }
  gk::Surface current = inputs.at(0);
  // The pooled tensor is reused at every level. That works because a block has finished reading it
  // before the pooling of the same level writes it again.
  for (int i = 0; i < p_.depth - 1; ++i) {
    GK_CHECK(CallModule("ConvBlock_" + std::to_string(i), {current}, {intermediates[0]}, {outputs[i]}, true),
             "Failed to call ConvBlock");
    GK_CHECK(CallModule("MaxPool_" + std::to_string(i), {outputs[i]}, {}, {intermediates[1]}, true),
             "Failed to call MaxPool2D");
    current = intermediates[1];
  }
  GK_CHECK(CallModule("ASPP", {current}, intermediates.Slice(2), {outputs[p_.depth - 1]}, true));
  return 0;
}

}  // namespace bc
