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

  // While another thread's launch holds the workers, or from inside a launch, the body runs on the caller's
  // thread alone.
  void Run(int count, int chunks, Body body, const void* closure) override;
  int Threads() const override { return threads_; }

  class Pool;

 private:
  int threads_;
  std::shared_ptr<Pool> pool_;  // shared by every queue with as many threads
};

}  // namespace gkrt
