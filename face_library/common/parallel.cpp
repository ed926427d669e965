// One task arena for the whole process, made on first use; none when there is a single thread.
#include "face_library/common/parallel.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace kvo {
namespace {

int ThreadCount() {
  cpu_set_t allowed;
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  const char* setting = std::getenv("GKRT_THREADS");
  const long cap = setting ? std::strtol(setting, nullptr, 10) : 0;
  return cap > 0 && cap < cores ? static_cast<int>(cap) : cores;
}

std::unique_ptr<tbb::task_arena> MakeArena(int threads) {
  return threads > 1 ? std::make_unique<tbb::task_arena>(threads) : nullptr;
}

std::unique_ptr<tbb::task_arena>& Arena() {
  static std::unique_ptr<tbb::task_arena> arena = MakeArena(ThreadCount());
  return arena;
}

}  // namespace

void ParallelFor(int count, const std::function<void(int)>& body) {
  tbb::task_arena* const arena = count > 1 ? Arena().get() : nullptr;
  if (!arena) {
    for (int i = 0; i < count; ++i) body(i);
    return;
  }
  arena->execute([&] { tbb::parallel_for(0, count, body, tbb::simple_partitioner()); });
}

void SetWorkerThreads(int threads) { Arena() = MakeArena(std::min(threads, ThreadCount())); }

}  // namespace kvo
