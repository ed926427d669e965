/*
 * Warps two small eye images by their motion planes and writes them as normalized floats into the
 * lower half of a tensor. Build inserts the flips, remaps and flattening steps, and Call runs them
 * one eye after the other. The caller's tensor is only partly written, so its upper rows must be
 * filled by another stage.
 */
#include "packages/ecc/io/ng_input.h"

#include "gk4nn/ops/cv/remap.h"
#include "gk4nn/ops/nn/packing.h"

namespace ecc {

NgInput::NgInput(const Params& p) : p_(p) { Construct(typeid(*this), "NgInput", p.context, p); }

int NgInput::BuildFrom(gk::ParameterRef record) {
  const Params* p = record.As<Params>();
  return p ? Build(*p) : GK_INVALID_ARGUMENTS;
}

int NgInput::Build(const Params& p) {
  if (p.vision_context.device != p.context.device || !p.context.queue) return GK_NOT_BUILT;
  p_ = p;
  const int W = p.width, H = p.height;
  const gk::vis::RemapParameter remap{
      .ctx = p.vision_context, .width = W, .height = H, .interpolator = 1, .channel_type = gk::vis::kBgra};
  GK_CHECK(InsertModule<gk::vis::module::Remap>("Remap0", remap));
  GK_CHECK(InsertModule<gk::vis::module::Remap>("Remap1", remap));
  const gk::vis::FlipParameter flip{
      .ctx = p.vision_context, .width = W, .height = H, .channel_type = gk::vis::kFloatPlane};
  GK_CHECK(InsertModule<gk::vis::module::Flip>("FlipU", flip));
  GK_CHECK(InsertModule<gk::vis::module::Flip>("FlipV", flip));
  // B, G, R bytes to R, G, B in -1..1, as the crop stage flattens the unwarped eyes.
  constexpr float k = 2.0f / 255;
  // With H = 32 the left eye starts at row 64 and the right one at row 96. A byte of 0 becomes -1
  // and 255 becomes 255 * 2 / 255 - 1 = 1; the fourth channel has scale and bias 0.
  for (int eye = 0; eye < 2; ++eye) {
    GK_CHECK(InsertModule<gk::nn::module::Flatten2D>(eye ? "Flat1" : "Flat0", {.ctx = p.context,
                                                                               .width = W,
                                                                               .height = H,
                                                                               .dst_y = (2 + eye) * H,
                                                                               .scale = {k, k, k, 0},
                                                                               .bias = {-1, -1, -1, 0},
                                                                               .order = {2, 1, 0, 3},
                                                                               .prec = p.fp16 ? 1 : 0}));
  }
  intermediate_count_ = kIntermediates;
  return 0;
}

int NgInput::Call(const gk::Surfaces& i, const gk::Surfaces& m, const gk::Surfaces& o) {
  if (i.size() < 6 || o.empty()) return GK_NOT_ENOUGH_SURFACE;
  // The left eye's motion mirrored to the orientation of its image.
  GK_CHECK(CallModule("FlipU", {i[2]}, {}, {m[1]}, true));
  // The flips move values to mirrored columns but do not negate them: the horizontal motion is
  // already in the mirrored image's sense.
  GK_CHECK(CallModule("FlipV", {i[3]}, {}, {m[2]}, true));
  GK_CHECK(CallModule("Remap0", {i[0], m[1], m[2]}, {}, {m[0]}, true));
  GK_CHECK(CallModule("Flat0", {m[0]}, {}, {o[0]}, true));
  // Reuses m[0], so Flat0 must have read the warped left eye before this step overwrites it.
  GK_CHECK(CallModule("Remap1", {i[1], i[4], i[5]}, {}, {m[0]}, true));
  GK_CHECK(CallModule("Flat1", {m[0]}, {}, {o[0]}, true));
  return 0;
}

}  // namespace ecc
