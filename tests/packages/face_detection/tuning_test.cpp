// The tuning table and the limit curves.
#include <gmock/gmock.h>

#include <thread>

#include "gk4nn/core/status.h"
#include "packages/face_detection/record/limits.h"
#include "packages/face_detection/record/tuning_table.h"

namespace face {
namespace {

using testing::ElementsAre;

// Checks that a tuning list can be overwritten but never renamed or resized, that reads and writes
// from two threads do not mix, and that the limit curves clamp outside their range. The table is
// shared state, so the second test hammers it from a writer thread while it reads.
TEST(TuningTable, ListsKeepTheirNamesAndLengths) {
  TuningTable table{{"filter", {1, 2, 3}}};
  EXPECT_EQ(table.Set("filter", std::vector<float>{4, 5, 6, 7}), 0);
  EXPECT_EQ(table.Set("filter", std::vector<float>{8}), 0);
  EXPECT_EQ(table.Set("filter", {}), GK_INVALID_ARGUMENTS);
  EXPECT_EQ(table.Set("Filter", std::vector<float>{9}), GK_INVALID_ARGUMENTS);
  // The 7 had no place in a list of three, and the single 8 replaced just the first value.
  EXPECT_THAT(table.Get("filter"), ElementsAre(8, 5, 6));
  EXPECT_THAT(table.Get("Filter"), ElementsAre(0));
}

TEST(TuningTable, ReadersNeverSeeHalfAWrite) {
  constexpr size_t kLength = 512;
  TuningTable table{{"list", std::vector<float>(kLength)}};
  const std::jthread writer([&](const std::stop_token& stop) {
    for (float value = 0; !stop.stop_requested(); ++value) table.Set("list", std::vector(kLength, value));
  });
  for (int i = 0; i < 20000; ++i) {
    const std::vector<float> list = table.Get("list");
    // A written list holds one value throughout, so differing ends would reveal a mixed read.
    ASSERT_EQ(list.front(), list.back());
  }
}

TEST(LimitsToWeight, IsAClampedRamp) {
  const struct {
    float x, limits[4], weight;
  } cases[] = {
      {0.45f, {0.4f, 0.6f, 0, 1}, 0.25f}, {0.45f, {0.4f, 0.6f, 1, 0}, 0.75f}, {2, {0.4f, 0.6f, 0.8f, 1}, 1},
      {-2, {0.4f, 0.6f, 1, 0.2f}, 1},     {0.5f, {0.6f, 0.4f, 1, 1}, 0},      {NAN, {0, 1, 0, 1}, 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(LimitsToWeight(c.x, c.limits), c.weight, 1e-5) << c.x;
  const float falling[] = {10, 14, 1, 0};
  EXPECT_FLOAT_EQ(AbsLimitsToWeight(-12, falling), 0.5f);
}

}  // namespace
}  // namespace face
