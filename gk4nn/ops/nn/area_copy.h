// Copies of an area of one surface into another, measured in values and rows. The rest of the output stays.
#pragma once

#include "gk4nn/ops/nn/tensor.h"

namespace gk::nn {

// Describes a copy of exactly width x height values from (src_x, src_y) to (dst_x, dst_y). The
// layer Replace binds these numbers to its kernel, whereas SurfaceCopy below binds only the two
// positions and lets its thread space give the size.
struct ReplaceParameter {
  ModuleContext ctx;
  int width = 0;
  int height = 0;
  int channels = 1;  // of the output tensor
  int src_x = 0;
  int src_y = 0;
  int dst_x = 0;
  int dst_y = 0;
  // aux0 and aux1 are bound to the kernel, which ignores them.
  int aux0 = 0;
  int aux1 = 0;
  int prec = kSinglePrecision;
};

// The area grows to whole blocks.
struct SurfaceCopyParameter {
  ModuleContext ctx;
  int width = 0;
  int height = 0;
  int src_x = 0;
  int src_y = 0;
  int dst_x = 0;
  int dst_y = 0;
  int prec = kSinglePrecision;
};

namespace layer {

struct Replace : OpLayer<Replace, ReplaceParameter> {
  static constexpr auto kKernel = "ReplaceSpecificAreaOfOutput";
  int OutputPitch() const override { return ChannelPitch(p_.channels); }
  // Does not limit what is written, as the kernel goes by the bound width and height.
  ThreadSpace Threads() const override { return CoveringBlocks(p_.width, p_.height, p_.prec); }
  int Call(const Surfaces&, const Surfaces&) override {
    return Bind(In{0}, Out{0}, p_.width, p_.height, p_.src_x, p_.src_y, p_.dst_x, p_.dst_y, p_.aux0, p_.aux1);
  }
};

// Unlike Replace it has no channel count, and its output pitch is fixed at 1.
struct SurfaceCopy : OpLayer<SurfaceCopy, SurfaceCopyParameter> {
  static constexpr auto kKernel = "CopySurface";
  int OutputPitch() const override { return 1; }
  // The only way width and height reach the kernel; a wrong thread space here would change the
  // copied area.
  ThreadSpace Threads() const override { return CoveringBlocks(p_.width, p_.height, p_.prec); }
  int Call(const Surfaces&, const Surfaces&) override {
    return Bind(In{0}, Out{0}, p_.src_x, p_.src_y, p_.dst_x, p_.dst_y);
  }
};

}  // namespace layer

namespace module {

struct Replace : OpModule<Replace, layer::Replace> {
  using OpModule::OpModule;
  static constexpr auto kName = "Replace";
  static constexpr LayerMessages kMessages{"fail to reset layer Replace", "fail to insert layer Replace",
                                           "Fail to create replace thread space"};
};

struct SurfaceCopy : OpModule<SurfaceCopy, layer::SurfaceCopy> {
  using OpModule::OpModule;
  static constexpr auto kName = "SurfaceCopy";
  static constexpr LayerMessages kMessages{"Failed to reset layer SurfaceCopy",
                                           "Fail to insert layer SurfaceCopy"};
};

}  // namespace module
}  // namespace gk::nn
