#include <cmath>

#include "gk4nn/ops/nn/batch_norm.h"
#include "gk4nn/ops/nn/pooling.h"
#include "gk4nn/ops/nn/program.h"
#include "gk4nn/ops/nn/reduce.h"
#include "tests/support/operator_test.h"

namespace gk::test {
namespace {

class PoolingTest : public OperatorTest {
 protected:
  PoolingTest() : OperatorTest(nn::Program()) {}
};

// Channels, size, batch, precision and window: 40 half-precision values, a 4 x 2 map, three planes in a row,
// two items, and partial windows at the edges.
struct Shape {
  int channels, width, height, batch, prec, block;
};
constexpr Shape kShapes[] = {
    {1, 40, 8, 1, 1, 2}, {16, 4, 2, 1, 1, 2}, {3, 10, 6, 2, 0, 2}, {8, 16, 16, 1, 1, 8}, {4, 13, 9, 2, 0, 4}};

TEST_F(PoolingTest, TakesTheMaximumOrMeanOfEachWindow) {
  for (const Shape& s : kShapes) {
    for (const bool mean : {false, true}) {
      for (const int safe : {0, 1}) {
        if (!mean && safe) continue;
        SCOPED_TRACE(testing::Message() << (mean ? "mean" : "max") << (safe ? " (safe)" : "") << " of "
                                        << s.channels << " channels of " << s.width << "x" << s.height
                                        << ", window " << s.block << ", precision " << s.prec);
        const Tensor in = Tensor::Random(s.channels, s.width, s.height, s.batch);
        Tensor expected(s.channels, s.width / s.block, s.height / s.block, s.batch);
        expected.Fill([&](int n, int c, int y, int x) {
          float result = mean ? 0 : -INFINITY;
          for (int dy = 0; dy < s.block; ++dy) {
            for (int dx = 0; dx < s.block; ++dx) {
              const float v = in.at(n, c, y * s.block + dy, x * s.block + dx);
              result = mean ? result + v / (s.block * s.block) : std::max(result, v);
            }
          }
          return result;
        });
        const nn::PoolingParameter p{.ctx = ctx_,
                                     .block_size = s.block,
                                     .width = s.width,
                                     .height = s.height,
                                     .channels = s.channels,
                                     .batch = s.batch,
                                     .safe_mode = safe,
                                     .prec = s.prec};
        std::unique_ptr<Module> pool;
        if (mean) {
          pool = std::make_unique<nn::module::AvgPooling2D>(p);
        } else {
          pool = std::make_unique<nn::module::MaxPooling2D>(p);
        }
        ASSERT_TRUE(pool->IsBuilt());
        // The safe half-precision mean writes single precision.
        const int out_prec = mean && safe ? kSinglePrecision : s.prec;
        const Surface input = Upload(in, s.prec);
        ForEachInstructionSet([&] {
          const Surface out = Blank(expected, out_prec);
          ASSERT_EQ(RunModule(*pool, {input}, {out}), 0);
          EXPECT_TRUE(
              Near(Download(out, expected, out_prec), expected, s.prec == kHalfPrecision ? 2e-3f : 1e-6f));
        });
      }
    }
  }
  EXPECT_FALSE(
      nn::module::MaxPooling2D({.ctx = ctx_, .block_size = 3, .width = 9, .height = 9, .channels = 1})
          .IsBuilt());
  EXPECT_FALSE(nn::module::MaxPooling2D({.ctx = ctx_, .width = 8, .height = 8, .channels = 0}).IsBuilt());
}

// A maximum over the channels that lie behind others on the input surface, which begin a row of planes.
TEST_F(PoolingTest, MaximumOfAPlacedInput) {
  for (const int prec : {0, 1}) {
    SCOPED_TRACE(prec);
    nn::module::MaxPooling2D pool({.ctx = ctx_, .width = 13, .height = 9, .channels = 8, .prec = prec});
    ASSERT_TRUE(pool.IsBuilt());
    const int pitch = pool.OutputPitch();
    EXPECT_EQ(pool.PlaceInput(pitch + 1), GK_CHANNELS_UNDIVISIABLE);
    ASSERT_EQ(pool.PlaceInput(8), 0);
    const Tensor joined = Tensor::Random(16, 13, 9);
    Tensor expected(8, 6, 4);
    expected.Fill([&](int n, int c, int y, int x) {
      return std::max({joined.at(n, c + 8, 2 * y, 2 * x), joined.at(n, c + 8, 2 * y, 2 * x + 1),
                       joined.at(n, c + 8, 2 * y + 1, 2 * x), joined.at(n, c + 8, 2 * y + 1, 2 * x + 1)});
    });
    const Surface input = Upload(joined, prec, pitch);
    ForEachInstructionSet([&] {
      const Surface out = Blank(expected, prec);
      ASSERT_EQ(RunModule(pool, {input}, {out}), 0);
      EXPECT_TRUE(Near(Download(out, expected, prec), expected, prec == kHalfPrecision ? 2e-3f : 1e-6f));
    });
  }
}

TEST_F(PoolingTest, ChannelAverageFillsEachPlaneWithItsMean) {
  for (const auto& [channels, pitch, prec, batch] : {std::array{1, 1, 0, 1}, {8, 4, 1, 2}, {6, 3, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << channels << " channels, precision " << prec);
    const Tensor in = Tensor::Random(channels, 20, 7, batch);
    Tensor expected = in;
    expected.Fill([&](int n, int c, int, int) {
      double sum = 0;
      for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 20; ++x) sum += in.at(n, c, y, x);
      }
      return static_cast<float>(sum / 140);
    });
    nn::module::ChannelAverage average({.ctx = ctx_,
                                        .width = 20,
                                        .height = 7,
                                        .channels = channels,
                                        .channel_pitch = pitch,
                                        .batch = batch,
                                        .prec = prec});
    ASSERT_TRUE(average.IsBuilt());
    EXPECT_EQ(average.IntermediateCount(), 1);
    const Surface out = Blank(in, prec, pitch), scratch = Blank(in, 0, pitch);
    ASSERT_EQ(RunModule(average, {Upload(in, prec, pitch)}, {out}, {scratch}), 0);
    EXPECT_TRUE(Near(Download(out, in, prec, pitch), expected, prec == kHalfPrecision ? 2e-3f : 1e-5f));
    EXPECT_LT(average({out}, {}, {out}).Status(), 0);  // without its intermediate
  }
}

TEST_F(PoolingTest, ReducesAnAreaToItsFirstValue) {
  const Tensor in = Tensor::Random(1, 40, 9);
  for (const int prec : {0, 1, nn::ReduceParameter::kMixedPrecision}) {
    const int in_prec = prec == 0 ? 0 : kHalfPrecision,
              out_prec = prec == kHalfPrecision ? kHalfPrecision : 0;
    const Surface input = Upload(in, in_prec);
    double sum = 0;
    float largest = -INFINITY, smallest = INFINITY;
    for (int y = 2; y < 9; ++y) {
      for (int x = 5; x < 40; ++x) {
        const float v = in.at(0, 0, y, x);
        sum += v, largest = std::max(largest, v), smallest = std::min(smallest, v);
      }
    }
    const nn::ReduceParameter p{
        .ctx = ctx_, .param0 = 5, .param1 = 2, .param2 = 35, .param3 = 20, .prec = prec};
    const auto first = [&](Module&& module) {
      const Surface out = Blank(Tensor(1, 8, 1), out_prec);
      EXPECT_EQ(RunModule(module, {input}, {out}), 0);
      return Download(out, Tensor(1, 8, 1), out_prec).values[0];
    };
    EXPECT_NEAR(first(nn::module::ReduceSum(p)), sum, prec == kHalfPrecision ? 0.2 : 1e-3);
    if (prec == nn::ReduceParameter::kMixedPrecision) continue;
    EXPECT_EQ(first(nn::module::ReduceMax(p)), largest);
    EXPECT_EQ(first(nn::module::ReduceMin(p)), smallest);
  }
}

TEST_F(PoolingTest, BatchNormScalesAndShiftsEachChannel) {
  for (const auto& [channels, pitch, prec, batch] : {std::array{3, 3, 1, 1}, {9, 4, 0, 2}, {16, 8, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << channels << " channels, precision " << prec);
    const Tensor in = Tensor::Random(channels, 40, 3, batch);
    std::vector<float> weights;
    for (int c = 0; c < channels; ++c) weights.insert(weights.end(), {0.5f + 0.25f * c, -1.0f + 0.125f * c});
    Tensor expected = in;
    expected.Fill(
        [&](int n, int c, int y, int x) { return in.at(n, c, y, x) * weights[2 * c] + weights[2 * c + 1]; });
    const nn::BatchNormParameter p{.ctx = ctx_,
                                   .channels = channels,
                                   .channel_pitch = pitch,
                                   .width = 40,
                                   .height = 3,
                                   .batch = batch,
                                   .prec = prec};
    nn::module::BatchNorm norm(p);
    ASSERT_TRUE(norm.IsBuilt());
    const Surface input = Upload(in, prec, pitch), out = Blank(in, prec, pitch);
    // Before its weights are loaded it runs nothing.
    EXPECT_EQ(norm({input}, {}, {out}).Status(), GK_FAILURE);
    const auto bytes = std::as_bytes(std::span(weights));
    const std::vector<uint8_t> blob(reinterpret_cast<const uint8_t*>(bytes.data()),
                                    reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size());
    ASSERT_EQ(norm.WeightSize(), static_cast<int>(blob.size()));
    const std::string name = norm.GetLayers()[0]->GetName();
    ASSERT_EQ(norm.Load({{name, blob}}), 0);
    ASSERT_EQ(RunModule(norm, {input}, {out}), 0);
    EXPECT_TRUE(Near(Download(out, in, prec, pitch), expected, prec == kHalfPrecision ? 2e-3f : 1e-6f));
    // Another weight count would read past the weights: refused; a new size is taken.
    nn::BatchNormParameter more = p;
    more.channels += 1;
    EXPECT_LT(norm.Reset(more), 0);
    nn::BatchNormParameter smaller = p;
    smaller.height = 2;
    EXPECT_EQ(norm.Reset(smaller), 0);
    EXPECT_LT(norm.Load({{name, std::vector<uint8_t>(blob.size() - 4)}}), 0);
  }
}

}  // namespace
}  // namespace gk::test
