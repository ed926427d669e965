// The networks against the outputs of the training framework on the same inputs and weights.
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "gk4nn/ops/nn/program.h"
#include "packages/background_concealment/bg_concealment.h"
#include "packages/background_concealment/models/blocks/refine_net.h"
#include "packages/background_concealment/models/seg_net.h"
#include "tests/support/operator_test.h"

namespace {

using gk::test::Tensor;

std::vector<float> ReadFloats(const std::string& name) {
  std::ifstream file(std::string(ZOLT_SOURCE_DIR) + "/models/background/" + name, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<float> floats(bytes.size() / 4);
  std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
  return floats;
}

std::vector<uint8_t> ReadBytes(const std::string& name) {
  std::ifstream file(std::string(ZOLT_SOURCE_DIR) + "/models/background/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The largest difference, and the share of pixels on the other side of 0.5.
struct Agreement {
  float largest = 0;
  double flipped = 0;
};

Agreement Compare(const Tensor& actual, const float* expected) {
  Agreement a;
  const size_t n = actual.values.size();
  for (size_t i = 0; i < n; ++i) {
    const float d = std::abs(actual.values[i] - expected[i]);
    a.largest = std::isnan(d) ? INFINITY : std::max(a.largest, d);
    a.flipped += (actual.values[i] > 0.5f) != (expected[i] > 0.5f);
  }
  a.flipped /= static_cast<double>(n);
  return a;
}

class NetworkTest : public gk::test::OperatorTest {
 protected:
  NetworkTest() : OperatorTest(gk::nn::Program()) {}
};

// Input [4][96][160] (B, G, R, previous matte), then the matte [96][160].
TEST_F(NetworkTest, SegmentationReproducesTheFixture) {
  const std::vector<float> fixture = ReadFloats("segmentation_fixture.bin");
  ASSERT_EQ(fixture.size(), size_t{5 * 96 * 160});
  const std::vector<uint8_t> weights = ReadBytes("segmentation.bin");
  ASSERT_EQ(weights.size(), bc::BGConcealment::kSegNetBytes);
  Tensor input(4, 160, 96), previous(1, 160, 96), matte(1, 160, 96);
  std::copy(fixture.begin(), fixture.begin() + 4 * 96 * 160, input.values.begin());
  std::copy(fixture.begin() + 3 * 96 * 160, fixture.begin() + 4 * 96 * 160, previous.values.begin());
  // Single precision follows the framework to rounding; half precision rounds every activation.
  const struct {
    int prec;
    float largest;
    double flipped;
  } cases[] = {{0, 2e-4f, 0.0}, {1, 0.05f, 0.002}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prec);
    bc::SegNet net({.ctx = ctx_, .width = 160, .height = 90, .fp16 = c.prec});
    ASSERT_TRUE(net.IsBuilt());
    EXPECT_EQ(net.IntermediateCount(), 14);
    ASSERT_EQ(net.Load(net.SplitWeights(weights)), 0);
    const gk::Surfaces scratch = surfaces_.AddMany2D(net.IntermediateCount(), 1280, 640);
    const gk::Surface in = Upload(input, c.prec, 4), out = Blank(matte, c.prec);
    ASSERT_EQ(RunModule(net, {in, Upload(previous, c.prec)}, {out}, scratch), 0);
    const Agreement a = Compare(Download(out, matte, c.prec), fixture.data() + 4 * 96 * 160);
    EXPECT_LE(a.largest, c.largest);
    EXPECT_LE(a.flipped, c.flipped);
  }
}

// The runtime shares a layer among the threads or runs it on its caller as it measures their times, so that
// from one frame to the next the same layer runs either way: the matte is the same to the bit on one thread
// and on seven, frame after frame.
TEST_F(NetworkTest, SegmentationGivesTheSameMatteOnAnyThreadsInEveryFrame) {
  const std::vector<float> fixture = ReadFloats("segmentation_fixture.bin");
  ASSERT_EQ(fixture.size(), size_t{5 * 96 * 160});
  const std::vector<uint8_t> weights = ReadBytes("segmentation.bin");
  Tensor input(4, 160, 96), previous(1, 160, 96), matte(1, 160, 96);
  std::copy(fixture.begin(), fixture.begin() + 4 * 96 * 160, input.values.begin());
  std::copy(fixture.begin() + 3 * 96 * 160, fixture.begin() + 4 * 96 * 160, previous.values.begin());
  std::vector<float> first;
  for (const char* threads : {"1", "7"}) {
    setenv("GKRT_THREADS", threads, 1);
    const gk::ModuleContext ctx = AddProgram(gk::nn::Program());
    unsetenv("GKRT_THREADS");
    bc::SegNet net({.ctx = ctx, .width = 160, .height = 90, .fp16 = 1});
    ASSERT_TRUE(net.IsBuilt());
    ASSERT_EQ(net.Load(net.SplitWeights(weights)), 0);
    const gk::Surfaces scratch = surfaces_.AddMany2D(net.IntermediateCount(), 1280, 640);
    const gk::Surface in = Upload(input, 1, 4), before = Upload(previous, 1), out = Blank(matte, 1);
    for (int frame = 0; frame < 10; ++frame) {
      ASSERT_EQ(RunModule(net, {in, before}, {out}, scratch), 0);
      const std::vector<float> values = Download(out, matte, 1).values;
      if (first.empty()) first = values;
      ASSERT_EQ(values, first) << threads << " threads, frame " << frame;
    }
  }
}

// u32 width, u32 height, then matte [H][W], guide [3][H][W] and the refined matte [H][W].
TEST_F(NetworkTest, RefinementReproducesTheFixtures) {
  for (const int level : {2, 3}) {
    SCOPED_TRACE(level);
    const std::vector<float> fixture = ReadFloats("refine_level" + std::to_string(level) + "_fixture.bin");
    ASSERT_GE(fixture.size(), size_t{2});
    uint32_t size[2];
    std::memcpy(size, fixture.data(), sizeof size);
    const int w = static_cast<int>(size[0]), h = static_cast<int>(size[1]);
    ASSERT_EQ(fixture.size(), size_t{2} + size_t{5} * w * h);
    Tensor matte(1, w, h), guide(3, w, h), refined(1, w, h);
    const float* data = fixture.data() + 2;
    std::copy(data, data + w * h, matte.values.begin());
    std::copy(data + w * h, data + 4 * w * h, guide.values.begin());
    bc::RefineNet net({.ctx = ctx_, .level = level, .width = w, .height = h});
    ASSERT_TRUE(net.IsBuilt());
    const std::vector<uint8_t> weights = ReadBytes("refine_level" + std::to_string(level) + ".bin");
    ASSERT_EQ(static_cast<int>(weights.size()), bc::RefineNet::WeightBytes(level));
    ASSERT_EQ(net.Load(net.SplitWeights(weights)), 0);
    const gk::Surfaces scratch = surfaces_.AddMany2D(3, 4 * w, h);
    const gk::Surface guide_surface = Upload(guide, 0, 4);
    // The refined matte goes into the guide's own surface, as in the pipeline.
    ASSERT_EQ(RunModule(net, {Upload(matte), guide_surface}, {guide_surface}, scratch), 0);
    Tensor out = Download(guide_surface, Tensor(4, w, h), 0, 4);
    out.values.resize(size_t(w) * h);
    out.channels = 1;
    EXPECT_LE(Compare(out, data + 4 * w * h).largest, 1e-5f);
  }
}

}  // namespace
