#include "platform/runtime/workers.h"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>

namespace gkrt {
namespace {

// Enough to even out cores of unequal speed, few enough to keep a chunk's set-up cheap.
constexpr int kChunksPerThread = 4;

}  // namespace

class Workers::Pool : public tbb::task_arena {
 public:
  using task_arena::task_arena;
};

Workers::Workers()
    : threads_(WorkerThreadCount()), pool_(threads_ > 1 ? std::make_unique<Pool>(threads_) : nullptr) {}

Workers::~Workers() = default;

void Workers::Run(int count, int chunks, Body body, const void* closure) {
  if (!pool_) return body(closure, 0, count);
  chunks = std::min(chunks, threads_ * kChunksPerThread);
  const auto boundary = [&](int chunk) { return static_cast<int>(int64_t{count} * chunk / chunks); };
  // Whoever is awake takes the next chunk: the caller never waits for a worker that is still waking up.
  std::atomic<int> next = 0;
  const auto drain = [&](int /*thread*/) {
    for (int chunk = next++; chunk < chunks; chunk = next++)
      body(closure, boundary(chunk), boundary(chunk + 1));
  };
  pool_->execute([&] { tbb::parallel_for(0, std::min(chunks, threads_), drain, tbb::simple_partitioner()); });
}

}  // namespace gkrt
