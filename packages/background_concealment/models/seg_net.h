// The person matte network: a U-shaped encoder and decoder over a small colour picture of the frame, with
// the previous matte as a fourth channel. Its output is one matte value in (0, 1) per pixel.
#pragma once

#include "gk4nn/core/model.h"

namespace bc {

struct SegNetParameter {
  gk::ModuleContext ctx;
  int batch = 1;
  int width = 0;  // the network aligns the size upward
  int height = 0;
  int depth = 3;
  int in_channels = 4;
  int in_pitch = 4;
  int base_channels = 16;
  int fp16 = 0;
};

// Whether the encoder writes a skip tensor of `channels` behind as many channels of room, into which the
// decoder puts its up-sampled ones, so that joining them copies nothing: at batch 1, where the skip tensor
// begins a row of planes.
bool SkipInPlace(int channels, int batch);

// {input tensor, previous matte}, intermediates (each as large as the largest tensor; the last `depth`
// carry the skip tensors), {matte}.
class SegNet : public gk::ModelOf<SegNetParameter> {
 public:
  explicit SegNet(const SegNetParameter& p) { Construct("BCSegNet", p); }

  // Sizes rise to a multiple of max(8, 2^depth).
  static int Align(int size, int depth);

 private:
  int Build(const SegNetParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  SegNetParameter p_{};
};

}  // namespace bc
