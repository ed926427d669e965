// The watermark banner: a strip of an embedded image, scaled to the frame's width and drawn across it.
#pragma once

#include <memory>

#include "gk4nn/core/model.h"
#include "gk4nn/core/owners.h"

namespace internal {
class Banner;
}

class ZoltBanner {
 public:
  // Placement 1 puts it at the top, 2 at the bottom, anything else in the middle.
  ZoltBanner(GkDevice* device, GkProgram* cvProgram, uint32_t width, uint32_t height, uint32_t placement);
  ~ZoltBanner();
  ZoltBanner(const ZoltBanner&) = delete;
  ZoltBanner& operator=(const ZoltBanner&) = delete;

  // Draws into the NV12 frame in place; GK_NOT_BUILT when construction failed.
  int DrawBanner(const gk::Surface& frame);

  // The banner's rows for a frame width, and the first row for a placement.
  static int Height(uint32_t frameWidth);
  static int Top(uint32_t frameHeight, int bannerHeight, uint32_t placement);

 private:
  GkDevice* device_;
  GkQueue* queue_ = nullptr;
  gk::OwnedSurface image_;
  std::vector<gk::OwnedSurface> work_;
  std::shared_ptr<internal::Banner> model_;
};
