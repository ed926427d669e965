// The threads that share a kernel's work.
#pragma once

#include <memory>

#include "platform/runtime/launch.h"

namespace gkrt {

class Workers final : public Scheduler {
 public:
  // One thread per core that the process may use, the caller's included; GKRT_THREADS lowers the number.
  Workers();
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Null with a single thread: then none is ever started.
  Scheduler* scheduler() { return pool_ ? this : nullptr; }

  void Run(int count, int chunks, int threads, Body body, const void* closure) override;
  int Threads() const override { return threads_; }

 private:
  // Threads that watch for launches a short while and then sleep (workers.cpp) or, in thread sanitizer
  // builds, plain threads that deal every launch's chunks out in turn (plain_workers.cpp).
  class Pool;

  int threads_;
  std::unique_ptr<Pool> pool_;
};

// The thread count that Workers use: the cores that the process may use, or GKRT_THREADS if that is fewer.
int WorkerThreadCount();

}  // namespace gkrt
