/*
 * Tests the blur module by running it on uploaded images and comparing the output with slow,
 * direct versions of the same filters. BlurOnce is the reference for the Gaussian and box filters
 * over a region, and GuidedOnce for the joint bilateral filter with its guide; both take their
 * taps from ComputeBlurWeights, whose own values are pinned first. Byte images may differ from the
 * reference by one level and float ones by 1e-4. Further tests cover region rounding, running in
 * place, the limits on parameters and a refused reset.
 */
#include "gk4nn/ops/cv/blur.h"

#include <cmath>

#include "tests/gk4nn/ops/cv/image_test.h"

namespace gk::test {
namespace {

using vis::BlurParameter;

// One pass of the separable filter over the region of each plane; taps outside it take its edge.
Image BlurOnce(const Image& in, const Image& previous, const gkrt::Rect& region, const vis::BlurWeights& w) {
  // Starting from a copy of what the output held before the pass means that pixels outside the
  // region must come out untouched.
  Image out = previous;
  for (size_t k = 0; k < in.planes.size(); ++k) {
    // The second plane has half the size, so the region's start rounds down and its end rounds up:
    // x 5 and width 4 cover columns 5 to 8 at full size and 2 to 4 at half size.
    const int shift = k == 0 ? 0 : 1, round = (1 << shift) - 1;
    const ImagePlane& from = in.planes[k];
    ImagePlane& to = out.planes[k];
    const int x0 = std::max(region.x >> shift, 0), y0 = std::max(region.y >> shift, 0);
    const int x1 = std::min((region.x + region.width + round) >> shift, to.width);
    const int y1 = std::min((region.y + region.height + round) >> shift, to.height);
    // The weights hold nine taps for the first plane and then five for the second, centred on w[4]
    // and w[11].
    const float* taps = shift ? &w[9] : &w[0];
    const int reach = shift ? 2 : 4;
    for (int j = y0; j < y1; ++j) {
      for (int i = x0; i < x1; ++i) {
        for (int c = 0; c < to.channels; ++c) {
          double sum = 0;
          for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) {
              // Coordinates clamp to the region and not to the image, so a pixel just outside the
              // region never influences the result.
              sum += taps[dy + reach] * taps[dx + reach] *
                     from.at(std::clamp(i + dx, x0, x1 - 1), std::clamp(j + dy, y0, y1 - 1), c);
            }
          }
          to.at(i, j, c) =
              in.type == vis::kFloatPlane ? static_cast<float>(sum) : std::clamp(std::round(sum), 0.0, 255.0);
        }
      }
    }
  }
  return out;
}

class BlurTest : public ImageTest {};

TEST_F(BlurTest, WeighsLikeAGaussianOrItsBoxes) {
  using testing::FloatNear;
  // Radius 3 in one pass should give a standard deviation of 1, so the tap at distance k weighs
  // exp(-k * k / 2) over the sum: about 0.3989 at the centre and 0.00013 at distance 4.
  const vis::BlurWeights unit = vis::ComputeBlurWeights(3, 1, BlurParameter::kGaussian);
  double sum = 0;
  for (int k = -4; k <= 4; ++k) sum += std::exp(-0.5 * k * k);
  EXPECT_THAT(unit[4], FloatNear(1 / sum, 1e-6));
  EXPECT_THAT(unit[0], FloatNear(std::exp(-8) / sum, 1e-6));
  const vis::BlurWeights sharp = vis::ComputeBlurWeights(0, 1, BlurParameter::kGaussian);
  EXPECT_EQ(sharp[4], 1);
  EXPECT_EQ(sharp[11], 1);
  EXPECT_EQ(sharp[3], 0);
  // Radius 2 fills seven of the nine taps and three of the five; each set sums to 1, which keeps
  // the brightness.
  const vis::BlurWeights box = vis::ComputeBlurWeights(2, 1, BlurParameter::kBox);
  EXPECT_THAT(box, testing::ElementsAre(0, 1 / 7.f, 1 / 7.f, 1 / 7.f, 1 / 7.f, 1 / 7.f, 1 / 7.f, 1 / 7.f, 0,
                                        0, 1 / 3.f, 1 / 3.f, 1 / 3.f, 0));
  const vis::BlurWeights wide = vis::ComputeBlurWeights(10, 3, BlurParameter::kBox);
  EXPECT_THAT(std::span(wide).first(9), testing::Each(1 / 9.f));
  EXPECT_THAT(std::span(wide).last(5), testing::Each(1 / 5.f));
  const vis::BlurWeights one = vis::ComputeBlurWeights(1, 1, BlurParameter::kBox);
  EXPECT_EQ(one[3], 1 / 3.f);
  EXPECT_EQ(one[11], 1);
}

// Regions inside, at the edge and over the edge of the image, odd and tiny; one to three passes.
struct Shape {
  int image_width, image_height;
  gkrt::Rect region;
  int iterations;
  float radius;
  int blur_type;
};
// The third region runs from x -8 to 20 and from y 12 to 42, so only columns 0 to 19 and rows 12
// to 19 of its 30x20 image are filtered. On the 4x2 image nine taps are wider than a row: pixel 0
// reads columns 0 0 0 0 0 1 2 3 3.
constexpr Shape kShapes[] = {
    {40, 24, {8, 4, 20, 12}, 1, 3, BlurParameter::kGaussian},
    {37, 23, {0, 0, 37, 23}, 2, 100, BlurParameter::kGaussian},
    {30, 20, {-8, 12, 28, 30}, 3, 2, BlurParameter::kBox},
    {4, 2, {0, 0, 4, 2}, 1, 5, BlurParameter::kGaussian},
    {33, 9, {13, 1, 17, 7}, 2, 10, BlurParameter::kBox},
};

TEST_F(BlurTest, FiltersOnlyInsideTheRegion) {
  for (const int type : {vis::kNv12, vis::kBgra, vis::kFloatPlane, vis::kBytePlane}) {
    for (const Shape& s : kShapes) {
      SCOPED_TRACE(testing::Message()
                   << "type " << type << ", region " << s.region.width << "x" << s.region.height << " at ("
                   << s.region.x << ", " << s.region.y << "), " << s.iterations << " passes");
      BlurParameter p{.ctx = ctx_,
                      .format = type,
                      .x = s.region.x,
                      .y = s.region.y,
                      .width = s.region.width,
                      .height = s.region.height,
                      .iterations = s.iterations,
                      .radius = s.radius,
                      .blur_type = s.blur_type};
      vis::module::Blur blur(p);
      ASSERT_TRUE(blur.IsBuilt());
      // The module may change the region it is given, as it does for NV12, so the reference works
      // from the parameters read back and not from the shape.
      const BlurParameter& used = blur.parameter();
      const gkrt::Rect region{used.x, used.y, used.width, used.height};
      const vis::BlurWeights w = vis::ComputeBlurWeights(used.radius, used.iterations, used.blur_type);
      const Image image = Image::Random(type, s.image_width, s.image_height);
      const Surface in = UploadImage(image);
      ForEachInstructionSet([&] {
        // Noise in the output reveals a write outside the region, which a copy of the input could
        // hide.
        const Surface out = UploadImage(Image::Random(type, s.image_width, s.image_height));
        const Surfaces scratch{UploadImage(image), UploadImage(image)};
        Image expected = image;
        for (int pass = 0; pass < s.iterations; ++pass) {
          // The final surroundings are the old contents of out, so they must be downloaded here,
          // before the module runs. Earlier passes can take any backdrop, because clamped taps
          // never read outside the region. The conditional yields a temporary Image, which the
          // reference keeps alive through the call.
          const Image& previous = pass + 1 == s.iterations ? DownloadImage(out, type) : image;
          expected = BlurOnce(expected, previous, region, w);
        }
        ASSERT_EQ(RunModule(blur, {in}, {out}, scratch), 0);
        EXPECT_TRUE(Near(DownloadImage(out, type), expected, type == vis::kFloatPlane ? 1e-4f : 1));
      });
    }
  }
}

TEST_F(BlurTest, RoundsNv12RegionsToWholeTexels) {
  // Both values go down to a multiple of four: 6 becomes 4 and 1283 becomes 1280. A BGRA region is
  // kept to the pixel.
  vis::module::Blur blur({.ctx = ctx_, .format = vis::kNv12, .x = 6, .width = 1283, .height = 8});
  EXPECT_EQ(blur.parameter().x, 4);
  EXPECT_EQ(blur.parameter().width, 1280);
  vis::module::Blur colour({.ctx = ctx_, .format = vis::kBgra, .x = 6, .width = 1283, .height = 8});
  EXPECT_EQ(colour.parameter().x, 6);
  EXPECT_EQ(colour.parameter().width, 1283);
}

TEST_F(BlurTest, BlursInPlaceWithOnePass) {
  const Image image = Image::Random(vis::kBgra, 21, 13);
  const Surface surface = UploadImage(image);
  vis::module::Blur blur({.ctx = ctx_, .format = vis::kBgra, .width = 21, .height = 13, .radius = 6});
  ASSERT_EQ(RunModule(blur, {surface}, {surface}), 0);
  EXPECT_TRUE(Near(
      DownloadImage(surface, vis::kBgra),
      BlurOnce(image, image, {0, 0, 21, 13}, vis::ComputeBlurWeights(6, 1, BlurParameter::kGaussian)), 1));
}

TEST_F(BlurTest, TheGuideKeepsEdgesApart) {
  // Black on the left, white on the right, and a guide with the same edge: neither side bleeds into the
  // other.
  Image image(vis::kBgra, 32, 16), guide(vis::kFloatPlane, 32, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) {
      for (int c = 0; c < 4; ++c) image.planes[0].at(x, y, c) = x < 16 ? 0 : 255;
      // Across the edge the guide differs by 1, which gives a tap the factor (1 - 1)^4 = 0, so
      // even radius 100 over three passes leaves black and white as they were.
      guide.planes[0].at(x, y) = x < 16 ? 0 : 1;
    }
  }
  const Surface in = UploadImage(image), out = BlankImage(vis::kBgra, 32, 16);
  const Surfaces scratch{BlankImage(vis::kBgra, 32, 16), BlankImage(vis::kBgra, 32, 16)};
  vis::module::Blur bilateral({.ctx = ctx_,
                               .format = vis::kBgra,
                               .width = 32,
                               .height = 16,
                               .iterations = 3,
                               .radius = 100,
                               .blur_type = BlurParameter::kJointBilateral});
  ASSERT_EQ(RunModule(bilateral, {in, UploadImage(guide)}, {out}, scratch), 0);
  EXPECT_TRUE(Near(DownloadImage(out, vis::kBgra), image, 1));
  // An even guide leaves a plain Gaussian.
  const Surface even = UploadImage(Image(vis::kFloatPlane, 32, 16));
  // The zero-filled guide has no differences, so each factor is 1 and dividing by the sum of the
  // weights changes nothing beyond rounding.
  vis::module::Blur once({.ctx = ctx_,
                          .format = vis::kBgra,
                          .width = 32,
                          .height = 16,
                          .radius = 3,
                          .blur_type = BlurParameter::kJointBilateral});
  ASSERT_EQ(RunModule(once, {in, even}, {out}), 0);
  EXPECT_TRUE(Near(
      DownloadImage(out, vis::kBgra),
      BlurOnce(image, image, {0, 0, 32, 16}, vis::ComputeBlurWeights(3, 1, BlurParameter::kGaussian)), 1));
}

// One pass of the joint bilateral filter, along rows and then down columns: each tap weighs
// (1 - min(|guide at the centre - guide at the tap|, 1))^4 as well, and the weights are normalised.
Image GuidedOnce(const Image& in, const ImagePlane& guide, const vis::BlurWeights& w) {
  Image out = in;
  for (size_t k = 0; k < in.planes.size(); ++k) {
    const int shift = k == 0 ? 0 : 1;
    const ImagePlane& from = in.planes[k];
    const float* taps = shift ? &w[9] : &w[0];
    const int reach = shift ? 2 : 4;
    // Plane coordinates are clamped before they are scaled, so a pixel of the half-size plane is
    // compared through the guide pixel at the top left of its 2x2 block: (18, 11) looks up (36,
    // 22).
    const auto g = [&](int x, int y) {
      return guide.Clamped(std::clamp(x, 0, from.width - 1) << shift, std::clamp(y, 0, from.height - 1)
                                                                          << shift);
    };
    // The factor falls quickly: a guide difference of 0.25 gives 0.75^4, about 0.32, and one of
    // 0.5 gives 0.0625.
    const auto similarity = [](double d) { return std::pow(1 - std::min(std::abs(d), 1.0), 4); };
    // The row results stay unrounded in double precision and the column pass reads them, so the
    // rows must be finished for the whole plane first.
    std::vector<double> across(from.values.size());
    for (const bool rows : {true, false}) {
      for (int j = 0; j < from.height; ++j) {
        for (int i = 0; i < from.width; ++i) {
          double sums = 0, sum[4] = {};
          for (int t = -reach; t <= reach; ++t) {
            const int x = rows ? std::clamp(i + t, 0, from.width - 1) : i;
            const int y = rows ? j : std::clamp(j + t, 0, from.height - 1);
            const double weight = taps[t + reach] * similarity(g(i, j) - g(x, y));
            // The centre tap has factor 1, so with a positive centre weight this divisor stays
            // above zero however different the neighbours are.
            sums += weight;
            for (int c = 0; c < from.channels; ++c) {
              const size_t at = (size_t(y) * from.width + x) * from.channels + c;
              sum[c] += weight * (rows ? from.values[at] : across[at]);
            }
          }
          for (int c = 0; c < from.channels; ++c) {
            const size_t at = (size_t(j) * from.width + i) * from.channels + c;
            if (rows) {
              across[at] = sum[c] / sums;
            } else {
              out.planes[k].values[at] =
                  static_cast<float>(std::clamp(std::round(sum[c] / sums), 0.0, 255.0));
            }
          }
        }
      }
    }
  }
  return out;
}

TEST_F(BlurTest, TheGuidedFilterWeighsEachTapByTheGuide) {
  // Odd widths leave part of a vector at the end of each row; the guide is noise, so every weight differs.
  for (const int type : {vis::kBgra, vis::kNv12}) {
    for (const auto& size : {std::pair{37, 23}, {13, 6}}) {
      const int width = size.first, height = size.second;  // named, for the lambdas below to capture
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << width << "x" << height);
      const Image image = Image::Random(type, width, height);
      const Image guide = Image::Random(vis::kFloatPlane, width, height);
      const Surface in = UploadImage(image), guide_surface = UploadImage(guide);
      vis::module::Blur blur({.ctx = ctx_,
                              .format = type,
                              .width = width,
                              .height = height,
                              .radius = 4,
                              .blur_type = BlurParameter::kJointBilateral});
      ASSERT_TRUE(blur.IsBuilt());
      const Image expected =
          GuidedOnce(image, guide.planes[0], vis::ComputeBlurWeights(4, 1, BlurParameter::kJointBilateral));
      ForEachInstructionSet([&] {
        const Surface out = BlankImage(type, width, height);
        ASSERT_EQ(RunModule(blur, {in, guide_surface}, {out}), 0);
        EXPECT_TRUE(Near(DownloadImage(out, type), expected, 1));
      });
    }
  }
}

TEST_F(BlurTest, TheGuidedFilterKeepsAnEvenFourthChannelAsItIs) {
  // Colours are filtered as ever while an alpha that is the same all over stays exactly that, on the edge
  // rows and in the part of a vector at the end of each row too; an alpha that differs in one pixel only is
  // filtered with the rest.
  const int width = 37, height = 23;
  Image image = Image::Random(vis::kBgra, width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.planes[0].at(x, y, 3) = 200;
  }
  Image uneven = image;
  // The odd pixel sits in the last column of the last row, so a check for an even alpha that stops
  // at whole vectors or leaves out the last row would miss it.
  uneven.planes[0].at(width - 1, height - 1, 3) = 0;
  const Image guide = Image::Random(vis::kFloatPlane, width, height);
  const Surface guide_surface = UploadImage(guide);
  vis::module::Blur blur({.ctx = ctx_,
                          .format = vis::kBgra,
                          .width = width,
                          .height = height,
                          .radius = 4,
                          .blur_type = BlurParameter::kJointBilateral});
  for (const Image* in : {&image, &uneven}) {
    const Image expected =
        GuidedOnce(*in, guide.planes[0], vis::ComputeBlurWeights(4, 1, BlurParameter::kJointBilateral));
    const Surface in_surface = UploadImage(*in);
    ForEachInstructionSet([&] {
      const Surface out = BlankImage(vis::kBgra, width, height);
      ASSERT_EQ(RunModule(blur, {in_surface, guide_surface}, {out}), 0);
      const Image got = DownloadImage(out, vis::kBgra);
      EXPECT_TRUE(Near(got, expected, 1));
      // The exact comparison is for the even alpha only. Near would let 199 or 201 through, so it
      // cannot show that the alpha was left alone.
      if (in == &image) {
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) ASSERT_EQ(got.planes[0].at(x, y, 3), 200) << x << ", " << y;
        }
      }
    });
  }
}

TEST_F(BlurTest, RefusesPassCountsAndRadiiOutOfRange) {
  LogCapture log;
  const auto built = [&](int iterations, float radius, int blur_type = BlurParameter::kGaussian) {
    vis::module::Blur blur({.ctx = ctx_,
                            .width = 8,
                            .height = 8,
                            .iterations = iterations,
                            .radius = radius,
                            .blur_type = blur_type});
    return blur.IsBuilt() ? static_cast<int>(blur.GetLayers().size()) : -1;
  };
  // Sixteen passes are the most that are accepted, with one layer each, and 100 is the largest
  // radius; values just above either limit are refused.
  EXPECT_EQ(built(16, 100), 16);
  EXPECT_EQ(built(17, 1), -1);
  EXPECT_EQ(built(0, 1), -1);
  EXPECT_EQ(built(1, -0.5f), -1);
  EXPECT_EQ(built(1, 100.5f), -1);
  // Comparisons with NaN are false, so a test for below 0 or above 100 would let it in; the range
  // check has to fail on it.
  EXPECT_EQ(built(1, NAN), -1);
  EXPECT_EQ(built(1, 0), 1);
  EXPECT_EQ(built(1, 1, 3), -1);
  EXPECT_THAT(log.lines,
              testing::Contains(testing::HasSubstr("blur iteration exceeded max kernel limit: 17")));
  EXPECT_THAT(log.lines, testing::Contains(testing::HasSubstr("blur iteration invalid: 0")));
  EXPECT_THAT(log.lines, testing::Contains(testing::HasSubstr("Radius should be in [0, 100]")));
}

TEST_F(BlurTest, ARefusedRadiusKeepsTheWorkingWeights) {
  const Image image = Image::Random(vis::kBgra, 16, 8);
  const Surface in = UploadImage(image), out = BlankImage(vis::kBgra, 16, 8);
  BlurParameter p{.ctx = ctx_, .format = vis::kBgra, .width = 16, .height = 8, .radius = 4};
  vis::module::Blur blur(p);
  // One pass goes straight from input to output, which is why the runs with a single pass need no
  // scratch surfaces.
  EXPECT_EQ(blur.IntermediateCount(), 0);
  // Reset must not replace the weights before it has accepted the new radius: after the refusal
  // the module still runs, and its output is that of radius 4.
  p.radius = 101;
  EXPECT_LT(blur.Reset(p), 0);
  ASSERT_EQ(RunModule(blur, {in}, {out}), 0);
  EXPECT_TRUE(Near(
      DownloadImage(out, vis::kBgra),
      BlurOnce(image, image, {0, 0, 16, 8}, vis::ComputeBlurWeights(4, 1, BlurParameter::kGaussian)), 1));
}

}  // namespace
}  // namespace gk::test
