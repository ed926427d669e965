/*
 * Decodes the bottom tensor into a matte by doubling its size and halving its channels at each
 * level, mixing in the encoder's skip tensor of that size on the way. Build walks the levels once
 * to size the modules, carrying channels, pitch, width and height from one to the next. Call walks
 * them again in the same order and finds the modules by their level number. The five intermediates
 * are shared by all levels, so each level overwrites what the one before it left there.
 */
#include "packages/background_concealment/models/blocks/up_path.h"

#include <string>

#include "gk4nn/ops/nn/concat.h"
#include "gk4nn/ops/nn/convolution.h"
#include "gk4nn/ops/nn/depth_space.h"
#include "gk4nn/ops/nn/elementwise.h"
#include "packages/background_concealment/models/blocks/conv_block.h"

namespace bc {

int UpPath::Build(const SegNetParameter& p) {
  p_ = p;
  const int prec = p.fp16 ? 1 : 0;
  // A 1 x 1 convolution with a bias and no activation.
  const auto pointwise = [&](const std::string& key, int in, int in_pitch, int out, int width, int height) {
    return InsertModule<gk::nn::module::Conv2D>(key, {.ctx = p.ctx,
                                                      .in_channels = in,
                                                      .in_pitch = in_pitch,
                                                      .out_channels = out,
                                                      .kernel_size = 1,
                                                      .width = width,
                                                      .height = height,
                                                      .bias = 1,
                                                      .inplace_relu = 0,
                                                      .batch = p.batch,
                                                      .prec = prec});
  };
  // These four describe the tensor entering the next level, starting with the bottom one. With 128
  // channels at 10 x 6, level 1 hands on 64 channels at 20 x 12 and level 2 hands on 32 at 40 x
  // 24.
  int k = p.in_channels, pitch = p.in_pitch, w = p.width, h = p.height;
  for (int i = 1; i < p.depth; ++i) {
    const std::string n = std::to_string(i);
    // Doubling the channels first is what leaves k / 2 after depth to space, which divides them by
    // 4: 128 become 256, then 64 at twice the width and height.
    GK_CHECK(pointwise("Conv_" + n, k, pitch, 2 * k, w, h), "Fail to insert model Conv2D");
    GK_CHECK(InsertModule<gk::nn::module::DepthToSpace>("PS_" + n,
                                                        {.ctx = p.ctx,
                                                         .batch = p.batch,
                                                         .width = w,
                                                         .height = h,
                                                         .channels = 2 * k,
                                                         .in_pitch = GetModule("Conv_" + n)->OutputPitch(),
                                                         .scale = 2,
                                                         .prec = prec}),
             "Fail to insert model DepthToSpace");
    // Pitches are read back from the module just inserted, not worked out from the channel count,
    // so each module has to be inserted before the one that consumes its output.
    const int q = GetModule("PS_" + n)->OutputPitch();
    const int half = k / 2;
    // The skip tensor must bring as many channels as the up-sampled one, half each, at the doubled
    // size.
    GK_CHECK(InsertModule<gk::nn::module::Concat>("Concat_" + n, {.ctx = p.ctx,
                                                                  .in_channels = {half, half},
                                                                  .channel_pitch = {q, q, q},
                                                                  .width = 2 * w,
                                                                  .height = 2 * h,
                                                                  .batch = p.batch,
                                                                  .prec = prec}),
             "Fail to insert model Concat");
    GK_CHECK(InsertModule<ConvBlock>("ConvBlock_" + n, {.ctx = p.ctx,
                                                        .convs = 3,
                                                        .width = 2 * w,
                                                        .height = 2 * h,
                                                        .in_channels = 2 * half,
                                                        .in_pitch = GetModule("Concat_" + n)->OutputPitch(),
                                                        .out_channels = half,
                                                        .batch = p.batch,
                                                        .prec = p.fp16}),
             "Fail to insert model ConvBlock");
    // From here on the values describe the block's output, which Call keeps in t[4].
    k = half;
    pitch = GetModule("ConvBlock_" + n)->OutputPitch();
    w *= 2;
    h *= 2;
  }
  // Has no activation of its own because Sigmoid follows; of the four channels written here,
  // Sigmoid is set up for one. At depth 1 the loop adds nothing and this convolution works on the
  // bottom tensor itself.
  GK_CHECK(pointwise("Last", k, pitch, 4, w, h), "Failed to insert module Last Conv1x1");
  GK_CHECK(
      InsertModule<gk::nn::module::Sigmoid>(
          "Sigmoid", {.ctx = p.ctx, .width = w, .height = h, .channels = 1, .batch = p.batch, .prec = prec}),
      "Failed to insert module Sigmoid");
  intermediate_count_ = 5;
  return 0;
}

int UpPath::Call(const gk::Surfaces& inputs, const gk::Surfaces& t, const gk::Surfaces& outputs) {
  // The count must match exactly, not just suffice: the bottom tensor is taken from the back and
  // the skip tensors are counted from p_.depth, so one input too many would pair the wrong
  // tensors.
  if (std::ssize(inputs) != p_.depth) {
    GK_LOG(kError, "Not enough input surfaces");
    return GK_NOT_ENOUGH_SURFACE;
  }
  gk::Surface current = inputs.back();
  for (int i = 1; i < p_.depth; ++i) {
    const std::string n = std::to_string(i);
    // Skip tensors are used from the deepest to the shallowest: at depth 5, level 1 takes
    // inputs[3] and level 4 takes inputs[0], while inputs[4] is the bottom.
    const gk::Surface& skip = inputs[p_.depth - 1 - i];
    GK_CHECK(CallModule("Conv_" + n, {current}, {}, {t[1]}, true));
    // The up-sampled channels go straight to the front of the joined tensor: at batch 1 that of t[3], after
    // which the join copies the skip tensor, and where the encoder left room for them before the skip
    // tensor, the skip tensor's own, which the join leaves as it is.
    const int half = p_.in_channels >> i;
    // When the skip tensor's own surface is used, this call writes into one of its inputs, so the
    // caller can't count on that tensor being unchanged afterwards.
    const gk::Surface& joined = SkipInPlace(half, p_.batch) ? skip : t[3];
    const gk::Surface& upsampled = p_.batch == 1 ? joined : t[2];
    GK_CHECK(CallModule("PS_" + n, {t[1]}, {}, {upsampled}, true));
    GK_CHECK(CallModule("Concat_" + n, {upsampled, skip}, {}, {joined}, true));
    // t[4] may be overwritten although it was this level's input, since Conv_ has already consumed
    // it into t[1]. t[0] is only scratch space here, which leaves it free for Last after the loop.
    GK_CHECK(CallModule("ConvBlock_" + n, {joined}, {t[0]}, {t[4]}, true));
    current = t[4];
  }
  GK_CHECK(CallModule("Last", {current}, {}, {t[0]}, true));
  GK_CHECK(CallModule("Sigmoid", {t[0]}, {}, outputs, true));
  return 0;
}

}  // namespace bc
