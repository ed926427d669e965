/*
 * Checks the stitch module, which lays a patch over part of an NV12 frame, and a small dummy
 * module. The image tests work out the expected frame in plain loops or at chosen pixels, then run
 * the module on an uploaded copy of the frame, because whatever lies outside the region has to
 * survive. Patches are either NV12, copied exactly, or BGRA, laid over by alpha. The remaining
 * tests look at build limits, thread counts and how layers behave on a reset.
 */
#include "gk4nn/ops/cv/stitch.h"

#include <cmath>

#include "tests/gk4nn/ops/cv/image_test.h"

namespace gk::test {
namespace {

class StitchTest : public ImageTest {};

// The patch's pixels land at the destination; each chroma sample whose block meets the region takes the
// source's chroma under the block's first pixel inside the region.
TEST_F(StitchTest, PlacesNv12PatchesAtOddPlacesAndSizes) {
  struct Case {
    int width, height, src_x, src_y, dst_x, dst_y;
  };
  // The first case has an odd place and size. The second is even throughout but starts inside the
  // patch. The third would end at (39, 25) and is cut off by the 36x22 frame.
  for (const Case& c : {Case{21, 13, 0, 0, 7, 5}, Case{16, 8, 2, 4, 8, 2}, Case{9, 11, 3, 0, 30, 14}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to (" << c.dst_x << ", " << c.dst_y
                                    << ")");
    const Image patch = Image::Random(vis::kNv12, 24, 16), frame = Image::Random(vis::kNv12, 36, 22);
    Image expected = frame;
    const auto inside = [](int value, int start, int size) {
      return std::clamp(value, start, start + size - 1);
    };
    for (int y = c.dst_y; y < std::min(c.dst_y + c.height, 22); ++y) {
      for (int x = c.dst_x; x < std::min(c.dst_x + c.width, 36); ++x) {
        expected.planes[0].at(x, y) = patch.planes[0].Clamped(x - c.dst_x + c.src_x, y - c.dst_y + c.src_y);
        const int bx = x >> 1, by = y >> 1;
        // For dst_x = 7, chroma column 3 covers pixels 6 and 7. Pixel 6 is outside the region, so
        // the clamp moves to 7 and sx becomes 0. Column 4 starts at pixel 8, giving sx = 1, and 1
        // >> 1 is chroma column 0 again.
        const int sx = inside(2 * bx, c.dst_x, c.width) - c.dst_x + c.src_x;
        const int sy = inside(2 * by, c.dst_y, c.height) - c.dst_y + c.src_y;
        // Runs for each luma pixel of a block, but sx and sy depend on the block alone, so
        // repeated writes store the same value.
        for (int k = 0; k < 2; ++k)
          expected.planes[1].at(bx, by, k) = patch.planes[1].Clamped(sx >> 1, sy >> 1, k);
      }
    }
    const Surface out = UploadImage(frame);
    vis::module::Stitch stitch({.ctx = ctx_,
                                .width = c.width,
                                .height = c.height,
                                .src_x = c.src_x,
                                .src_y = c.src_y,
                                .dst_x = c.dst_x,
                                .dst_y = c.dst_y});
    ASSERT_EQ(RunModule(stitch, {UploadImage(patch)}, {out}), 0);
    EXPECT_TRUE(Near(DownloadImage(out, vis::kNv12), expected, 0));
  }
}

TEST_F(StitchTest, LaysColourOverNv12ByItsAlpha) {
  Image banner(vis::kBgra, 8, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const float colour[] = {255, 255, 255, x < 4 ? 255.0f : 0.0f};  // white, opaque on the left half
      for (int c = 0; c < 4; ++c) banner.planes[0].at(x, y, c) = colour[c];
    }
  }
  const Image frame = Image::Random(vis::kNv12, 16, 16);
  const Surface out = UploadImage(frame);
  vis::module::Stitch stitch(
      {.ctx = ctx_, .width = 8, .height = 8, .dst_x = 4, .dst_y = 6, .src_channel_type = vis::kBgra});
  ASSERT_EQ(RunModule(stitch, {UploadImage(banner)}, {out}), 0);
  const Image result = DownloadImage(out, vis::kNv12);
  // Opaque white becomes luma 235 with neutral chroma 128. These two pixels are opposite corners
  // of the opaque half, which covers x = 4 to 7 and y = 6 to 13.
  EXPECT_EQ(result.planes[0].at(4, 6), 235);
  EXPECT_EQ(result.planes[0].at(7, 13), 235);
  // The first transparent column, inside the region but with alpha 0; the next check is the column
  // just left of the region.
  EXPECT_EQ(result.planes[0].at(8, 6), frame.planes[0].at(8, 6));
  EXPECT_EQ(result.planes[0].at(3, 6), frame.planes[0].at(3, 6));
  EXPECT_EQ(result.planes[1].at(2, 3, 0), 128);
  EXPECT_EQ(result.planes[1].at(4, 3, 0), frame.planes[1].at(4, 3, 0));
}

// Opaque white over the frame wherever the region meets it, in luma and in chroma, and nothing beyond: a
// region over an edge changes no other row and nothing outside the surface.
TEST_F(StitchTest, LaysColourOnlyWhereTheRegionMeetsTheFrame) {
  Image banner(vis::kBgra, 8, 8);
  for (float& value : banner.planes[0].values) value = 255;
  const Image frame = Image::Random(vis::kNv12, 16, 16);
  // The first five places hang over an edge or a corner, some at odd positions. The last two miss
  // the frame entirely: the loops below do not run and the frame must come back unchanged.
  const struct { int x, y; } kPlaces[] = {{12, 4}, {11, 9}, {-4, -3}, {13, -5}, {-5, 12}, {16, 0}, {0, 16}};
  for (const auto [dst_x, dst_y] : kPlaces) {
    SCOPED_TRACE(testing::Message() << "at (" << dst_x << ", " << dst_y << ")");
    Image expected = frame;
    for (int y = std::max(dst_y, 0); y < std::min(dst_y + 8, 16); ++y) {
      for (int x = std::max(dst_x, 0); x < std::min(dst_x + 8, 16); ++x) {
        expected.planes[0].at(x, y) = 235;
        // A block that the region covers only in part still turns fully neutral: at dst_x = 11,
        // chroma column 5 is set although pixel 10 lies outside.
        for (int k = 0; k < 2; ++k) expected.planes[1].at(x >> 1, y >> 1, k) = 128;
      }
    }
    const Surface out = UploadImage(frame);
    vis::module::Stitch stitch({.ctx = ctx_,
                                .width = 8,
                                .height = 8,
                                .dst_x = dst_x,
                                .dst_y = dst_y,
                                .src_channel_type = vis::kBgra});
    ASSERT_EQ(RunModule(stitch, {UploadImage(banner)}, {out}), 0);
    EXPECT_TRUE(Near(DownloadImage(out, vis::kNv12), expected, 0));
  }
}

TEST_F(StitchTest, WantsEightPixelsAtTheFirstBuildOnly) {
  EXPECT_TRUE(vis::module::Stitch({.ctx = ctx_, .width = 8, .height = 8}).IsBuilt());
  EXPECT_FALSE(vis::module::Stitch({.ctx = ctx_, .width = 7, .height = 8}).IsBuilt());
  vis::module::Stitch stitch({.ctx = ctx_, .width = 100, .height = 50});
  // Threads cover 8x8 pixels and partial ones count: 100 / 8 = 12.5 gives 13 and 50 / 8 = 6.25
  // gives 7.
  EXPECT_EQ(stitch.GetLayers()[0]->Threads(), (ThreadSpace{13, 7}));
  // Four rows are fewer than eight, yet a module that is already built must accept them.
  EXPECT_EQ(stitch.Reset(vis::StitchParameter{.ctx = ctx_, .width = 100, .height = 4}), 0);
}

TEST_F(StitchTest, DummyAddsALayerAtEveryBuild) {
  vis::module::Dummy dummy({.ctx = ctx_, .thread_width = 3, .thread_height = 2});
  ASSERT_TRUE(dummy.IsBuilt());
  EXPECT_EQ(dummy.GetLayers()[0]->Threads(), (ThreadSpace{3, 2}));
  ASSERT_EQ(dummy.Reset(vis::DummyParameter{.ctx = ctx_, .thread_width = 1, .thread_height = 1}), 0);
  // The reset keeps the first layer and appends another, unlike modules that reuse or replace
  // theirs.
  EXPECT_EQ(dummy.GetLayers().size(), 2u);
  const Surface surface = BlankImage(vis::kBgra, 8, 8);
  EXPECT_EQ(RunModule(dummy, {surface}, {surface}), 0);
}

}  // namespace
}  // namespace gk::test
