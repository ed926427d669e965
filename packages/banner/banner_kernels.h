// The banner's kernels: scaling its image, and blending it into an NV12 frame.
#pragma once

#include "gk4nn/core/module.h"
#include "gk4nn/core/op_layer.h"

namespace gkrt {
class KernelTable;
}

namespace internal {

// The kernels of the banner's own program.
const gkrt::KernelTable& BannerProgram();

struct BannerResizeParameter {
  gk::ModuleContext ctx;
  int width = 0;  // of the scaled image, at the work surface's origin
  int height = 0;
};

struct BannerStitchParameter {
  gk::ModuleContext ctx;
  int width = 0;  // of the scaled image
  int height = 0;
  int top = 0;  // the frame's row for the image's first; even
};

namespace layer {

// Bilinear, with half-pixel centres, of a B, G, R, A image.
struct BannerResize : gk::OpLayer<BannerResize, BannerResizeParameter> {
  static constexpr auto kKernel = "banner_resize";
  int Check(const BannerResizeParameter& p) const override {
    return p.width > 0 && p.height > 0 ? 0 : GK_INVALID_ARGUMENTS;
  }
  int Call(const gk::Surfaces&, const gk::Surfaces&) override {
    return Bind(gk::In{0}, gk::Out{0}, p_.width, p_.height);
  }
};

// Blends a B, G, R, A image over an NV12 frame by its alpha, in BT.601 limited range.
struct BannerStitch : gk::OpLayer<BannerStitch, BannerStitchParameter> {
  static constexpr auto kKernel = "banner_stitch";
  int Check(const BannerStitchParameter& p) const override {
    return p.width > 0 && p.height > 0 ? 0 : GK_INVALID_ARGUMENTS;
  }
  int Call(const gk::Surfaces&, const gk::Surfaces&) override {
    return Bind(gk::In{0}, gk::Out{0}, p_.width, p_.height, p_.top);
  }
};

}  // namespace layer

struct BannerResize : gk::OpModule<BannerResize, layer::BannerResize> {
  using OpModule::OpModule;
  static constexpr auto kName = "BannerResize";
  static constexpr gk::LayerMessages kMessages{"Failed to reset layer banner_resize",
                                               "Failed to insert layer banner_resize"};
};

struct BannerStitch : gk::OpModule<BannerStitch, layer::BannerStitch> {
  using OpModule::OpModule;
  static constexpr auto kName = "BannerStitch";
  static constexpr gk::LayerMessages kMessages{"Failed to reset layer banner_stitch",
                                               "Failed to insert layer banner_stitch"};
};

}  // namespace internal
