#include "gk4nn/utility/cpu_tensor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace vt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Values Iota(int count, float first = 0) {
  Values values(count);
  for (int i = 0; i < count; ++i) values[i] = first + static_cast<float>(i);
  return values;
}

// Prints go to standard output; the tests see only the empty result.
TEST(CpuTensorTest, SumsAndProductsSaturate) {
  EXPECT_THAT(_Op({3.0e38f, -3.0e38f, 1}, {3.0e38f, -3.0e38f, 2}), ElementsAre(FLT_MAX, -FLT_MAX, 3));
  EXPECT_THAT(_Op({1e30f, 2}, {1e30f, 3}, Operation::kProduct), ElementsAre(FLT_MAX, 6));
  EXPECT_TRUE(std::isnan(_Op({NAN}, {1})[0]));
  EXPECT_THAT(_Op({1, 2}, {1}), IsEmpty());
}

TEST(CpuTensorTest, BroadcastAddSpreadsBOverTheTrailingExtents) {
  const Values a = Iota(20);
  Values rows = a;
  for (int i = 0; i < 20; ++i) rows[i] += static_cast<float>(i / 5 * 10);
  EXPECT_EQ(BroadcastAdd(a, {4, 5}, {0, 10, 20, 30}, {4}), rows);
  EXPECT_EQ(BroadcastAdd(a, {4, 1, 5}, {0, 10, 20, 30}, {4}), rows);
  EXPECT_EQ(BroadcastAdd(a, {4, 5}, {0.5f}, {1}), BroadcastAdd(a, {4, 5}, {0.5f}, {}));
  EXPECT_EQ(BroadcastAdd(a, {4, 5}, {0.5f}, {})[19], 19.5f);
  EXPECT_EQ(BroadcastAdd(a, {4, 5}, a, {20}), _Op(a, a));
  EXPECT_THAT(BroadcastAdd(a, {4, 5}, {1, 2, 3}, {3}), IsEmpty());
}

TEST(CpuTensorTest, ConcatJoinsAlongAnAxis) {
  const Values a = Iota(6);      // [2, 3]
  const Values b = Iota(8, 10);  // [2, 4]
  const Values joined{0, 1, 2, 10, 11, 12, 13, 3, 4, 5, 14, 15, 16, 17};
  EXPECT_EQ(Concat(a, {2, 3}, b, {2, 4}, 1), joined);
  EXPECT_EQ(Concat(a, {2, 3}, b, {2, 4}, -1), joined);
  EXPECT_THAT(Concat(a, {2, 3}, b, {2, 4}, 0), IsEmpty());
  EXPECT_THAT(Concat(a, {2, 3}, b, {2, 4}, 2), IsEmpty());
  EXPECT_THAT(Concat(a, {2, 3}, b, {2, 4}, -3), IsEmpty());
  EXPECT_THAT(Concat(Iota(32), {32, 1}, Iota(32, 100), {32, 1}, -1)[1], 100.0f);
  EXPECT_EQ(Concat(a, {2, 3}, b, {2, 3}, 1), Values{});  // b is not of its shape
}

TEST(CpuTensorTest, TransposePadAndIndicesFollowRowMajorOrder) {
  EXPECT_EQ(Transpose(Values{1, 2, 3, 4, 5, 6}, {2, 3}, {1, 0}), (Values{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(Transpose(std::vector<uint8_t>{1, 2, 3, 4, 5, 6}, {2, 3}, {1, 0}),
            (std::vector<uint8_t>{1, 4, 2, 5, 3, 6}));
  EXPECT_THAT(Transpose(Iota(6), {2, 3}, {0}), IsEmpty());
  EXPECT_THAT(Transpose(Iota(6), {2, 3}, {0, 2}), IsEmpty());
  EXPECT_THAT(Transpose(Iota(6), {2, 3}, {1, 1}), IsEmpty());

  EXPECT_EQ(Pad(Iota(6, 1), {2, 3}, {1, 1}), (Values{0, 1, 2, 3, 0, 0, 4, 5, 6, 0}));              // [2, 5]
  EXPECT_EQ(Pad(Iota(6, 1), {2, 3}, {1, 1, 0, 0}), (Values{0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0}));  // [4, 3]
  EXPECT_THAT(Pad(Iota(6), {2, 3}, {1, 1, 1}), IsEmpty());

  EXPECT_EQ(Index({1, 2}, {2, 3}), 5);
  EXPECT_EQ(Index({1}, {2, 3}), -1);
  EXPECT_EQ(Index({}, {}), 0);
  EXPECT_THAT(Unravel(5, {2, 3}), ElementsAre(1, 2));
  EXPECT_THAT(Range(2, 9, 3), ElementsAre(2, 5, 8));
  EXPECT_THAT(Range(0, 5, 0), IsEmpty());
  EXPECT_EQ(Size({}), 0);
  EXPECT_EQ(Product({}), 1);
  EXPECT_EQ(Size({2, 3, 4}), 24);
}

TEST(CpuTensorTest, ConvolvesWithPaddingGroupsDilationAndStride) {
  const Values x = Iota(9, 1);  // [1, 3, 3]
  const Values ones(9, 1.0f);
  EXPECT_EQ(Conv(x, {1, 3, 3}, ones, {1, 1, 3, 3}, 1), (Values{12, 21, 16, 27, 45, 33, 24, 39, 28}));
  EXPECT_EQ(Conv(x, {1, 3, 3}, ones, {1, 1, 3, 3}, 0), Values{45});
  EXPECT_EQ(Conv(x, {1, 3, 3}, {1, 1, 1, 1}, {1, 1, 2, 2}, 0, 1, 2), (Values{1 + 3 + 7 + 9}));
  EXPECT_EQ(Conv(Iota(16), {1, 4, 4}, {1}, {1, 1, 1, 1}, 0, 1, 1, 2), (Values{0, 2, 8, 10}));
  // A dense layer: output[o] = sum over i of w[o * in + i] x[i].
  EXPECT_EQ(Conv({1, 2, 3}, {3, 1, 1}, {1, 0, 0, 1, 1, 1}, {2, 3, 1, 1}), (Values{1, 6}));
  // Two groups, each its own channel.
  EXPECT_EQ(Conv({1, 2}, {2, 1, 1}, {3, 4}, {2, 1, 1, 1}, 0, 2), (Values{3, 8}));
  EXPECT_THAT(Conv(Iota(27), {3, 3, 3}, Values(36), {2, 2, 3, 3}, 0, 2), IsEmpty());
  EXPECT_THAT(Conv(Iota(8), {1, 3, 3}, ones, {1, 1, 3, 3}), IsEmpty());
  EXPECT_THAT(Conv(x, {1, 3, 3}, ones, {1, 1, 3, 3}, 0, 0), IsEmpty());
}

TEST(CpuTensorTest, Activations) {
  EXPECT_THAT(Relu({-1, 0, 2, NAN}), ElementsAre(0, 0, 2, 0));
  EXPECT_THAT(Sigmoid({0, 100}), ElementsAre(0.5f, 1));
  EXPECT_THAT(Tanh({0, 100, -100}), ElementsAre(0, 1, -1));
}

}  // namespace
}  // namespace vt
