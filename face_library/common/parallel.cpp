// One task arena for the whole process, made on first use; none when there is a single thread.
#include "face_library/common/parallel.h"

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace kvo {
namespace {

// The cores that the process may use, or fewer when GKRT_THREADS says so.
int ThreadCount() {
  const int cores = tbb::info::default_concurrency();
  const char* const cap = std::getenv("GKRT_THREADS");
  const long threads = cap ? std::strtol(cap, nullptr, 10) : 0;
  return threads > 0 ? static_cast<int>(std::min<long>(threads, cores)) : cores;
}

// The arena of the worker threads; none with a single thread.
class Workers {
 public:
  Workers() { Reset(ThreadCount()); }
  void Reset(int threads) {
    arena_.reset();
    if (threads > 1) arena_.emplace(threads);
  }
  tbb::task_arena* arena() { return arena_ ? &*arena_ : nullptr; }

 private:
  std::optional<tbb::task_arena> arena_;
};

Workers& TheWorkers() {
  static Workers workers;
  return workers;
}

}  // namespace

void ParallelFor(int count, double total_ns, const std::function<void(int)>& body) {
  constexpr double kSmallestSharedJobNs = 400'000;
  tbb::task_arena* const arena =
      count > 1 && total_ns >= kSmallestSharedJobNs ? TheWorkers().arena() : nullptr;
  if (!arena) {
    for (int i = 0; i < count; ++i) body(i);
    return;
  }
  arena->execute([&] { tbb::parallel_for(0, count, body, tbb::simple_partitioner()); });
}

void SetWorkerThreads(int threads) { TheWorkers().Reset(std::min(threads, ThreadCount())); }

}  // namespace kvo
