// The face super-resolution network.
#include "packages/face_framing/super_resolution/efficient_sr_net.h"

#include <string>

#include "gk4nn/ops/nn/batch_norm.h"
#include "gk4nn/ops/nn/convolution.h"
#include "gk4nn/ops/nn/depth_space.h"
#include "packages/face_framing/super_resolution/residual_block.h"

namespace sr {
namespace {

// Turns a few neighbouring frames into one enlarged picture and a blend mask computed from that
// picture. Build inserts the layers under names and works out their channels and sizes; Call finds
// them by the same names, so both must agree on the names and on the number of blocks. The
// features stay at the input size until the pixel shuffle.
std::string Numbered(const char* prefix, int index) { return prefix + std::to_string(index); }

}  // namespace

int Esr::Build(const EsrParameter& p) {
  constexpr const char* kName = "sr::Esr::Build";
  // At least one block is needed because the shift layers take their channel pitch from rb0. The
  // test comes before p_ is replaced, so refused parameters leave the earlier ones in place.
  if (p.blocks < 1 || p.scale < 1) return GK_INVALID_ARGUMENTS;
  p_ = p;
  const int prec = p.fp16 ? gk::kHalfPrecision : gk::kSinglePrecision;
  // The convolutions share a 3 x 3 kernel, stride 1 and a bias. Only entry asks for the ReLU, so
  // exit and mask can give negative values.
  const auto conv = [&](int in_channels, int in_pitch, int out_channels, int relu, int width, int height) {
    return gk::nn::ConvParameter{.ctx = p.ctx,
                                 .in_channels = in_channels,
                                 .in_pitch = in_pitch,
                                 .out_channels = out_channels,
                                 .kernel_size = 3,
                                 .stride = 1,
                                 .width = width,
                                 .height = height,
                                 .bias = 1,
                                 .inplace_relu = relu,
                                 .batch = 1,
                                 .prec = prec,
                                 .dilation = 1};
  };
  const int inputs = p.frames * p.channels;
  GK_CHECK(
      InsertModule<gk::nn::module::Conv2D>("entry", conv(inputs, inputs, p.features, 1, p.width, p.height)),
      kName);
  // Each residual block is built with the output pitch of the module inserted before it, and exit
  // with that of the last block.
  int pitch = GetModule("entry")->OutputPitch();
  for (int i = 0; i < p.blocks; ++i) {
    const std::string name = Numbered("rb", i);
    GK_CHECK(InsertModule<ResidualBlock>(name, {.ctx = p.ctx,
                                                .batch = 1,
                                                .width = p.width,
                                                .height = p.height,
                                                .channels = p.features,
                                                .kernel_size = 3,
                                                .in_pitch = pitch,
                                                .prec = prec}),
             kName);
    pitch = GetModule(name)->OutputPitch();
  }
  // One channel for each pixel of a scale x scale cell: scale 3 and 1 channel give 3 * 1 * 3 * 1 =
  // 9, which the shuffle turns into one plane, 128 x 128 becoming 384 x 384.
  const int phases = p.scale * p.channels * p.scale * p.channels;
  GK_CHECK(
      InsertModule<gk::nn::module::Conv2D>("exit", conv(p.features, pitch, phases, 0, p.width, p.height)),
      kName);
  GK_CHECK(InsertModule<gk::nn::module::PixelShuffle>("ps", {.ctx = p.ctx,
                                                             .batch = 1,
                                                             .width = p.width,
                                                             .height = p.height,
                                                             .channels = phases,
                                                             .in_pitch = GetModule("exit")->OutputPitch(),
                                                             .scale = p.scale,
                                                             .prec = prec}),
           kName);
  GK_CHECK(InsertModule<gk::nn::module::Conv2D>(
               "mask", conv(p.channels, p.channels, 1, 0, p.width * p.scale, p.height * p.scale)),
           kName);
  // Last, so that their layers are the network's last: the composer finds them there.
  const int shift_pitch = GetModule("rb0")->OutputPitch();
  // Inserting these after the blocks they feed does not affect the run, since Call goes by name.
  for (int i = 0; i < p.blocks; ++i) {
    GK_CHECK(InsertModule<gk::nn::module::BatchNorm>(Numbered("shift", i), {.ctx = p.ctx,
                                                                            .channels = p.features,
                                                                            .channel_pitch = shift_pitch,
                                                                            .width = p.width,
                                                                            .height = p.height,
                                                                            .batch = 1,
                                                                            .prec = prec}),
             kName);
  }
  // Call uses t0, t1 and t2, so this count has to change with them.
  intermediate_count_ = 3;
  return 0;
}

int Esr::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates, const gk::Surfaces& outputs) {
  constexpr const char* kName = "sr::Esr::Call";
  if (inputs.empty() || outputs.size() < 2) return GK_NOT_ENOUGH_SURFACE;
  const gk::Surface t0 = intermediates[0], t1 = intermediates[1], t2 = intermediates[2];
  GK_CHECK(CallModule("entry", inputs, {}, {t0}, true), kName);
  // t0 holds the features at the start and end of each round: the shift writes to t1, then the
  // block reads t1, works in t2 and writes t0 again.
  for (int i = 0; i < p_.blocks; ++i) {
    GK_CHECK(CallModule(Numbered("shift", i), {t0}, {}, {t1}, true), kName);
    GK_CHECK(CallModule(Numbered("rb", i), {t1}, {t2}, {t0}, true), kName);
  }
  GK_CHECK(CallModule("exit", {t0}, {}, {t1}, true), kName);
  GK_CHECK(CallModule("ps", {t1}, {}, outputs, true), kName);
  // Reads the picture that ps has just written, so it has to run last.
  GK_CHECK(CallModule("mask", {outputs[0]}, {}, {outputs[1]}, true), kName);
  return 0;
}

}  // namespace sr
