// The runtime's worker threads, on their own: each item of a launch runs once, whoever takes it.

#include "platform/runtime/workers.h"

#include "platform/runtime/plane.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace gkrt {
namespace {

using namespace std::chrono_literals;

// Workers of four threads, fewer on a smaller machine or where GKRT_THREADS is set.
class WorkersTest : public ::testing::Test {
 protected:
  WorkersTest() {
    const bool set = std::getenv("GKRT_THREADS") != nullptr;
    if (!set) setenv("GKRT_THREADS", "4", 1);
    workers_ = std::make_unique<Workers>();
    if (!set) unsetenv("GKRT_THREADS");
  }

  // Launches body(item) over [0, count) in `chunks` calls, on at most `threads` threads (all of them: 0).
  template <class Body>
  void Run(int count, int chunks, const Body& body, int threads = 0) {
    workers_->Run(
        count, chunks, threads > 0 ? threads : workers_->Threads(),
        [](const void* closure, int begin, int end) {
          for (int item = begin; item < end; ++item) (*static_cast<const Body*>(closure))(item);
        },
        &body);
  }

  std::unique_ptr<Workers> workers_;
};

TEST_F(WorkersTest, EveryItemRunsOnceInLaunchesBackToBackAndAfterTheWorkersSleep) {
  if (workers_->Threads() < 2) GTEST_SKIP() << "a single core";
  struct Shape {
    int count, chunks;
  };
  // More chunks than items, one chunk, chunks of unequal size, and more chunks than the workers take.
  const Shape shapes[] = {{3, 8}, {1000, 1}, {1001, 7}, {5000, 1000}};
  std::vector<std::atomic<int>> runs(5000);
  for (int round = 0; round < 200; ++round) {
    for (const Shape shape : shapes) {
      Run(shape.count, shape.chunks, [&](int item) { runs[static_cast<size_t>(item)].fetch_add(1); });
      for (int item = 0; item < shape.count; ++item)
        ASSERT_EQ(runs[static_cast<size_t>(item)].exchange(0), 1) << shape.count << " items, round " << round;
    }
    if (round % 50 == 0) std::this_thread::sleep_for(2ms);  // the workers fall asleep
  }
}

TEST_F(WorkersTest, ASleepingWorkerWakesToShareALaunch) {
  if (workers_->Threads() < 2) GTEST_SKIP() << "a single core";
  std::this_thread::sleep_for(2ms);
  // The first item waits for the second to run on another thread: the caller alone would never finish.
  std::atomic<bool> second_ran = false;
  std::atomic<bool> waited_too_long = false;
  const std::thread::id caller = std::this_thread::get_id();
  Run(2, 2, [&](int item) {
    if (item == 1 || std::this_thread::get_id() != caller) {
      if (item == 1) second_ran = true;
      return;
    }
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!second_ran && !waited_too_long) waited_too_long = std::chrono::steady_clock::now() > give_up;
  });
  EXPECT_FALSE(waited_too_long);
}

TEST_F(WorkersTest, ALaunchInsideALaunchOrBesideAnotherRunsEveryItem) {
  std::atomic<int> inner = 0;
  Run(8, 8, [&](int /*item*/) { Run(10, 5, [&](int /*item*/) { inner.fetch_add(1); }); });
  EXPECT_EQ(inner, 80);

  std::atomic<int> total = 0;
  const auto many = [&] {
    for (int i = 0; i < 300; ++i) Run(100, 10, [&](int /*item*/) { total.fetch_add(1); });
  };
  std::thread other(many);
  many();
  other.join();
  EXPECT_EQ(total, 2 * 300 * 100);
}

// A launch given fewer threads than there are runs on no more of them, though the others are awake and
// watching for launches after a launch of all of them.
TEST_F(WorkersTest, ALaunchRunsOnNoMoreThreadsThanItIsGiven) {
  if (workers_->Threads() < 3) GTEST_SKIP() << "fewer than three cores";
  std::mutex mutex;
  std::set<std::thread::id> threads;
  const auto note = [&](int /*item*/) {
    std::this_thread::sleep_for(200us);
    const std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  };
  for (const int given : {2, workers_->Threads() - 1}) {
    for (int round = 0; round < 20; ++round) {
      Run(64, 64, [](int /*item*/) {});
      threads.clear();
      Run(32, 32, note, given);
      ASSERT_LE(static_cast<int>(threads.size()), given) << "round " << round;
    }
  }
}

// Workers that are given no launches sleep: the process takes next to no CPU time while its caller waits.
TEST_F(WorkersTest, IdleWorkersTakeNoCpuTime) {
  if (workers_->Threads() < 2) GTEST_SKIP() << "a single core";
  Run(1000, 100, [](int /*item*/) {});
  std::this_thread::sleep_for(20ms);
  const auto cpu_seconds = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  const double before = cpu_seconds();
  std::this_thread::sleep_for(200ms);
  // A worker that went on spinning alone would take all of the 200 ms.
  EXPECT_LT(cpu_seconds() - before, 0.05);
}

// Workers whose threads cannot all be started throw, having stopped the ones that did: a started thread left
// to its destructor would end the process.
TEST(WorkersStart, ThreadsThatCannotStartThrow) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need address space of their own";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("GKRT_THREADS", "4", 1);
        // Room for the first thread's stack and no more.
        rlimit limit{};
        getrlimit(RLIMIT_STACK, &limit);
        const rlim_t stack = limit.rlim_cur == RLIM_INFINITY ? rlim_t{8} << 20 : limit.rlim_cur;
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        limit.rlim_cur =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + stack * 3 / 2;
        setrlimit(RLIMIT_AS, &limit);
        try {
          const Workers workers;
          _exit(workers.Threads() == 1 ? 2 : 1);
        } catch (const std::system_error&) {
          _exit(0);
        }
      },
      ::testing::ExitedWithCode(0), "");
}

// Windows side by side on the same rows, each reaching below the surface so that it is a copy written back,
// fill their own columns and read no other thread's.
TEST_F(WorkersTest, WindowsSideBySideWriteOnlyTheirOwnColumns) {
  constexpr int kWidth = 16, kHeight = 4, kParts = 4;
  std::vector<float> values(size_t{kWidth} * kParts * kHeight);
  const Plane<float> surface(values.data(), kWidth * kParts, kHeight, kWidth * kParts);
  for (int round = 0; round < 50; ++round) {
    Run(kParts, kParts, [&](int part) {
      const Window<float> window(surface, {part * kWidth, 0, kWidth, kHeight + 3});
      for (int y = 0; y < kHeight + 3; ++y)
        std::fill_n(window.Row(y), kWidth, static_cast<float>(part + round));
    });
    for (int part = 0; part < kParts; ++part) {
      for (int y = 0; y < kHeight; ++y)
        ASSERT_EQ(surface.Row(y)[part * kWidth + kWidth - 1], static_cast<float>(part + round));
    }
  }
}

}  // namespace
}  // namespace gkrt
