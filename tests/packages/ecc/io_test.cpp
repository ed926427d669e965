// The motion filter and the classifier input against their plain definitions.
#include <gtest/gtest.h>

#include <cmath>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/ops/cv/program.h"
#include "gk4nn/ops/nn/program.h"
#include "packages/ecc/io/mv_filter.h"
#include "packages/ecc/io/ng_input.h"
#include "tests/support/operator_test.h"

namespace ecc {
namespace {

using gk::test::Tensor;

constexpr int W = 64, H = 32;

float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

class EyeInput : public gk::test::OperatorTest {
 protected:
  EyeInput() : OperatorTest(gk::nn::Program()), vision_(AddProgram(gk::vis::Program())) {}

  MotionFilter::Params Filter(float blending, float alpha = 1, float beta = 0, float dt = 1, int saving = 0) {
    return {.context = ctx_,
            .vision_context = vision_,
            .alpha = alpha,
            .beta = beta,
            .dt = dt,
            .blending = blending,
            .power_saving = saving};
  }
  // Six planes of W x H, or intermediates of the filter's sizes.
  gk::Surfaces Planes() {
    gk::Surfaces planes;
    for (int i = 0; i < 6; ++i) planes.push_back(Blank(Tensor(1, W, H)));
    return planes;
  }
  gk::Surfaces FilterScratch() {
    gk::Surfaces m = Planes();
    m[0] = Blank(Tensor(1, 2 * W, H));
    return m;
  }
  std::vector<Tensor> Read(const gk::Surfaces& planes) {
    std::vector<Tensor> read;
    for (const gk::Surface& plane : planes) read.push_back(Download(plane, Tensor(1, W, H)));
    return read;
  }

  gk::ModuleContext vision_;
};

// Channel c of image k of the network output (vertical, horizontal, mask logit, unused), the left image
// mirrored.
TEST_F(EyeInput, TheFilterPicksBlendsAndMasksBothEyes) {
  const Tensor net = Tensor::Random(4, W, H, 2);
  for (const float b : {0.0f, 0.6f, 1.0f}) {
    SCOPED_TRACE(b);
    MotionFilter filter(Filter(b));
    ASSERT_TRUE(filter.IsBuilt());
    const gk::Surface in = Upload(net);
    const gk::Surfaces out = Planes();
    ASSERT_EQ(RunModule(filter, {in}, out, FilterScratch()), 0);
    const std::vector<Tensor> o = Read(out);
    const auto P = [&](int c, int k, int y, int x) { return net.at(k, c, y, x); };
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const int m = W - 1 - x;
        EXPECT_NEAR(o[0].at(0, 0, y, x), (1 - b / 2) * P(1, 0, y, m) - b / 2 * P(1, 1, y, x), 1e-5f);
        EXPECT_NEAR(o[1].at(0, 0, y, x), (1 - b / 2) * P(0, 0, y, m) + b / 2 * P(0, 1, y, x), 1e-5f);
        EXPECT_NEAR(o[3].at(0, 0, y, x), -b / 2 * P(1, 0, y, m) + (1 - b / 2) * P(1, 1, y, x), 1e-5f);
        EXPECT_NEAR(o[4].at(0, 0, y, x), b / 2 * P(0, 0, y, m) + (1 - b / 2) * P(0, 1, y, x), 1e-5f);
        EXPECT_NEAR(o[5].at(0, 0, y, x), std::min(Sigmoid(P(2, 0, y, x)), Sigmoid(P(2, 1, y, x))), 1e-5f);
        ASSERT_EQ(o[2].at(0, 0, y, x), o[5].at(0, 0, y, m));
        if (b == 1) {
          // The eyes move as mirror images.
          ASSERT_EQ(o[3].at(0, 0, y, x), -o[0].at(0, 0, y, x));
          ASSERT_EQ(o[4].at(0, 0, y, x), o[1].at(0, 0, y, x));
        }
      }
    }
    // The network output is filtered in place: its mask squashed, its unused channel left.
    const Tensor filtered = Download(in, net);
    EXPECT_NEAR(filtered.at(1, 2, 3, 4), Sigmoid(net.at(1, 2, 3, 4)), 1e-5f);
    EXPECT_EQ(filtered.at(1, 1, 3, 4), net.at(1, 1, 3, 4));
    EXPECT_EQ(filtered.at(0, 3, 5, 6), net.at(0, 3, 5, 6));
  }
}

// The state lives in the filter between frames and survives a new record; a power-saving frame steps on by
// the rate and the record's time step, whatever its input holds.
TEST_F(EyeInput, TheFilterSmoothsOverFramesAndPredictsWithoutMeasuring) {
  const Tensor net = Tensor::Random(4, W, H, 2);
  const gk::Surfaces out = Planes(), scratch = FilterScratch();
  MotionFilter filter(Filter(0, 0.5f, 0.25f, 1));
  ASSERT_EQ(RunModule(filter, {Upload(net)}, out, scratch), 0);
  const float first = 0.5f * net.at(1, 1, 7, 9);  // from rest: alpha of the measurement
  EXPECT_NEAR(Read(out)[3].at(0, 0, 7, 9), first, 1e-6f);
  // Measured at rate 0.25 x the measurement per frame.
  for (const float dt : {1.0f, 3.0f}) {
    SCOPED_TRACE(dt);
    MotionFilter again(Filter(0, 0.5f, 0.25f, 1));
    ASSERT_EQ(RunModule(again, {Upload(net)}, out, scratch), 0);
    ASSERT_EQ(again.Reset(Filter(0, 0.5f, 0.25f, dt, 1)), 0);
    const Tensor other = Tensor::Random(4, W, H, 2).Fill([](int, int, int, int) { return 7.0f; });
    ASSERT_EQ(RunModule(again, {Upload(other)}, out, scratch), 0);
    EXPECT_NEAR(Read(out)[3].at(0, 0, 7, 9), first + 0.25f * net.at(1, 1, 7, 9) * dt, 1e-5f);
  }
}

TEST_F(EyeInput, RefusalsBeforeAnythingIsQueued) {
  const gk::OwnedDevice other = gk::MakeDevice();
  MotionFilter::Params apart = Filter(0.6f);
  apart.vision_context.device = other.get();
  EXPECT_FALSE(MotionFilter(apart).IsBuilt());
  EXPECT_FALSE(NgInput({.context = ctx_, .vision_context = {.device = other.get()}}).IsBuilt());
  MotionFilter filter(Filter(0.6f));
  const gk::Surface in = Upload(Tensor::Random(4, W, H, 2));
  gk::Surfaces five = Planes();
  five.pop_back();
  EXPECT_EQ(filter({in}, FilterScratch(), five).Status(), -1);
  EXPECT_EQ(filter({in}, five, Planes()).Status(), -1);  // five intermediates
  NgInput input({.context = ctx_, .vision_context = vision_});
  ASSERT_TRUE(input.IsBuilt());
  EXPECT_EQ(input(five, Planes(), {in}).Status(), -1);
  EXPECT_EQ(input(Planes(), Planes(), {}).Status(), -1);
}

// The eye images warped by their motion, below the rows that the crop stage writes.
TEST_F(EyeInput, TheClassifierInputWarpsEachEyeByItsMotion) {
  std::vector<uint8_t> pixels[2];
  gk::Surfaces eyes;
  for (int eye = 0; eye < 2; ++eye) {
    pixels[eye] = gk::test::RandomBytes(size_t(W) * H * 4);
    eyes.push_back(UploadImage(W, H, gk::Format::kBgra, pixels[eye]));
  }
  const auto constant = [&](float v) {
    return Upload(Tensor(1, W, H).Fill([=](int, int, int, int) { return v; }));
  };
  for (const int fp16 : {0, 1}) {
    for (const float shift : {0.0f, 1.0f}) {
      SCOPED_TRACE(fp16 * 10 + shift);
      NgInput input({.context = ctx_, .vision_context = vision_, .fp16 = fp16});
      const Tensor shape(4, W, 4 * H);
      const gk::Surface tensor = Blank(shape, fp16);
      // Each eye reads the pixel `shift` to the right in its own image: the left eye's motion comes in the
      // frame's orientation with its mirrored image's sign.
      gk::Surfaces inputs = {eyes[0], eyes[1], constant(shift), constant(0), constant(shift), constant(0)};
      gk::Surfaces scratch = {Blank(Tensor(1, W, H)), Blank(Tensor(1, W, H)), Blank(Tensor(1, W, H))};
      scratch[0] = UploadImage(W, H, gk::Format::kBgra, std::vector<uint8_t>(size_t(W) * H * 4));
      ASSERT_EQ(RunModule(input, inputs, {tensor}, scratch), 0);
      const Tensor t = Download(tensor, shape, fp16);
      const float tolerance = fp16 ? 1e-2f : 1e-5f;
      for (int eye = 0; eye < 2; ++eye) {
        for (int y = 0; y < H; ++y) {
          for (int x = 0; x < W; ++x) {
            const int from = std::min(x + static_cast<int>(shift), W - 1);
            const uint8_t* pixel = &pixels[eye][(size_t(y) * W + from) * 4];
            for (int c = 0; c < 3; ++c) {
              // B, G, R bytes as R, G, B in -1..1.
              ASSERT_NEAR(t.at(0, c, (2 + eye) * H + y, x), pixel[2 - c] * (2.0f / 255) - 1, tolerance)
                  << eye << " " << y << " " << x << " " << c;
            }
            ASSERT_EQ(t.at(0, 3, (2 + eye) * H + y, x), 0.0f);
          }
        }
      }
      EXPECT_TRUE(std::isnan(t.at(0, 0, 2 * H - 1, 5)));  // the crop stage's rows are not written
    }
  }
}

}  // namespace
}  // namespace ecc
