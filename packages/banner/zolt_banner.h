// The watermark banner: a strip of an embedded image, scaled to the frame's width and drawn across it.
#pragma once

#include <memory>
#include <vector>

#include "gk4nn/core/model.h"
#include "gk4nn/core/owners.h"

namespace internal {

struct BannerParameter {
  gk::ModuleContext ctx;
  uint32_t frameWidth = 0;
  uint32_t frameHeight = 0;
  uint32_t bannerWidth = 0;
  uint32_t bannerHeight = 0;
  uint32_t placement = 0;
};

// Scales the image into a work surface ("resize"), then lays that over the frame by its alpha ("stitch"),
// with the vision operators.
class Banner : public gk::ModelOf<BannerParameter> {
 public:
  explicit Banner(const BannerParameter& p) { Construct("Banner", p); }

 private:
  int Build(const BannerParameter& p) override;
  // {image, optionally the frame to copy first}, {work surface}, {frame}.
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  BannerParameter p_;
};

}  // namespace internal

class ZoltBanner {
 public:
  // Placement 1 puts it at the top, 2 at the bottom, anything else in the middle.
  ZoltBanner(GkDevice* device, GkProgram* cvProgram, uint32_t width, uint32_t height, uint32_t placement);
  ZoltBanner(const ZoltBanner&) = delete;
  ZoltBanner& operator=(const ZoltBanner&) = delete;

  // Draws into the NV12 frame in place; GK_NOT_BUILT when construction failed. With `under`, the frame
  // first becomes a copy of it, on the device, whatever the two surfaces' kinds.
  int DrawBanner(const gk::Surface& frame, const gk::Surface& under = {});

  // The banner's rows for a frame width, and its first row for a placement.
  static int Height(uint32_t frameWidth);
  static int Top(uint32_t frameHeight, int bannerHeight, uint32_t placement);

 private:
  GkDevice* device_;
  gk::OwnedSurface image_;
  gk::Surfaces work_;
  std::vector<gk::OwnedSurface> owned_;
  std::shared_ptr<internal::Banner> model_;
};
