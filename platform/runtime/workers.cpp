#include "platform/runtime/workers.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace gkrt {
namespace {

// Enough to even out cores of unequal speed, few enough to keep a chunk's set-up cheap.
constexpr int kChunksPerThread = 4;

int ThreadCount() {
  cpu_set_t allowed;
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  const char* setting = std::getenv("GKRT_THREADS");
  const long cap = setting ? std::strtol(setting, nullptr, 10) : 0;
  return cap > 0 && cap < cores ? static_cast<int>(cap) : cores;
}

}  // namespace

struct Workers::Arena : tbb::task_arena {
  using task_arena::task_arena;
};

Workers::Workers()
    : threads_(ThreadCount()), arena_(threads_ > 1 ? std::make_unique<Arena>(threads_) : nullptr) {}

Workers::~Workers() = default;

void Workers::Run(int count, int chunks, Body body, const void* closure) {
  if (!arena_) return body(closure, 0, count);
  chunks = std::min(chunks, threads_ * kChunksPerThread);
  const auto boundary = [&](int chunk) { return static_cast<int>(int64_t{count} * chunk / chunks); };
  // Whoever is awake takes the next chunk: the caller never waits for a worker that is still waking up.
  std::atomic<int> next = 0;
  const auto drain = [&](int /*thread*/) {
    for (int chunk = next++; chunk < chunks; chunk = next++)
      body(closure, boundary(chunk), boundary(chunk + 1));
  };
  arena_->execute(
      [&] { tbb::parallel_for(0, std::min(chunks, threads_), drain, tbb::simple_partitioner()); });
}

}  // namespace gkrt
