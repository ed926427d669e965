/*
 * Chains a feedback copy, a down path and an up path into one network. Build rounds the size up,
 * takes the up path's shape from the down path and sums the intermediates a caller has to bring.
 * Call writes the previous matte into the input tensor, runs the down path into the last `depth`
 * intermediates and hands those to the up path.
 */
#include "packages/background_concealment/models/seg_net.h"

#include <algorithm>

#include "gk4nn/ops/nn/area_copy.h"
#include "packages/background_concealment/models/blocks/down_path.h"
#include "packages/background_concealment/models/blocks/up_path.h"

namespace bc {

bool SkipInPlace(int channels, int batch) { return batch == 1 && channels % gk::ChannelPitch(channels) == 0; }

int SegNet::Align(int size, int depth) {
  // At depth 3, m is 8: 90 gives 97 - 1 = 96, and 160 gives 167 - 7 = 160, so a multiple stays as
  // it is.
  const int m = std::max(8, 1 << depth);
  return (size - 1 + m) - (size - 1 + m) % m;
}

int SegNet::Build(const SegNetParameter& record) {
  p_ = record;
  p_.width = Align(record.width, record.depth);
  p_.height = Align(record.height, record.depth);
  // The input tensor's channels lie side by side, each `width` wide, so an x of three widths is
  // where the fourth begins.
  GK_CHECK(InsertModule<gk::nn::module::SurfaceCopy>("AppendFeedbackMatte", {.ctx = p_.ctx,
                                                                             .width = p_.width,
                                                                             .height = p_.height,
                                                                             .dst_x = 3 * p_.width,
                                                                             .prec = p_.fp16 ? 1 : 0}),
           "Fail to insert module AppendFeedbackMatte");
  GK_CHECK(InsertModule<DownPath>("DownPath", p_), "Fail to insert module DownPath");
  SegNetParameter up = p_;
  // At depth 3 the scale is 4: a 160 x 96 input with 16 base channels enters the up path as 40 x
  // 24 with 64 channels.
  const int scale = 1 << (p_.depth - 1);
  up.width = p_.width / scale;
  up.height = p_.height / scale;
  up.in_channels = p_.base_channels * scale;
  up.in_pitch = GetModule("DownPath")->OutputPitch();
  GK_CHECK(InsertModule<UpPath>("UpPath", up));
  // The paths run one after the other and share scratch, hence the larger count; the skip tensors
  // come on top because they must outlive the down path.
  intermediate_count_ = p_.depth + std::max(GetModule("DownPath")->IntermediateCount(),
                                            GetModule("UpPath")->IntermediateCount());
  return 0;
}

int SegNet::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates, const gk::Surfaces& outputs) {
  if (inputs.size() < 2) return GK_NOT_ENOUGH_SURFACE;
  const gk::Surfaces skips = intermediates.Slice(-p_.depth);
  // This changes the caller's input tensor in place, and must come before DownPath reads it.
  GK_CHECK(CallModule("AppendFeedbackMatte", {inputs[1]}, {}, {inputs[0]}, true));
  GK_CHECK(CallModule("DownPath", {inputs[0]}, intermediates, skips, true), "Failed to call DownPath");
  GK_CHECK(CallModule("UpPath", skips, intermediates, outputs, true), "Failed to call UpPath");
  return 0;
}

}  // namespace bc
