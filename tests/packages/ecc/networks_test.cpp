// The eye networks reproduce the training framework's outputs on the fixtures cut from the test portrait.
#include "packages/ecc/networks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "packages/ecc/weights.h"

namespace ecc {
namespace {

std::vector<float> Fixture(const std::string& name) {
  std::ifstream file(std::string(ZOLT_SOURCE_DIR) + "/models/eye_contact/fixtures/" + name, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  return FloatsOf(bytes);
}

Tensor TensorOf(const std::string& name, int n, int c, int h, int w) {
  Tensor t(n, c, h, w);
  t.values = Fixture(name);
  EXPECT_EQ(t.values.size(), size_t(n) * c * h * w) << name;
  t.values.resize(size_t(n) * c * h * w);
  return t;
}

float MaxError(const char* name, std::span<const float> a, std::span<const float> b) {
  EXPECT_EQ(a.size(), b.size());
  float e = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) e = std::max(e, std::abs(a[i] - b[i]));
  testing::Test::RecordProperty(name, std::to_string(e));  // shown in the XML report
  return e;
}

struct Case {
  Precision precision;
  float flow, classifier, refinery;  // largest differences allowed
};

// Single precision differs from the fixtures by under 1e-5; halves carry 11 bits, and then the motion (a few
// pixels) differs by about 0.014 pixels, the logits by 0.001 and the colours by 0.0005.
class EyeNetworks : public testing::TestWithParam<Case> {};

TEST_P(EyeNetworks, ReproduceTheTrainedModels) {
  const Case c = GetParam();
  const std::vector<float> blob = FloatsOf(LoadEccWeights(""));
  WeightReader reader(blob);
  EyeFlowNetwork flow;
  GazeClassifier classifier;
  ASSERT_TRUE(flow.Load(reader));
  ASSERT_EQ(reader.Used() * 4, EyeFlowNetwork::kBytes);
  ASSERT_TRUE(classifier.Load(reader));
  ASSERT_EQ(reader.Used(), blob.size());

  const Tensor motion = flow.Forward(TensorOf("flow_input.bin", 2, 4, 32, 64), c.precision);
  const std::vector<float> expected_motion = Fixture("flow_output.bin");
  EXPECT_LT(MaxError("flow", motion.values, expected_motion), c.flow);
  // The fixture is not trivial: the motion reaches a pixel somewhere.
  float largest = 0;
  for (float v : expected_motion) largest = std::max(largest, std::abs(v));
  EXPECT_GT(largest, 0.5f);

  const std::vector<float> logits =
      classifier.Forward(TensorOf("classifier_input.bin", 1, 8, 64, 64), c.precision);
  EXPECT_LT(MaxError("classifier", logits, Fixture("classifier_output.bin")), c.classifier);

  const std::vector<float> refinery_blob = FloatsOf(LoadRefineryNetWeights(""));
  WeightReader refinery_reader(refinery_blob);
  RefineryNetwork refinery;
  ASSERT_TRUE(refinery.Load(refinery_reader));
  ASSERT_EQ(refinery_reader.Used(), refinery_blob.size());
  const Tensor refined = refinery.Forward(TensorOf("refinery_input.bin", 2, 6, 32, 64), c.precision);
  EXPECT_LT(MaxError("refinery", refined.values, Fixture("refinery_output.bin")), c.refinery);
}

INSTANTIATE_TEST_SUITE_P(Precisions, EyeNetworks,
                         testing::Values(Case{Precision::kSingle, 1e-4f, 1e-4f, 1e-4f},
                                         Case{Precision::kHalf, 0.04f, 0.005f, 0.002f}));

TEST(EyeNetworks, ShortBlobIsRefused) {
  const std::vector<float> blob(1000);
  WeightReader reader(blob);
  EyeFlowNetwork flow;
  EXPECT_FALSE(flow.Load(reader));
}

}  // namespace
}  // namespace ecc
