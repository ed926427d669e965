/*
 * Checks the remap and flip modules pixel by pixel against results worked out here in plain loops.
 * Both tests take a random image, start the expected image from a download of the blank output,
 * overwrite the region that the module should fill, run the module and compare. Starting from the
 * blank makes a write outside the region show up as a difference.
 */
#include "gk4nn/ops/cv/remap.h"

#include <cmath>

#include "tests/gk4nn/ops/cv/image_test.h"

namespace gk::test {
namespace {

// Pixel centres lie at halves and reads past the edge repeat it. Linear at x = 2.0 gives left =
// floor(1.5) = 1 and a = 0.5, an even mix of columns 1 and 2; at the centre x = 2.5, a is 0 and
// column 2 comes back unchanged. The floor matters left of the image, where a bare cast would turn
// -0.5 into 0.
float Sample(const ImagePlane& plane, double x, double y, int c, bool linear) {
  if (!linear) return plane.Clamped(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), c);
  const double left = std::floor(x - 0.5), top = std::floor(y - 0.5), a = x - 0.5 - left, b = y - 0.5 - top;
  const int i = static_cast<int>(left), j = static_cast<int>(top);
  return static_cast<float>((plane.Clamped(i, j, c) * (1 - a) + plane.Clamped(i + 1, j, c) * a) * (1 - b) +
                            (plane.Clamped(i, j + 1, c) * (1 - a) + plane.Clamped(i + 1, j + 1, c) * a) * b);
}

class RemapTest : public ImageTest {};

// Output pixel (i, j) reads the image at (x + i, y + j) moved back by the scaled maps at (i, j).
TEST_F(RemapTest, MovesEachPixelByItsMaps) {
  for (const int type : {vis::kBgra, vis::kFloatPlane, vis::kNv12}) {
    for (const int interpolator : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", interpolator " << interpolator);
      const vis::RemapParameter p{.ctx = ctx_,
                                  .x = 3,
                                  .y = 2,
                                  .width = 29,
                                  .height = 13,
                                  .scale_x = -1.5f,
                                  .scale_y = 0.75f,
                                  .interpolator = interpolator,
                                  .channel_type = type};
      const Image image = Image::Random(type, 40, 20);
      Image maps[2] = {Image::Random(vis::kFloatPlane, 29, 13), Image::Random(vis::kFloatPlane, 29, 13)};
      for (Image& map : maps) {
        // Turns [0, 1] into -3 to 3 pixels. With the scales, reads can reach x = 3 - 4.5 = -1.5,
        // so clamping at the left edge is covered too.
        for (float& value : map.planes[0].values) value = (value - 0.5f) * 6;
        map.planes[0].values[5] = NAN;  // moves nothing
      }
      const auto displacement = [&](int k, int u, int v) {
        const float value = maps[k].planes[0].Clamped(u, v);
        return std::isnan(value) ? 0 : value;
      };
      const Surface in = UploadImage(image), mx = UploadImage(maps[0]), my = UploadImage(maps[1]);
      ForEachInstructionSet([&] {
        // A fresh surface for each run, so that one run's output cannot pass for the next one's.
        const Surface out = BlankImage(type, 32, 16);
        Image expected = DownloadImage(out, type);
        for (size_t k = 0; k < image.planes.size(); ++k) {
          const int shift = k == 0 ? 0 : 1;
          ImagePlane& to = expected.planes[k];
          for (int j = 0; j < std::min(to.height, (p.height + shift) >> shift); ++j) {
            for (int i = 0; i < std::min(to.width, (p.width + shift) >> shift); ++i) {
              const int u = i << shift, v = j << shift;
              // Chroma takes the map value at its block's first pixel and halves the whole
              // position, displacement included. Without displacement, chroma column 0 sits at (3
              // + 0) / 2 + 0.5 = 2.0, halfway between samples 1 and 2 for linear reads.
              const double x = (p.x + u + p.scale_x * displacement(0, u, v)) / (1 << shift) + 0.5;
              const double y = (p.y + v + p.scale_y * displacement(1, u, v)) / (1 << shift) + 0.5;
              for (int c = 0; c < to.channels; ++c) {
                const float value = Sample(image.planes[k], x, y, c, interpolator != 0);
                to.at(i, j, c) =
                    type == vis::kFloatPlane ? value : std::clamp(std::round(value), 0.0f, 255.0f);
              }
            }
          }
        }
        vis::module::Remap remap(p);
        ASSERT_EQ(RunModule(remap, {in, mx, my}, {out}), 0);
        EXPECT_TRUE(Near(DownloadImage(out, type), expected, type == vis::kFloatPlane ? 1e-4f : 1));
      });
    }
  }
  // Neither 9 nor 3 divides by two, so two threads each way means that the thread counts round up.
  vis::module::Remap small({.ctx = ctx_, .width = 9, .height = 3});
  EXPECT_EQ(small.GetLayers()[0]->Threads(), (ThreadSpace{2, 2}));
}

TEST_F(RemapTest, MirrorsTheRegion) {
  for (const int type : {vis::kBgra, vis::kFloatPlane, vis::kNv12}) {
    // The low byte alone picks the direction: 0x100 is not zero, yet it must flip vertically as 0
    // does.
    for (const uint32_t horizontal : {1u, 0u, 0x100u}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", horizontal " << horizontal);
      const vis::FlipParameter p{.ctx = ctx_,
                                 .x = 4,
                                 .y = 2,
                                 .width = 20,
                                 .height = 11,
                                 .channel_type = type,
                                 .horizontal = horizontal};
      const Image image = Image::Random(type, 30, 16);
      vis::module::Flip flip(p);
      EXPECT_THAT(flip.GetLayers()[0]->GetName(),
                  testing::HasSubstr(horizontal & 0xff ? "flip_h" : "flip_v"));
      const Surface in = UploadImage(image), out = BlankImage(type, 24, 12);
      Image expected = DownloadImage(out, type);
      for (size_t k = 0; k < image.planes.size(); ++k) {
        // An odd start can make chroma span one more row: 12 rows from y = 3 touch chroma rows 1
        // to 7, and (12 + 1 + 1) >> 1 = 7.
        const int shift = k == 0 ? 0 : 1, w = (p.width + shift) >> shift,
                  h = (p.height + (p.y & shift) + shift) >> shift;
        for (int j = 0; j < std::min(h, expected.planes[k].height); ++j) {
          for (int i = 0; i < std::min(w, expected.planes[k].width); ++i) {
            for (int c = 0; c < expected.planes[k].channels; ++c) {
              expected.planes[k].at(i, j, c) =
                  image.planes[k].Clamped((p.x >> shift) + (horizontal & 0xff ? w - 1 - i : i),
                                          (p.y >> shift) + (horizontal & 0xff ? j : h - 1 - j), c);
            }
          }
        }
      }
      ASSERT_EQ(RunModule(flip, {in}, {out}), 0);
      EXPECT_TRUE(Near(DownloadImage(out, type), expected, 0));
      // In place, the region at the origin mirrors onto itself.
      const Surface same = UploadImage(image);
      vis::FlipParameter at_origin = p;
      at_origin.x = at_origin.y = 0;
      vis::module::Flip twice(at_origin);
      ASSERT_EQ(RunModule(twice, {same}, {same}), 0);
      // The second flip must restore the image. Had a pixel been overwritten before its mirror
      // partner read it, both would hold one value and the other would be lost.
      ASSERT_EQ(RunModule(twice, {same}, {same}), 0);
      EXPECT_TRUE(Near(DownloadImage(same, type), image, 0));
    }
  }
}

}  // namespace
}  // namespace gk::test
