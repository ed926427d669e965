// The modules over the eye-correction kernels: limits, fades and margins of the motion fields, the
// sharpening weights, and the debugging rings.
#include "packages/ecc/blocks/sp_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "packages/ecc/program.h"
#include "packages/ecc/tuning_params.h"
#include "tests/support/operator_test.h"

namespace ecc::sp {
namespace {

using gk::test::Tensor;

constexpr int W = 64, H = 32;

class EyeKernels : public gk::test::OperatorTest {
 protected:
  EyeKernels() : OperatorTest(ecc::Program()) {}

  ExpandUvParameter Record(int margin) const {
    return {.ctx = ctx_,
            .margin = margin,
            .glass_weight = 0,
            .limits_x = GetTuningParam("maxMvfLimitsX"),
            .limits_y = GetTuningParam("maxMvfLimitsY"),
            .glasses_limits_y = GetTuningParam("maxMvfGlassesLimitsY"),
            .glasses_limits_x = GetTuningParam("maxMvfGlassesLimitsX")};
  }
  // Four planes, each the constant of its index.
  gk::Surfaces Planes(std::array<float, 4> values) {
    gk::Surfaces planes;
    for (float v : values)
      planes.push_back(Upload(Tensor(1, W, H).Fill([&](int, int, int, int) { return v; })));
    return planes;
  }
  Tensor Field(const gk::Surface& surface, int columns, int rows) {
    return Download(surface, Tensor(1, columns, rows));
  }
};

TEST_F(EyeKernels, TheGradualMaskHasItsRamps) {
  ExpandUv expand(Record(0));
  ASSERT_TRUE(expand.IsBuilt());
  const auto& mask = static_cast<const UnifyUvLyr&>(*expand.GetLayers()[0]).Mask();
  ASSERT_EQ(mask.size(), size_t{W * H});
  // Seven rows and thirteen columns of ramp at each edge; the corner is the product of the first steps.
  EXPECT_NEAR(mask[0], 0.455121f * 0.327393f, 1e-5f);
  EXPECT_NEAR(mask[3 * W + 6], 0.5f * 0.5f, 1e-5f);
  EXPECT_NEAR(mask[6 * W + 32], 0.544879f, 1e-5f);
  EXPECT_FLOAT_EQ(mask[7 * W + 13], 1.0f);
  EXPECT_FLOAT_EQ(mask[(H - 1) * W + W - 1], mask[0]);
}

TEST_F(EyeKernels, RadiusThatLeavesThePlanesIsRefused) {
  gk::test::LogCapture log;
  for (const float radius : {16.0f, 21.5f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    ExpandUvParameter p = Record(0);
    p.mask_radius = radius;
    EXPECT_FALSE(ExpandUv(p).IsBuilt()) << radius;
  }
}

// With the default limits, motion across under 0.6 pixels shrinks to 0.85 of its size and motion down keeps
// it (an eye that looks into the lens stays put), and motion beyond 2.7 pixels is raised by 1.3. The margin
// rows fade the field out; the planes lie side by side.
TEST_F(EyeKernels, UnifiesLimitsAndExpandsTheField) {
  ExpandUvParameter p = Record(3);
  p.gradual_mask = 0;
  ExpandUv expand(p);
  ASSERT_TRUE(expand.IsBuilt());
  const gk::Surface out = surfaces_.Add2D(4 * W, H + 6);
  ASSERT_EQ(RunModule(expand, Planes({0.5f, 3.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()}), {out}),
            0);
  const Tensor f = Field(out, 4 * W, H + 6);
  EXPECT_FLOAT_EQ(f.at(0, 0, 3, 5), 0.425f);
  EXPECT_FLOAT_EQ(f.at(0, 0, 3 + H - 1, W + 5), 3.9f);
  EXPECT_FLOAT_EQ(f.at(0, 0, 10, 2 * W), -0.425f);
  EXPECT_FLOAT_EQ(f.at(0, 0, 10, 3 * W + 7), 0.0f);   // not a number moves nothing
  EXPECT_FLOAT_EQ(f.at(0, 0, 2, 5), 0.425f * 3 / 4);  // one row out: 3/4 of the edge
  EXPECT_FLOAT_EQ(f.at(0, 0, 0, 5), 0.425f / 4);
  EXPECT_FLOAT_EQ(f.at(0, 0, H + 5, W), 3.9f / 4);

  // New limits take effect on the next frame; a factor is held between 0 and 1.5, so that a mistuned curve
  // neither throws the iris past the lids nor turns the motion round.
  const struct {
    std::vector<float> x, y;
    float across, down;
  } cases[] = {
      {{0.45f, 1.5f, 2.1f, 2.7f, 0.5f, 0.5f, 0.5f}, p.limits_y, 0.5f, 3.9f},
      {{0.45f, 1.5f, 2.1f, 2.7f, 3.0f, 3.0f, 3.0f},
       {0.45f, 1.5f, 2.1f, 2.7f, -1.0f, -1.0f, -1.0f},
       1.5f,
       0.0f},
  };
  for (const auto& c : cases) {
    p.limits_x = c.x;
    p.limits_y = c.y;
    ASSERT_EQ(expand.Reset(p), 0);
    ASSERT_EQ(RunModule(expand, Planes({1.0f, 3.0f, 0.0f, 0.0f}), {out}), 0);
    const Tensor g = Field(out, 4 * W, H + 6);
    EXPECT_FLOAT_EQ(g.at(0, 0, 3, 5), c.across);
    EXPECT_FLOAT_EQ(g.at(0, 0, 3, W + 5), c.down);
  }
}

// The eye layers answer a record of another program as not built, and keep the one they have.
TEST_F(EyeKernels, LayersRefuseARecordOfAnotherProgramAsNotBuilt) {
  ExpandUv expand(Record(3));
  ShapenRegionWeights weights({.ctx = ctx_, .margin = 3});
  ASSERT_TRUE(expand.IsBuilt() && weights.IsBuilt());
  ExpandUvParameter foreign_uv = Record(5);
  foreign_uv.ctx.program = nullptr;
  ShapenRegionWeightsParameter foreign_weights{.ctx = ctx_, .margin = 5};
  foreign_weights.ctx.program = nullptr;
  for (const auto& layer : expand.GetLayers()) {
    EXPECT_EQ(layer->Reset(foreign_uv), GK_NOT_BUILT);
    EXPECT_EQ(static_cast<const ExpandUvLyr&>(*expand.GetLayers()[1]).parameter().margin, 3);
  }
  for (const auto& layer : weights.GetLayers()) EXPECT_EQ(layer->Reset(foreign_weights), GK_NOT_BUILT);
}

TEST_F(EyeKernels, SharpenWeightsFollowTheMotionInBothEyes) {
  for (const int margin : {0, 2, -16}) {
    SCOPED_TRACE(margin);
    ShapenRegionWeights weights({.ctx = ctx_, .margin = margin});
    ASSERT_TRUE(weights.IsBuilt());
    const int m = std::max(margin, 0);
    const gk::Surface out = surfaces_.Add2D(2 * W, H + 2 * m);
    // The first eye still, the second moved by 0.6 x 0.8 pixels: a length of 1.
    ASSERT_EQ(RunModule(weights, Planes({0.0f, 0.0f, 0.6f, 0.8f}), {out}), 0);
    const Tensor f = Field(out, 2 * W, H + 2 * m);
    EXPECT_FLOAT_EQ(f.at(0, 0, m, 3), 1.0f);          // keeps the picture
    EXPECT_FLOAT_EQ(f.at(0, 0, m + 5, W + 3), 0.0f);  // sharpened in full
    EXPECT_FLOAT_EQ(f.at(0, 0, m + H - 1, 2 * W - 1), 0.0f);
    if (m > 0) {
      // The margin rows come from the weights, not from the motion, and fade to "keep".
      EXPECT_FLOAT_EQ(f.at(0, 0, 0, W), 2.0f / 3);
      EXPECT_FLOAT_EQ(f.at(0, 0, H + 2 * m - 1, 0), 1.0f);
    }
  }
}

TEST_F(EyeKernels, DrawsRingsAtTheEyePointsOfAnNv12Frame) {
  const std::vector<uint8_t> grey(64 * 48 * 3 / 2, 128);
  const gk::Surface frame = UploadImage(64, 48, gk::Format::kNv12, grey);
  DrawFacialLandmarks draw({.ctx = ctx_});
  ASSERT_TRUE(draw.IsBuilt());
  const DrawFacialLandmarksParameter eyes =
      DrawFacialLandmarks::EyePoints(ctx_, {4, 10, 20, 10}, {36, 10, 20, 10});
  ASSERT_EQ(eyes.xs.size(), 10u);
  ASSERT_EQ(draw.SetPoints(eyes.xs, eyes.ys), 0);
  ASSERT_EQ(RunModule(draw, {frame}, {}), 0);
  const std::vector<uint8_t> bytes = DownloadBytes(frame);
  // White on the ring around the left eye's centre (14, 15), untouched at its middle.
  EXPECT_EQ(bytes[15 * 64 + 18], 235);
  EXPECT_EQ(bytes[15 * 64 + 14], 128);
  EXPECT_EQ(bytes[15 * 64 + 50], 235);  // the right eye's centre ring

  gk::test::LogCapture log;
  EXPECT_LT(draw.SetPoints({1, 2}, {1, 2, 3}), 0);
}

}  // namespace
}  // namespace ecc::sp
