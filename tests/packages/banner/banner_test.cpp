// The watermark banner, drawn into frames through the loaded runtime.
#include <gmock/gmock.h>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/owners.h"
#include "gk4nn/ops/cv/program.h"
#include "packages/banner/zolt_banner.h"

namespace {

TEST(Banner, SizeAndPlace) {
  const struct {
    uint32_t width;
    int height;
  } heights[] = {{320, 9}, {640, 18}, {1280, 35}, {1920, 53}, {3840, 105}};
  for (const auto& c : heights) EXPECT_EQ(ZoltBanner::Height(c.width), c.height) << c.width;
  EXPECT_EQ(ZoltBanner::Top(1080, 53, 0), 512);
  EXPECT_EQ(ZoltBanner::Top(1080, 53, 2), 1026);
  EXPECT_EQ(ZoltBanner::Top(720, 35, 1), 0);
  EXPECT_EQ(ZoltBanner::Top(1080, 53, 7), 512);
}

// A grey NV12 frame with the banner drawn at a placement: its luma and chroma bytes.
struct Drawn {
  int width, height;
  std::vector<uint8_t> bytes;

  uint8_t Y(int x, int y) const { return bytes[size_t(y) * width + x]; }
  // Rows in which any byte differs from the grey.
  std::pair<int, int> ChangedRows() const {
    int first = -1, last = -1;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (Y(x, y) != 128) {
          if (first < 0) first = y;
          last = y;
          break;
        }
      }
    }
    return {first, last};
  }
};

Drawn Draw(int width, int height, uint32_t placement) {
  const gk::OwnedDevice device = gk::MakeDevice();
  gk::OwnedProgram vision;
  EXPECT_EQ(gk::LoadProgram(device.get(), gk::vis::Program(), vision), 0);
  const gk::OwnedSurface frame(device.get(), width, height, gk::Format::kNv12);
  Drawn drawn{width, height, std::vector<uint8_t>(size_t(width) * height * 3 / 2, 128)};
  EXPECT_EQ(gk::WriteSurface(frame, drawn.bytes.data(), drawn.bytes.size()), 0);
  ZoltBanner banner(device.get(), vision.get(), width, height, placement);
  EXPECT_EQ(banner.DrawBanner(frame), 0);
  EXPECT_EQ(gk::ReadSurface(frame, drawn.bytes.data(), drawn.bytes.size()), 0);
  return drawn;
}

TEST(Banner, CoversItsRowsOnly) {
  const struct {
    int width, height;
    uint32_t placement;
    int first, last;
  } cases[] = {
      {1280, 720, 1, 0, 34},   {1920, 1080, 0, 512, 564}, {1920, 1080, 2, 1026, 1078},
      {320, 240, 0, 114, 122}, {3840, 2160, 1, 0, 104},  // higher than the 64 rows it once had
  };
  for (const auto& c : cases) {
    const Drawn drawn = Draw(c.width, c.height, c.placement);
    EXPECT_EQ(drawn.ChangedRows(), std::make_pair(c.first, c.last)) << c.width << "x" << c.height;
  }
}

TEST(Banner, KeepsItsColours) {
  // The image has a red mark at its left end and a blue one at its right, 18 pixels in, on a dark band.
  const Drawn drawn = Draw(1280, 720, 1);
  const int middle = 17;
  EXPECT_GT(drawn.bytes[size_t(1280) * 720 + (middle / 2) * 1280 + 18 / 2 * 2 + 1],
            200);                                                                        // V of the red mark
  EXPECT_LT(drawn.bytes[size_t(1280) * 720 + (middle / 2) * 1280 + 18 / 2 * 2], 110);    // its U
  EXPECT_GT(drawn.bytes[size_t(1280) * 720 + (middle / 2) * 1280 + 1262 / 2 * 2], 190);  // U of the blue mark
  EXPECT_LT(drawn.Y(300, 5), 100);                                                       // the band darkens
  EXPECT_GT(drawn.Y(300, 5), 40);  // but lets the frame through
}

TEST(Banner, WithoutADeviceDrawsNothing) {
  ZoltBanner banner(nullptr, nullptr, 640, 480, 0);
  EXPECT_EQ(banner.DrawBanner({}), GK_NOT_BUILT);
}

}  // namespace
