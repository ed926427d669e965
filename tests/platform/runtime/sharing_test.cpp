// The runtime's choice of which launches to share among the threads, from their measured times.

#include "platform/runtime/sharing.h"

#include <gtest/gtest.h>

namespace gkrt {
namespace {

// Launches of a kernel that take `shared_ns` when shared and `alone_ns` on their caller: how many of the
// launches from `from` on are shared.
int SharedLaunches(int launches, int from, int64_t shared_ns, int64_t alone_ns, bool shares = true) {
  Sharing sharing;
  int shared = 0;
  for (int i = 0; i < launches; ++i) {
    const bool allowed = sharing.Allowed();
    const bool did = allowed && shares;
    sharing.Record(did, did ? shared_ns : alone_ns);
    if (i >= from) shared += did;
  }
  return shared;
}

TEST(Sharing, SharesOnlyTheLaunchesThatItMakesFastEnough) {
  constexpr int kProbes = 2 * Sharing::kProbes;  // measured both ways
  const struct {
    const char* what;
    int64_t shared_ns, alone_ns;
    bool shared;
  } cases[] = {
      {"four times as fast", 25'000, 100'000, true},
      {"just fast enough", 40'000, 60'000, true},
      {"a little faster", 90'000, 100'000, false},
      {"slower", 300'000, 100'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SharedLaunches(400, kProbes, c.shared_ns, c.alone_ns), c.shared ? 400 - kProbes : 0);
  }
}

TEST(Sharing, TriesSharingFirstAndTakesTheBestOfItsProbes) {
  Sharing sharing;
  for (int i = 0; i < Sharing::kProbes; ++i) {
    ASSERT_TRUE(sharing.Allowed());
    sharing.Record(true, i == 0 ? 500'000 : 40'000);  // a first launch slowed by page faults
  }
  for (int i = 0; i < Sharing::kProbes; ++i) {
    ASSERT_FALSE(sharing.Allowed());
    sharing.Record(false, 100'000);
  }
  EXPECT_TRUE(sharing.Allowed());
}

TEST(Sharing, AKernelThatNeverSharesIsLeftToItsOwnChoice) {
  EXPECT_EQ(SharedLaunches(100, 0, 0, 100'000, /*shares=*/false), 0);
  Sharing sharing;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(sharing.Allowed());
    sharing.Record(false, 10'000);
  }
}

TEST(Sharing, MeasuresAgainFromTimeToTime) {
  // Sharing stopped paying; some launches later it pays again, and is found to.
  Sharing sharing;
  int64_t shared_ns = 300'000;
  int shared_late = 0;
  for (int i = 0; i < 3 * Sharing::kRemeasureEvery; ++i) {
    if (i == Sharing::kRemeasureEvery / 2) shared_ns = 20'000;
    const bool allowed = sharing.Allowed();
    sharing.Record(allowed, allowed ? shared_ns : 100'000);
    if (i >= 2 * Sharing::kRemeasureEvery) shared_late += allowed;
  }
  // All but the launches measured on their callers again.
  EXPECT_EQ(shared_late, Sharing::kRemeasureEvery - Sharing::kProbes);
}

}  // namespace
}  // namespace gkrt
