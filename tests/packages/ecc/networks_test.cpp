// The eye networks, built from the shared operators, reproduce the training framework's outputs on the
// fixtures cut from the test portrait.
#include "packages/ecc/model/networks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "gk4nn/ops/nn/program.h"
#include "packages/ecc/weights.h"
#include "tests/support/operator_test.h"

namespace ecc {
namespace {

using gk::test::Tensor;

std::vector<float> Fixture(const std::string& name) {
  std::ifstream file(std::string(ZOLT_SOURCE_DIR) + "/models/eye_contact/fixtures/" + name, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
  std::vector<float> floats(bytes.size() / sizeof(float));
  std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
  return floats;
}

Tensor TensorOf(const std::string& name, int channels, int width, int height, int items) {
  Tensor t(channels, width, height, items);
  const std::vector<float> values = Fixture(name);
  EXPECT_EQ(values.size(), t.values.size()) << name;
  std::copy_n(values.begin(), std::min(values.size(), t.values.size()), t.values.begin());
  return t;
}

float MaxError(const char* name, std::span<const float> a, std::span<const float> b) {
  EXPECT_EQ(a.size(), b.size());
  float e = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const float d = std::abs(a[i] - b[i]);
    e = std::isnan(d) ? INFINITY : std::max(e, d);
  }
  testing::Test::RecordProperty(name, std::to_string(e));  // shown in the XML report
  return e;
}

struct Case {
  int prec;
  bool narrow;                       // with only the channels whose weights are not all zero
  float flow, classifier, refinery;  // largest differences allowed
};

class EyeNetworks : public gk::test::OperatorTest, public testing::WithParamInterface<Case> {
 protected:
  EyeNetworks() : OperatorTest(gk::nn::Program()) {}

  template <class Net>
  void Load(Net& net, std::span<const uint8_t> blob) {
    ASSERT_TRUE(net.IsBuilt());
    // Every layer gets all of its weights.
    const gk::Weights weights = net.SplitWeights(blob);
    size_t total = 0;
    for (const auto& [name, bytes] : weights) total += bytes.size();
    ASSERT_EQ(total, size_t(net.WeightSize()));
    ASSERT_EQ(net.Load(weights), 0);
  }
};

// Single precision differs from the fixtures by rounding; halves carry 11 bits, and then the motion (a few
// pixels) differs by about 0.014 pixels, the logits by 0.001 and the colours by 0.0005.
TEST_P(EyeNetworks, ReproduceTheTrainedModels) {
  const Case c = GetParam();
  const std::vector<uint8_t> blob = LoadEccWeights("");
  const std::span<const uint8_t> flow_weights(blob.data(), ECC::kWeightBytes);
  ASSERT_EQ(blob.size(), size_t{ECC::kWeightBytes + EccNG::kWeightBytes});

  const std::span<const uint8_t> classifier_weights = std::span(blob).subspan(ECC::kWeightBytes);
  // The trained networks are half as wide as their stored weights.
  const int flow_channels = c.narrow ? ECC::LiveChannels(flow_weights) : 0;
  const int classifier_channels = c.narrow ? EccNG::LiveChannels(classifier_weights) : 0;
  if (c.narrow) {
    EXPECT_EQ(flow_channels, 16);
    EXPECT_EQ(classifier_channels, 16);
  }
  ECC flow({.ctx = ctx_, .live_channels = flow_channels, .prec = c.prec});
  Load(flow, flow_weights);
  EXPECT_EQ(flow.IntermediateCount(), 10);
  const gk::Surfaces scratch = surfaces_.AddMany2D(10, 1024, 512);
  const Tensor shape(4, 64, 32, 2);
  const gk::Surface out = Blank(shape, 0, 4);
  ASSERT_EQ(RunModule(flow, {Upload(TensorOf("flow_input.bin", 4, 64, 32, 2), c.prec, 4)}, {out}, scratch),
            0);
  const std::vector<float> expected_motion = Fixture("flow_output.bin");
  EXPECT_LT(MaxError("flow", Download(out, shape, 0, 4).values, expected_motion), c.flow);
  // The fixture is not trivial: the motion reaches a pixel somewhere.
  float largest = 0;
  for (float v : expected_motion) largest = std::max(largest, std::abs(v));
  EXPECT_GT(largest, 0.5f);

  EccNG classifier({.ctx = ctx_, .live_channels = classifier_channels, .prec = c.prec});
  Load(classifier, classifier_weights);
  const Tensor logits_shape(16, 1, 1);
  const gk::Surface logits = surfaces_.Add2D(16, 16);
  ASSERT_EQ(RunModule(classifier, {Upload(TensorOf("classifier_input.bin", 8, 64, 64, 1), c.prec, 4)},
                      {logits}, scratch),
            0);
  std::vector<float> values(16 * 16);
  ASSERT_EQ(gk::ReadSurface(logits, values.data(), values.size() * 4), 0);
  values.resize(16);
  EXPECT_LT(MaxError("classifier", values, Fixture("classifier_output.bin")), c.classifier);

  const std::vector<uint8_t> refinery_blob = LoadRefineryNetWeights("");
  const int refinery_channels = c.narrow ? EccRefineryNet::LiveChannels(refinery_blob) : 0;
  if (c.narrow) {
    EXPECT_EQ(refinery_channels, 32);
  }
  EccRefineryNet refinery({.ctx = ctx_, .live_channels = refinery_channels, .prec = c.prec});
  Load(refinery, refinery_blob);
  const Tensor refined_shape(3, 64, 32, 2);
  const gk::Surface refined = Blank(refined_shape, c.prec, 3);
  // Its last concatenation, 70 channels four to a row, takes 1,152 rows.
  ASSERT_EQ(RunModule(refinery, {Upload(TensorOf("refinery_input.bin", 6, 64, 32, 2), c.prec, 3)}, {refined},
                      surfaces_.AddMany2D(6, 1024, 2048)),
            0);
  EXPECT_LT(MaxError("refinery", Download(refined, refined_shape, c.prec, 3).values,
                     Fixture("refinery_output.bin")),
            c.refinery);
}

INSTANTIATE_TEST_SUITE_P(Precisions, EyeNetworks,
                         testing::Values(Case{0, false, 1e-4f, 1e-4f, 1e-4f},
                                         Case{1, false, 0.04f, 0.005f, 0.002f},
                                         Case{0, true, 1e-4f, 1e-4f, 1e-4f},
                                         Case{1, true, 0.04f, 0.005f, 0.002f}));

class EyeFlowShapes : public gk::test::OperatorTest {
 protected:
  EyeFlowShapes() : OperatorTest(gk::nn::Program()) {}
};

// The network quarters its tiles: below 16 pixels it is not built, and its sizes round toward zero.
TEST_F(EyeFlowShapes, BuildsFromSixteenPixelsUp) {
  gk::test::LogCapture log;
  EXPECT_FALSE(ECC({.ctx = ctx_, .width = 12, .height = 32}).IsBuilt());
  EXPECT_FALSE(ECC({.ctx = ctx_, .width = 64, .height = 15}).IsBuilt());
  const ECC small({.ctx = ctx_, .width = 18, .height = 16, .prec = 1});
  EXPECT_TRUE(small.IsBuilt());
  EXPECT_EQ(small.IntermediateCount(), 10);
}

// A single weight of a channel that would be left out keeps the stored width.
TEST_F(EyeFlowShapes, NarrowOnlyWhereTheLeftOutChannelsAreZero) {
  std::vector<uint8_t> blob = LoadEccWeights("");
  const auto set = [&](size_t at_float, float value) { std::memcpy(&blob[at_float * 4], &value, 4); };
  const std::span<const uint8_t> flow(blob.data(), ECC::kWeightBytes);
  const std::span<const uint8_t> classifier = std::span(blob).subspan(ECC::kWeightBytes);
  EXPECT_EQ(ECC::LiveChannels(flow), 16);
  EXPECT_EQ(EccNG::LiveChannels(classifier), 16);
  // The first pointwise convolution, [32][4] after the 4 x 9 depthwise weights: channel 20 from input 0.
  set(4 * 9 + 20 * 4, 0.5f);
  // The classifier's first convolution, [32][8][3][3]: channel 20.
  set(ECC::kWeightBytes / 4 + 20 * 8 * 9, 0.5f);
  EXPECT_EQ(ECC::LiveChannels(flow), 32);
  EXPECT_EQ(EccNG::LiveChannels(classifier), 32);
  std::vector<uint8_t> refinery = LoadRefineryNetWeights("");
  EXPECT_EQ(EccRefineryNet::LiveChannels(refinery), 32);
  // The bias of conv1_0's channel 40, after its [64][6][3][3] weights.
  std::memcpy(&refinery[(64 * 6 * 9 + 40) * 4], &blob[(4 * 9 + 20 * 4) * 4], 4);
  EXPECT_EQ(EccRefineryNet::LiveChannels(refinery), 64);
  // A short blob is never narrowed.
  EXPECT_EQ(EccNG::LiveChannels(std::span(blob).subspan(ECC::kWeightBytes, 1000)), 32);
}

}  // namespace
}  // namespace ecc
