// The watermark banner.
#include "packages/banner/zolt_banner.h"

#include <cmath>

#include "gk4nn/core/status.h"

namespace {

constexpr int kImageWidth = 1280;
constexpr int kImageHeight = 35;

}  // namespace

namespace internal {
class Banner {};
}  // namespace internal

int ZoltBanner::Height(uint32_t frameWidth) {
  return static_cast<int>(std::round(static_cast<float>(frameWidth) / kImageWidth * kImageHeight));
}

int ZoltBanner::Top(uint32_t frameHeight, int bannerHeight, uint32_t placement) {
  const int room = static_cast<int>(frameHeight) - bannerHeight;
  switch (placement) {
    case 1:
      return 0;
    case 2:
      return room & ~1;
    default:
      return (room / 2) & ~1;
  }
}

ZoltBanner::ZoltBanner(GkDevice* device, GkProgram* /*cvProgram*/, uint32_t /*width*/, uint32_t /*height*/,
                       uint32_t /*placement*/)
    : device_(device) {}

ZoltBanner::~ZoltBanner() = default;

int ZoltBanner::DrawBanner(const gk::Surface& /*frame*/) { return model_ ? 0 : GK_NOT_BUILT; }
