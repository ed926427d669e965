#include "gk4nn/ops/nn/elementwise.h"

#include <cmath>

#include "gk4nn/ops/nn/precision.h"
#include "gk4nn/ops/nn/program.h"
#include "tests/support/operator_test.h"

namespace gk::test {
namespace {

class ElementwiseTest : public OperatorTest {
 protected:
  ElementwiseTest() : OperatorTest(nn::Program()) {}
};

// Channels, width, height, batch and precision: 40 values of half precision, a tensor smaller than a block,
// two items, two rows of planes.
struct Shape {
  int channels, width, height, batch, prec;
};
constexpr Shape kShapes[] = {
    {1, 40, 3, 1, 1}, {4, 4, 2, 1, 0}, {8, 5, 3, 2, 0}, {16, 8, 8, 1, 1}, {3, 7, 9, 2, 1}};

Tensor Apply(const Tensor& a, const Tensor& b, float (*f)(float, float)) {
  Tensor out = a;
  for (size_t i = 0; i < out.values.size(); ++i) out.values[i] = f(a.values[i], b.values[i]);
  return out;
}

TEST_F(ElementwiseTest, AddsComparesAndRoundsEveryValue) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.channels << " channels of " << s.width << "x" << s.height
                                    << ", batch " << s.batch << ", precision " << s.prec);
    const Tensor a = Tensor::Random(s.channels, s.width, s.height, s.batch);
    const Tensor b = Tensor::Random(s.channels, s.width, s.height, s.batch);
    const Surface in0 = Upload(a, s.prec), in1 = Upload(b, s.prec);
    const float tolerance = s.prec == kHalfPrecision ? 1e-3f : 1e-6f;
    const nn::ElementwiseParameter p{.ctx = ctx_,
                                     .width = s.width,
                                     .height = s.height,
                                     .channels = s.channels,
                                     .scale0 = 1.5f,
                                     .scale1 = -0.25f,
                                     .batch = s.batch,
                                     .prec = s.prec};
    ForEachInstructionSet([&] {
      const auto run = [&](Module&& module, const Tensor& expected) {
        const Surface out = Blank(a, s.prec);
        ASSERT_TRUE(module.IsBuilt());
        ASSERT_EQ(RunModule(module, {in0, in1}, {out}), 0);
        EXPECT_TRUE(Near(Download(out, a, s.prec), expected, tolerance)) << module.GetName();
      };
      run(nn::module::Add(p), Apply(a, b, [](float x, float y) { return 1.5f * x - 0.25f * y; }));
      // These cover whole blocks only: the shapes whose rows are whole blocks.
      const int values = s.width * ChannelPitch(s.channels);
      if (values % nn::BlockColumns(s.prec) != 0 || s.channels / ChannelPitch(s.channels) * s.height % 8 != 0)
        return;
      run(nn::module::ElementMax(p), Apply(a, b, [](float x, float y) { return std::max(x, y); }));
      run(nn::module::ElementMin(p), Apply(a, b, [](float x, float y) { return std::min(x, y); }));
      run(nn::module::Sigmoid(p), Apply(a, b, [](float x, float) { return 1 / (1 + std::exp(-x)); }));
    });
  }
}

TEST_F(ElementwiseTest, LeavesOutThePartialBlocksWhereTheyRoundDown) {
  // 40 half-precision values a row: two whole blocks of 16 and 8 values left out.
  const Tensor a = Tensor::Random(1, 40, 8);
  const Surface surface = Upload(a, kHalfPrecision);
  nn::module::Sigmoid sigmoid({.ctx = ctx_, .width = 40, .height = 8, .prec = kHalfPrecision});
  EXPECT_EQ(sigmoid.GetLayers()[0]->Threads(), (ThreadSpace{2, 1}));
  ASSERT_EQ(RunModule(sigmoid, {surface}, {surface}), 0);
  Tensor expected = a;
  expected.Fill([&](int, int, int y, int x) {
    const float v = a.at(0, 0, y, x);
    return x < 32 ? 1 / (1 + std::exp(-v)) : v;
  });
  EXPECT_TRUE(Near(Download(surface, a, kHalfPrecision), expected, 1e-3f));
  // At an offset, in place: the motion filter's second field.
  const Tensor fields = Tensor::Random(1, 16, 8);
  const Surface both = Upload(fields);
  nn::module::Sigmoid second({.ctx = ctx_, .offset_x = 8, .width = 8, .height = 8});
  ASSERT_EQ(RunModule(second, {both}, {both}), 0);
  expected = fields;
  expected.Fill([&](int, int, int y, int x) {
    const float v = fields.at(0, 0, y, x);
    return x >= 8 ? 1 / (1 + std::exp(-v)) : v;
  });
  EXPECT_TRUE(Near(Download(both, fields), expected, 1e-6f));
}

TEST_F(ElementwiseTest, RoundsToNearestEvenOrKeeps) {
  Tensor a(1, 8, 8);
  a.Fill([](int, int, int y, int x) { return (y * 8 + x - 32) * 0.25f; });
  for (const int prec : {0, 1}) {
    const Surface in = Upload(a, prec);
    for (const int mode : {nn::RoundParameter::kKeep, nn::RoundParameter::kToNearest}) {
      const Surface out = Blank(a, prec);
      nn::module::Round round({.ctx = ctx_, .width = 8, .height = 8, .mode = mode, .prec = prec});
      ASSERT_EQ(RunModule(round, {in}, {out}), 0);
      Tensor expected = a;
      if (mode != nn::RoundParameter::kKeep) {
        for (float& v : expected.values) v = std::nearbyint(v);
      }
      EXPECT_TRUE(Near(Download(out, a, prec), expected));
    }
  }
  EXPECT_FALSE(nn::module::Round({.ctx = ctx_, .width = 8, .height = 8, .prec = 2}).IsBuilt());
  EXPECT_TRUE(nn::module::Add({.ctx = ctx_, .width = 8, .height = 8, .prec = 2}).IsBuilt());
}

TEST_F(ElementwiseTest, RefusesShapesThatWouldComputeNothing) {
  // 9 channels leave a last row of planes half full; zero sizes would divide by zero.
  EXPECT_FALSE(nn::module::Add({.ctx = ctx_, .width = 8, .height = 8, .channels = 9}).IsBuilt());
  EXPECT_FALSE(nn::module::Add({.ctx = ctx_, .width = 0, .height = 8}).IsBuilt());
  EXPECT_FALSE(nn::module::ElementMin({.ctx = ctx_, .width = 8, .height = 8, .channels = 0}).IsBuilt());
  // Too few surfaces are refused rather than read.
  nn::module::Add add({.ctx = ctx_, .width = 8, .height = 8});
  const Surface one = Upload(Tensor::Random(1, 8, 8));
  EXPECT_EQ(add({one}, {}, {one}).Status(), GK_FAILURE);
}

TEST_F(ElementwiseTest, ConvertsBetweenPrecisions) {
  for (const auto& [width, height] : {std::pair{100, 1}, {48, 20}, {40, 3}}) {
    const Tensor values = Tensor::Random(1, width, height);
    const Surface half = Blank(values, kHalfPrecision), single = Blank(values);
    const bool flat = height == 1;
    const nn::PrecisionParameter p{.ctx = ctx_, .width = width, .height = height};
    std::unique_ptr<Module> to_half, to_float;
    if (flat) {
      to_half = std::make_unique<nn::module::ToHalf1D>(p),
      to_float = std::make_unique<nn::module::ToFloat1D>(p);
    } else {
      to_half = std::make_unique<nn::module::ToHalf2D>(p),
      to_float = std::make_unique<nn::module::ToFloat2D>(p);
    }
    EXPECT_EQ(to_half->OutputPitch(), -1);
    ASSERT_EQ(RunModule(*to_half, {Upload(values)}, {half}), 0);
    EXPECT_TRUE(Near(Download(half, values, kHalfPrecision), values));
    ASSERT_EQ(RunModule(*to_float, {half}, {single}), 0);
    EXPECT_TRUE(Near(Download(single, values), values));
  }
  // Ties go to even; too large becomes infinite; subnormal halves are kept.
  Tensor odd(1, 16, 1);
  const float values[] = {1 + 0x1p-11f, 1 + 3 * 0x1p-11f, 70000, -70000, 0x1p-20f, -0x1p-24f, 65504, 0.1f};
  const float halves[] = {1, 1 + 0x1p-9f, INFINITY, -INFINITY, 0x1p-20f, -0x1p-24f, 65504, 0.0999755859375f};
  std::copy(std::begin(values), std::end(values), odd.values.begin());
  Tensor expected = Tensor(1, 16, 1);
  std::copy(std::begin(halves), std::end(halves), expected.values.begin());
  ForEachInstructionSet([&] {
    nn::module::ToHalf1D to_half({.ctx = ctx_, .width = 16});
    const Surface half = Blank(odd, kHalfPrecision), single = Blank(odd);
    ASSERT_EQ(RunModule(to_half, {Upload(odd)}, {half}), 0);
    nn::module::ToFloat1D to_float({.ctx = ctx_, .width = 16});
    ASSERT_EQ(RunModule(to_float, {half}, {single}), 0);
    EXPECT_THAT(Download(single, odd).values, testing::ElementsAreArray(expected.values));
  });
  EXPECT_EQ(nn::module::ToHalf1D({.ctx = ctx_, .width = 100}).GetLayers()[0]->Threads(), (ThreadSpace{7, 1}));
  EXPECT_EQ(nn::module::ToHalf2D({.ctx = ctx_, .width = 48, .height = 20}).GetLayers()[0]->Threads(),
            (ThreadSpace{3, 3}));
  EXPECT_FALSE(nn::module::ToFloat1D({.ctx = ctx_, .width = 8, .height = 2}).IsBuilt());
}

}  // namespace
}  // namespace gk::test
