/*
 * Checks the blending modules against expected images worked out pixel by pixel on the CPU. A test
 * makes random images, computes the result with plain loops, uploads the inputs, runs the module
 * and compares the downloaded output within a tolerance. Unit and Stored hold the rules for
 * weights and for storing results that the loops share. Smaller inputs are checked differently,
 * against the module's own result for inputs that were enlarged beforehand. The two MultiBlend
 * comparisons are repeated for the instruction sets that ForEachInstructionSet goes through.
 */
#include "gk4nn/ops/cv/blend.h"

#include <cmath>

#include "gk4nn/ops/cv/resample.h"

#include "tests/gk4nn/ops/cv/image_test.h"

namespace gk::test {
namespace {

// NaN is tested first because std::clamp compares, and comparisons with NaN are false, so it would
// come back unchanged. It counts as weight 0.
float Unit(float w) { return std::isnan(w) ? 0 : std::clamp(w, 0.0f, 1.0f); }
// Float planes keep the value as it is; the other types round it and limit it to 0 to 255, so
// 260.4 is stored as 255.
float Stored(int type, double value) {
  return type == vis::kFloatPlane ? static_cast<float>(value)
                                  : static_cast<float>(std::clamp(std::round(value), 0.0, 255.0));
}

// Weights that leave [0, 1] on both sides, and a NaN.
Image Weights(int width, int height) {
  Image weights = Image::Random(vis::kFloatPlane, width, height);
  for (size_t i = 0; i < weights.planes[0].values.size(); ++i) {
    float& w = weights.planes[0].values[i];
    // Indices 3, 20, 37 and so on become NaN. Elsewhere 0 maps to -0.2 and 1 to 1.2, so both
    // limits get exercised.
    w = i % 17 == 3 ? NAN : w * 1.4f - 0.2f;
  }
  return weights;
}

class BlendTest : public ImageTest {};

TEST_F(BlendTest, MixesByTheWeightMap) {
  for (const int type : {vis::kNv12, vis::kBgra, vis::kFloatPlane, vis::kBytePlane}) {
    for (const auto& size : {std::pair{40, 24}, {37, 23}, {4, 2}, {9, 1}, {1280, 720}}) {
      const int w = size.first, h = size.second;      // named, for the lambdas below to capture
      if (w == 1280 && type != vis::kNv12) continue;  // large enough to be shared among the cores
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << w << "x" << h);
      const Image a = Image::Random(type, w, h), b = Image::Random(type, w, h);
      const Image weights = Weights(w, h);
      // Copied for its plane shapes; the loops overwrite every value.
      Image expected = a;
      const ImagePlane& map = weights.planes[0];
      for (size_t k = 0; k < a.planes.size(); ++k) {
        const ImagePlane &x = a.planes[k], &y = b.planes[k];
        for (int j = 0; j < x.height; ++j) {
          for (int i = 0; i < x.width; ++i) {
            // Chroma takes the mean of the four map values it covers, each limited before the
            // mean: 1.2, -0.2, NaN and 1 count as 1, 0, 0 and 1 and give 0.5. Clamped serves odd
            // sizes: in a frame 37 wide, chroma column 18 asks for map columns 36 and 37, and the
            // second falls back to 36.
            const float weight =
                k == 0 ? Unit(map.at(i, j))
                       : (Unit(map.Clamped(2 * i, 2 * j)) + Unit(map.Clamped(2 * i + 1, 2 * j)) +
                          Unit(map.Clamped(2 * i, 2 * j + 1)) + Unit(map.Clamped(2 * i + 1, 2 * j + 1))) /
                             4;
            for (int c = 0; c < x.channels; ++c) {
              // Weight 1 gives input 0 and weight 0 gives input 1. With 200 and 100 and a weight
              // of 0.25 the result is 125.
              expected.planes[k].at(i, j, c) =
                  Stored(type, y.at(i, j, c) + weight * (x.at(i, j, c) - y.at(i, j, c)));
            }
          }
        }
      }
      const Surface in0 = UploadImage(a), in1 = UploadImage(b), map_surface = UploadImage(weights);
      ForEachInstructionSet([&] {
        // A fresh output for every instruction set, so that the result of one cannot pass for that
        // of the next.
        const Surface out = BlankImage(type, w, h);
        vis::module::MultiBlend blend({.ctx = ctx_, .width = w, .height = h, .channel_type = type});
        ASSERT_EQ(RunModule(blend, {in0, in1, map_surface}, {out}), 0);
        // Byte images may differ by one step of rounding, float planes by a small absolute error.
        EXPECT_TRUE(Near(DownloadImage(out, type), expected, type == vis::kFloatPlane ? 1e-5f : 1));
        // In place, into input 0.
        const Surface copy = UploadImage(a);
        // The run overwrites its first input, so it works on a new upload and leaves in0 intact
        // for the next instruction set.
        ASSERT_EQ(RunModule(blend, {copy, in1, map_surface}, {copy}), 0);
        EXPECT_TRUE(Near(DownloadImage(copy, type), expected, type == vis::kFloatPlane ? 1e-5f : 1));
      });
    }
  }
}

// What the blend makes of a smaller NV12 image behind, or of a smaller weight map, is what it makes of them
// resized to the frame.
TEST_F(BlendTest, EnlargesASmallerSecondImageOrWeightMapAsTheResizeWould) {
  // Frame, image behind and weight map sizes; a side equal to the frame's is left as it is.
  const struct {
    // Some rows shrink just one of the two inputs, the last shrinks both, and two shrink the map
    // along a single side: 37 x 5 under a height of 24, and 9 x 23 under a width of 41.
    int w, h, sw, sh, mw, mh;
  } cases[] = {{40, 24, 10, 6, 40, 24}, {37, 23, 12, 8, 37, 23},        {640, 360, 160, 90, 640, 360},
               {40, 24, 40, 24, 10, 6}, {37, 23, 37, 23, 11, 7},        {37, 24, 12, 8, 37, 5},
               {41, 23, 41, 23, 9, 23}, {1280, 720, 320, 180, 320, 180}};
  for (const auto& c : cases) {
    const int w = c.w, h = c.h;  // named, for the lambda below to capture
    SCOPED_TRACE(testing::Message() << w << "x" << h << " from " << c.sw << "x" << c.sh << ", weights "
                                    << c.mw << "x" << c.mh);
    const Surface in0 = UploadImage(Image::Random(vis::kNv12, w, h));
    const Surface small = UploadImage(Image::Random(vis::kNv12, c.sw, c.sh));
    const Surface small_map = UploadImage(Weights(c.mw, c.mh));
    const auto enlarged = [&](const Surface& image, int type, int sw, int sh) {
      const Surface large = BlankImage(type, w, h);
      vis::module::Resample resize({.ctx = ctx_,
                                    .src_width = sw,
                                    .src_height = sh,
                                    .dst_width = w,
                                    .dst_height = h,
                                    .interpolator = vis::ResampleParameter::kLinear,
                                    .channel_type = type});
      // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this lambda
      // returns a surface.
      EXPECT_EQ(RunModule(resize, {image}, {large}), 0);
      return large;
    };
    // The parameters name the frame size alone, so one module serves the full-size and the smaller
    // inputs, and the sizes of those must come from the surfaces.
    vis::module::MultiBlend blend({.ctx = ctx_, .width = w, .height = h});
    ForEachInstructionSet([&] {
      // Resized with the same instructions: with and without fused multiply-adds the last bits differ.
      const Surface large = enlarged(small, vis::kNv12, c.sw, c.sh);
      const Surface map = enlarged(small_map, vis::kFloatPlane, c.mw, c.mh);
      const Surface expected = BlankImage(vis::kNv12, w, h), out = BlankImage(vis::kNv12, w, h);
      ASSERT_EQ(RunModule(blend, {in0, large, map}, {expected}), 0);
      ASSERT_EQ(RunModule(blend, {in0, small, small_map}, {out}), 0);
      // Tolerance 0: enlarging inside the blend has to give the same bytes as resizing first.
      EXPECT_TRUE(Near(DownloadImage(out, vis::kNv12), DownloadImage(expected, vis::kNv12), 0));
    });
  }
}

TEST_F(BlendTest, ShowsTheWeightsInTestMode) {
  const Image weights = Weights(40, 20);
  const Surface frame = BlankImage(vis::kNv12, 40, 20), map = UploadImage(weights);
  vis::module::MultiBlend blend(
      {.ctx = ctx_, .width = 40, .height = 20, .test_width = 8, .test_height = 4, .test_mode = 1});
  // The frame is both inputs and the output, and mixing a value with itself returns it, so outside
  // the test picture nothing may change.
  ASSERT_EQ(RunModule(blend, {frame, frame, map}, {frame}), 0);
  const Image shown = DownloadImage(frame, vis::kNv12);
  // The 40 x 20 map is shown at 8 x 4, a step of 5 both ways, so place (3, 2) shows the weight at
  // (15, 10). Weights 0 to 1 become luma 16 to 235.
  EXPECT_EQ(shown.planes[0].at(3, 2), std::round(16 + 219 * Unit(weights.planes[0].at(15, 10))));
  // Chroma 128 is neutral, which makes the picture grey.
  EXPECT_EQ(shown.planes[1].at(1, 1, 0), 128);
  // The first place beyond the 8 x 4 corner, which keeps the frame's own value.
  EXPECT_EQ(shown.planes[0].at(8, 4), 77);
}

TEST_F(BlendTest, LiftsTheRegionUnderTheMask) {
  for (const int type : {vis::kBgra, vis::kNv12}) {
    const Image image = Image::Random(type, 30, 20);
    const Image mask = Image::Random(vis::kFloatPlane, 12, 10);
    const vis::BlendParameter p{.ctx = ctx_, .weight = 0.4f, .width = 12, .height = 10, .x = 1, .y = 3};
    Image expected = image;
    // The luma plane of NV12 is lifted towards 235, the colours of BGRA towards 255.
    const float white = type == vis::kNv12 ? 235 : 255;
    for (int j = 0; j < p.height; ++j) {
      for (int i = 0; i < p.width; ++i) {
        const float lift = Unit(p.weight * mask.planes[0].at(i, j));
        // Stops before the fourth channel of BGRA, and takes the single channel of the luma plane.
        // Chroma is not in plane 0 and stays as it was.
        for (int c = 0; c < std::min(3, expected.planes[0].channels); ++c) {
          float& value = expected.planes[0].at(p.x + i, p.y + j, c);
          // With a mask of 0.5 the lift is 0.4 * 0.5 = 0.2, which takes a luma of 100 to 100 + 0.2
          // * 135 = 127.
          value = Stored(type, value + lift * (white - value));
        }
      }
    }
    const Surface surface = UploadImage(image);
    vis::module::Blend blend(p);
    // The 12 x 10 region takes 2 x 2 threads, yet the expected image changes inside the region
    // alone, so the threads at its edge must not write beyond it.
    EXPECT_EQ(blend.GetLayers()[0]->Threads(), (ThreadSpace{2, 2}));
    ASSERT_EQ(RunModule(blend, {surface, UploadImage(mask)}, {surface}), 0);
    EXPECT_TRUE(Near(DownloadImage(surface, type), expected, 1));
  }
}

TEST_F(BlendTest, SharpensWhereTheDifferenceIsLarge) {
  for (const int type : {vis::kBgra, vis::kNv12}) {
    const Image a = Image::Random(type, 40, 20), b = Image::Random(type, 40, 20);
    vis::ConditionalBlendParameter p{.ctx = ctx_,
                                     .weight0 = 1.5f,
                                     .weight1 = -0.5f,
                                     .condition = 5,
                                     .x = 10,
                                     .y = 2,
                                     .width = 17,
                                     .height = 9,
                                     .channel_type = type};
    vis::module::ConditionalBlend sharpen(p);
    // NV12 regions start and end on whole texels; the kernel covers whole blocks of 8 x 8.
    const int x = type == vis::kNv12 ? 8 : 10, width = type == vis::kNv12 ? 16 : 24;
    // For BGRA the 17 columns need three blocks, which write 24 columns from x = 10; for NV12 the
    // 16 columns need two. The 9 rows need two blocks, hence the 16 rows in the loop below.
    EXPECT_EQ(sharpen.GetLayers()[0]->Threads(), (ThreadSpace{CeilDiv(type == vis::kNv12 ? 16 : 17, 8), 2}));
    // Starts from the blank output, because places outside the covered blocks must keep what the
    // output held.
    Image expected = DownloadImage(BlankImage(type, 40, 20), type);
    for (size_t k = 0; k < a.planes.size(); ++k) {
      // Chroma has half the resolution both ways, so its bounds are halved.
      const int shift = k == 0 ? 0 : 1;
      ImagePlane& to = expected.planes[k];
      for (int j = p.y >> shift; j < std::min((p.y + 16) >> shift, to.height); ++j) {
        for (int i = x >> shift; i < std::min((x + width) >> shift, to.width); ++i) {
          for (int c = 0; c < to.channels; ++c) {
            const float first = a.planes[k].at(i, j, c), second = b.planes[k].at(i, j, c);
            // The difference must exceed the condition of 5; exactly 5 keeps the first input.
            // Chroma and the fourth channel are copied from the first input whatever the
            // difference.
            const bool sharp = k == 0 && c < 3 && std::abs(first - second) > 5;
            // The weights 1.5 and -0.5 push the first image away from the second: 100 against 80
            // gives 150 - 40 = 110.
            to.at(i, j, c) = sharp ? Stored(type, 1.5 * first - 0.5 * second) : first;
          }
        }
      }
    }
    const Surface out = BlankImage(type, 40, 20);
    ASSERT_EQ(RunModule(sharpen, {UploadImage(a), UploadImage(b)}, {out}), 0);
    EXPECT_TRUE(Near(DownloadImage(out, type), expected, 1));
  }
  // Without a region in the parameters the layer still asks for one thread, not for an empty
  // launch.
  vis::module::ConditionalBlend empty({.ctx = ctx_});
  EXPECT_EQ(empty.GetLayers()[0]->Threads(), (ThreadSpace{1, 1}));
}

}  // namespace
}  // namespace gk::test
