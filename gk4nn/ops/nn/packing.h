// The ways between images and tensors.
#pragma once

#include "gk4nn/ops/nn/tensor.h"

namespace gk::nn {

// Channel c of a four-channel tensor = component order[c] of an 8-bit image * scale[c] + bias[c].
struct Flatten2DParameter {
  ModuleContext ctx;
  int width = 0;
  int height = 0;
  int dst_x = 0;  // where pixel (0, 0) goes in each plane
  int dst_y = 0;
  std::array<float, 4> scale{};
  std::array<float, 4> bias{};
  std::array<int, 4> order{0, 1, 2, 3};
  int prec = kSinglePrecision;
};

// Copies one plane out of a tensor.
struct Pack2DParameter {
  ModuleContext ctx;
  int width = 0;
  int height = 0;
  int channel = 0;
  int in_pitch = 0;
  int prec = kSinglePrecision;
};

// From a flattened image and three planes back to pixels. For the three colour components,
//   pixel[c] = (mix[0] * channel c of input 0 + mix[1] * input c + 1 + mix[2]) * scale[c] + bias[c];
// the fourth is channel 3 * mix[0] * scale[3] + bias[3].
struct MixedAddPackParameter {
  // The two entries of `aux` that mean something: the first row in input 0, and in the output.
  static constexpr size_t kSourceRow = 2;
  static constexpr size_t kDestinationRow = 6;

  ModuleContext ctx;
  int width = 0;
  int height = 0;
  int channels = 4;
  std::array<float, 3> mix{};
  int prec = kSinglePrecision;
  std::array<float, 4> bias{};
  std::array<float, 4> scale{};
  std::array<int, 9> aux{};
};

namespace layer {

struct Flatten2D : OpLayer<Flatten2D, Flatten2DParameter> {
  static constexpr auto kKernel = "FlattenOnSurface";
  int OutputPitch() const override { return 4; }
  int Check(const Flatten2DParameter& p) const override;
  ThreadSpace Threads() const override { return CoveringBlocks(p_.width, p_.height, kSinglePrecision); }
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;
};

struct Pack2D : OpLayer<Pack2D, Pack2DParameter> {
  static constexpr auto kKernel = "PackedFromSurface";
  int OutputPitch() const override { return 1; }
  int Check(const Pack2DParameter& p) const override {
    return RequirePositive(p.width, p.height, p.in_pitch, p.channel + 1);
  }
  ThreadSpace Threads() const override { return WholeBlocks(p_.width, p_.height, p_.prec); }
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;
};

struct MixedAddPack : OpLayer<MixedAddPack, MixedAddPackParameter> {
  static constexpr auto kKernel = "MixedAddPackedFromSurface";
  int OutputPitch() const override { return ChannelPitch(p_.channels, 3); }
  ThreadSpace Threads() const override { return CoveringBlocks(p_.width, p_.height, p_.prec); }
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;
};

}  // namespace layer

namespace module {

struct Flatten2D : OpModule<Flatten2D, layer::Flatten2D> {
  using OpModule::OpModule;
  static constexpr auto kName = "Flatten2D";
  static constexpr LayerMessages kMessages{"Failed to reset layer Flatten", "Fail to insert layer Flatten"};
};

struct Pack2D : OpModule<Pack2D, layer::Pack2D> {
  using OpModule::OpModule;
  static constexpr auto kName = "Pack2D";
  static constexpr LayerMessages kMessages{"Failed to reset layer Pack2D", "Fail to insert layer Pack2D"};
};

struct MixedAddPack : OpModule<MixedAddPack, layer::MixedAddPack> {
  using OpModule::OpModule;
  static constexpr auto kName = "MixedAddPack";
  static constexpr LayerMessages kMessages{"fail to reset layer MixedAddPack",
                                           "fail to insert layer MixedAddPack",
                                           "Fail to create MixedAddPack thread space"};
};

}  // namespace module
}  // namespace gk::nn
