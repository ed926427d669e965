// The runtime's choice of which launches to share among the threads, from their measured times.

#include "platform/runtime/sharing.h"

#include <gtest/gtest.h>

#include <vector>

namespace gkrt {
namespace {

// A scheduler of two threads, whose launches are either shared or not.
constexpr int kTwo = 2;

// Launches of a kernel that take `shared_ns` when shared and `alone_ns` on their caller: how many of the
// launches from `from` on are shared.
int SharedLaunches(int launches, int from, int64_t shared_ns, int64_t alone_ns, bool shares = true) {
  Sharing sharing;
  int shared = 0;
  for (int i = 0; i < launches; ++i) {
    const bool allowed = sharing.Threads(kTwo) > 1;
    const bool did = allowed && shares;
    sharing.Record(did ? kTwo : 1, did ? shared_ns : alone_ns);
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
      {"four times as fast", 25'000, 100'000, true}, {"half as fast again", 40'000, 60'000, true},
      {"a quarter faster", 48'000, 60'000, true},    {"a little faster", 90'000, 100'000, false},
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
    ASSERT_EQ(sharing.Threads(kTwo), kTwo);
    sharing.Record(kTwo, i == 0 ? 500'000 : 40'000);  // a first launch slowed by page faults
  }
  for (int i = 0; i < Sharing::kProbes; ++i) {
    ASSERT_EQ(sharing.Threads(kTwo), 1);
    sharing.Record(1, 100'000);
  }
  EXPECT_EQ(sharing.Threads(kTwo), kTwo);
}

TEST(Sharing, AKernelThatNeverSharesIsLeftToItsOwnChoice) {
  EXPECT_EQ(SharedLaunches(100, 0, 0, 100'000, /*shares=*/false), 0);
  Sharing sharing;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(sharing.Threads(kTwo), kTwo);
    sharing.Record(1, 10'000);
  }
}

TEST(Sharing, MeasuresAgainFromTimeToTime) {
  // Sharing stopped paying; some launches later it pays again, and is found to.
  Sharing sharing;
  int64_t shared_ns = 300'000;
  int shared_late = 0;
  for (int i = 0; i < 3 * Sharing::kRemeasureEvery; ++i) {
    if (i == Sharing::kRemeasureEvery / 2) shared_ns = 20'000;
    const bool allowed = sharing.Threads(kTwo) > 1;
    sharing.Record(allowed ? kTwo : 1, allowed ? shared_ns : 100'000);
    if (i >= 2 * Sharing::kRemeasureEvery) shared_late += allowed;
  }
  // All but the launches measured on their callers again.
  EXPECT_EQ(shared_late, Sharing::kRemeasureEvery - Sharing::kProbes);
}

// Of eight threads, a kernel's launches are given the count that ran them fastest, the fewest of those as
// fast, or none where no count gains kGain over the caller alone; the counts are tried most first.
TEST(Sharing, TakesTheThreadsThatRanFastest) {
  const struct {
    const char* what;
    int64_t on_8, on_4, on_2, alone;
    int threads;
  } cases[] = {
      {"gains all the way", 20'000, 35'000, 60'000, 100'000, 8},
      {"four nearly as fast as eight", 30'000, 32'000, 55'000, 100'000, 8},
      {"four as fast as eight", 30'000, 30'000, 55'000, 100'000, 4},
      {"two the fastest", 50'000, 45'000, 44'000, 100'000, 2},
      {"four the fastest, eight slower", 60'000, 40'000, 70'000, 100'000, 4},
      {"a little, enough", 70'000, 75'000, 80'000, 100'000, 8},
      {"none gains enough", 85'000, 88'000, 90'000, 100'000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sharing sharing;
    std::vector<int> tried;
    for (int i = 0; i < 4 * Sharing::kProbes; ++i) {
      const int threads = sharing.Threads(8);
      tried.push_back(threads);
      sharing.Record(threads, threads == 8   ? c.on_8
                              : threads == 4 ? c.on_4
                              : threads == 2 ? c.on_2
                                             : c.alone);
    }
    std::vector<int> expected;
    for (const int threads : {8, 4, 2, 1}) expected.insert(expected.end(), Sharing::kProbes, threads);
    EXPECT_EQ(tried, expected);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(sharing.Threads(8), c.threads);
  }
  // Seven threads are tried as seven, four and two.
  Sharing sharing;
  std::vector<int> tried;
  for (int i = 0; i < 3 * Sharing::kProbes; ++i) {
    tried.push_back(sharing.Threads(7));
    sharing.Record(tried.back(), 10'000);
  }
  EXPECT_EQ(tried.front(), 7);
  EXPECT_EQ(tried[Sharing::kProbes], 4);
  EXPECT_EQ(tried.back(), 2);
}

}  // namespace
}  // namespace gkrt
