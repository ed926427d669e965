// One task arena for the whole process, made on first use; none when there is a single thread. Thread
// sanitizer builds, which cannot see into Debian's oneTBB, share the work among plain threads of each call's
// own instead.
#include "face_library/common/parallel.h"

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace kvo {
namespace {

// The cores that the process may use, or fewer when GKRT_THREADS says so.
int ThreadCount() {
  const int cores = tbb::info::default_concurrency();
  const char* const cap = std::getenv("GKRT_THREADS");
  const long threads = cap ? std::strtol(cap, nullptr, 10) : 0;
  return threads > 0 ? static_cast<int>(std::min<long>(threads, cores)) : cores;
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kPlainThreads = true;
#else
constexpr bool kPlainThreads = false;
#endif

// The arena of the worker threads; none with a single thread.
class Workers {
 public:
  Workers() { Reset(ThreadCount()); }
  void Reset(int threads) {
    threads_ = threads;
    arena_.reset();
    if (threads > 1 && !kPlainThreads) arena_.emplace(threads);
  }
  int threads() const { return threads_; }
  tbb::task_arena* arena() { return arena_ ? &*arena_ : nullptr; }

 private:
  int threads_ = 1;
  std::optional<tbb::task_arena> arena_;
};

Workers& TheWorkers() {
  static Workers workers;
  return workers;
}

// Whoever is free takes the next item.
void OnPlainThreads(int threads, int count, const std::function<void(int)>& body) {
  std::atomic<int> next = 0;
  const auto drain = [&] {
    for (int i = next++; i < count; i = next++) body(i);
  };
  std::vector<std::thread> helpers;
  for (int i = 1; i < std::min(threads, count); ++i) helpers.emplace_back(drain);
  drain();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

void ParallelFor(int count, double total_ns, const std::function<void(int)>& body) {
  constexpr double kSmallestSharedJobNs = 400'000;
  Workers& workers = TheWorkers();
  const bool shared = count > 1 && total_ns >= kSmallestSharedJobNs && workers.threads() > 1;
  if (shared && kPlainThreads) return OnPlainThreads(workers.threads(), count, body);
  if (!shared) {
    for (int i = 0; i < count; ++i) body(i);
    return;
  }
  workers.arena()->execute([&] { tbb::parallel_for(0, count, body, tbb::simple_partitioner()); });
}

void SetWorkerThreads(int threads) { TheWorkers().Reset(std::min(threads, ThreadCount())); }

}  // namespace kvo
