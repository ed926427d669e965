// Warps an image by two maps of displacements, or mirrors it; both read it through a sampler of their own.
#pragma once

#include "gk4nn/ops/cv/operator.h"

namespace gk::vis {

// Output pixel (i, j) takes the image at (x + i, y + j) displaced by scale_x x map_x(i, j) and
// scale_y x map_y(i, j) pixels: the maps are backward displacements, read from their origin like the output.
struct RemapParameter {
  ModuleContext ctx;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  float scale_x = 1;
  float scale_y = 1;
  int interpolator = 1;  // 0 the nearest pixel, any other value linear; fixed at the first build
  int channel_type = kBgra;
};

// The region at (x, y), mirrored, written at the output's origin.
struct FlipParameter {
  ModuleContext ctx;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int channel_type = kBgra;
  uint32_t horizontal = 1;  // left to right, else top to bottom; fixed at the first build
};

namespace layer {

class Remap : public SamplingLayer<Remap, RemapParameter> {
 public:
  static constexpr auto kKernel = "remap";
  ThreadSpace Threads() const override { return {CeilDiv(p_.width, 8), CeilDiv(p_.height, 2)}; }

 private:
  int Build() override { return MakeSampler(p_.interpolator != 0); }
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;
};

class Flip : public SamplingLayer<Flip, FlipParameter> {
 public:
  ThreadSpace Threads() const override { return {CeilDiv(p_.width, 8), CeilDiv(p_.height, 2)}; }

 private:
  std::string KernelName() const override { return (p_.horizontal & 0xff) ? "flip_h" : "flip_v"; }
  int Build() override { return MakeSampler(false); }
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;
};

}  // namespace layer

namespace module {

struct Remap : OpModule<Remap, layer::Remap> {
  using OpModule::OpModule;
  static constexpr auto kName = "Remap";
  static constexpr LayerMessages kMessages{"Failed to reset layer remap", "Fail to insert layer Remap"};
};

struct Flip : OpModule<Flip, layer::Flip> {
  using OpModule::OpModule;
  static constexpr auto kName = "Flip";
  static constexpr LayerMessages kMessages{"Failed to reset layer flip", "Fail to insert layer Flip"};
};

}  // namespace module
}  // namespace gk::vis
