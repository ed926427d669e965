/*
 * Shrinks the frame in two steps, first to the mid size and then to the network's size, and
 * flattens the small picture into the network's input. The mid picture is an output in its own
 * right as well as the source of the second step, so it is made first and on every call.
 * Everything after it serves the network alone and is left out when segmentation is skipped.
 */
#include "packages/background_concealment/models/pre_process.h"

#include "gk4nn/ops/cv/resample.h"
#include "gk4nn/ops/cv/tone.h"
#include "gk4nn/ops/nn/packing.h"
#include "packages/background_concealment/models/blocks/downscale.h"

namespace bc {

int PreProcess::Build(const PreProcessParameter& p) {
  p_ = p;
  // Must agree with the mid size used in post-processing, which is likewise level times the
  // network's size, since the mid picture is read there as the colour guide.
  const int mid_width = kNetWidth * p.level, mid_height = kNetHeight * p.level;
  GK_CHECK(InsertModule<DownscaleYUV2RGB>("ScaleDown_H2M", {.ctx = p.ctx,
                                                            .bc_ctx = p.bc_ctx,
                                                            .src_width = p.width,
                                                            .src_height = p.height,
                                                            .dst_width = mid_width,
                                                            .dst_height = mid_height,
                                                            .direct = 1}),
           "Fail to do 1st level downscale");
  GK_CHECK(InsertModule<gk::vis::module::Resample>("ScaleDown_M2L", {.ctx = p.ctx,
                                                                     .src_width = mid_width,
                                                                     .src_height = mid_height,
                                                                     .dst_width = kNetWidth,
                                                                     .dst_height = kNetHeight,
                                                                     .interpolator = 1,
                                                                     .channel_type = gk::vis::kBgra}),
           "Fail to do 2nd level downscale");
  // Inserted whatever the range is; Call decides whether to run it.
  GK_CHECK(
      InsertModule<gk::vis::module::Level>("AdjustLevel", {.ctx = p.ctx,
                                                           .width = kNetWidth,
                                                           .height = kNetHeight,
                                                           .channel_type = gk::vis::kBgra,
                                                           .low = static_cast<uint32_t>(p.image_level_low),
                                                           .high = p.image_level_high}),
      "Fail to insert adjust level");
  // The network sees colours from 0 to 1: 255 becomes 1 and 51 becomes 0.2. The factor 0 blanks
  // the fourth channel of the BGRA picture.
  constexpr float kByte = 1.0f / 255;
  GK_CHECK(InsertModule<gk::nn::module::Flatten2D>("Flat_SegNetInp", {.ctx = p.nn_ctx,
                                                                      .width = kNetWidth,
                                                                      .height = kNetHeight,
                                                                      .scale = {kByte, kByte, kByte, 0},
                                                                      .prec = p.fp16 ? 1 : 0}),
           "Fail to insert module Flatten2D");
  intermediate_count_ = 2;
  return 0;
}

int PreProcess::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
                     const gk::Surfaces& outputs) {
  // Both outputs are required even when segmentation is skipped and only outputs[1] gets written.
  if (outputs.size() < 2 || inputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  GK_CHECK(CallModule("ScaleDown_H2M", inputs, {intermediates[0]}, {outputs[1]}, true));
  // outputs[0] keeps whatever it held before, so it must not be taken for this frame's network
  // input.
  if (p_.skip_segmentation) return 0;
  // The small picture goes to an intermediate, which lets the level adjustment work in place
  // without altering the mid picture in outputs[1].
  GK_CHECK(CallModule("ScaleDown_M2L", {outputs[1]}, {}, {intermediates[1]}, true));
  // The whole range, the default, maps every value to itself.
  if (p_.image_level_low != 0 || p_.image_level_high != 255)
    GK_CHECK(CallModule("AdjustLevel", {intermediates[1]}, {}, {intermediates[1]}, true));
  GK_CHECK(CallModule("Flat_SegNetInp", {intermediates[1]}, {}, {outputs[0]}, true));
  return 0;
}

}  // namespace bc
