// Moves channels into space: pixel (x * s + dx, y * s + dy) of channel c comes from channel c*s*s + dy*s +
// dx.
#pragma once

#include "gk4nn/ops/nn/tensor.h"

namespace gk::nn {

// The batch is not passed to the kernel as an argument. It goes into the thread space, and the
// kernel works it out again from there.
struct DepthSpaceParameter {
  ModuleContext ctx;
  int batch = 1;
  int width = 0;  // of the input, as are the channels
  int height = 0;
  int channels = 0;
  int in_pitch = 0;
  int scale = 2;
  int prec = kSinglePrecision;
};

namespace layer {

// Both kernels take scales 2 and 3, so kLargestScale is what sets the two layers apart:
// DepthToSpace stops at 2, PixelShuffle goes up to 3.
template <class Self, int kLargestScale>
struct DepthSpace : OpLayer<Self, DepthSpaceParameter> {
  using OpLayer<Self, DepthSpaceParameter>::p_;

  // Dividing twice rounds down just as one division by scale * scale does: 18 channels at scale 3
  // give 6, then 2. Channels left over have no place in the output.
  int OutChannels() const { return p_.channels / p_.scale / p_.scale; }
  int OutputPitch() const override { return ChannelPitch(OutChannels()); }
  int Check(const DepthSpaceParameter& p) const override {
    // The scale has to pass as positive before the next line divides by it.
    GK_RETURN_IF_FAILED(RequirePositive(p.batch, p.width, p.height, p.in_pitch, p.scale));
    // Fails with fewer than scale * scale channels: 3 channels at scale 2 give 3 / 2 / 2 = 0.
    return RequirePositive(p.channels / p.scale / p.scale);
  }
  int Build() override { return p_.scale < 2 || p_.scale > kLargestScale ? GK_KERNEL_UNIMPLEMENTED : 0; }
  ThreadSpace Threads() const override {
    // Mixes the output's channels and pitch with the input's width and height. The kernel builds
    // the same layout to get the batch back from the launch, so the two must change together.
    return TensorLayout{OutChannels(), OutputPitch(), p_.width, p_.height}.PlaneBlocks(p_.batch,
                                                                                       BlockColumns(p_.prec));
  }
  int Call(const Surfaces&, const Surfaces&) override {
    return this->Bind(In{0}, Out{0}, p_.width, p_.height, p_.channels, p_.scale, p_.in_pitch, OutputPitch());
  }
};

struct DepthToSpace : DepthSpace<DepthToSpace, 2> {
  static constexpr auto kKernel = "DepthToSpace";
};

struct PixelShuffle : DepthSpace<PixelShuffle, 3> {
  static constexpr auto kKernel = "PixelShuffle";
};

}  // namespace layer

namespace module {

struct DepthToSpace : OpModule<DepthToSpace, layer::DepthToSpace> {
  using OpModule::OpModule;
  static constexpr auto kName = "DepthToSpace";
  static constexpr LayerMessages kMessages{"Fail to reset layer DepthToSpace",
                                           "Fail to insert layer DepthToSpace"};
};

struct PixelShuffle : OpModule<PixelShuffle, layer::PixelShuffle> {
  using OpModule::OpModule;
  static constexpr auto kName = "PixelShuffle";
  static constexpr LayerMessages kMessages{"Fail to reset layer PixelShuffle",
                                           "Fail to insert layer PixelShuffle"};
};

}  // namespace module
}  // namespace gk::nn
