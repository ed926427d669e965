// The threads that share a kernel's work.
#pragma once

#include <memory>

#include "platform/runtime/launch.h"

namespace gkrt {

class Pool;

class Workers final : public Scheduler {
 public:
  // One thread per core that the process may use, the caller's included; GKRT_THREADS lowers the number.
  // The helper threads are shared by all queues of the process, and end with the last of them.
  Workers();
  ~Workers();

  // Null with a single thread: then no helper is ever started for this queue.
  Scheduler* scheduler() { return pool_ ? this : nullptr; }

  void Run(int count, int chunks, Body body, const void* closure) override;

 private:
  int threads_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace gkrt
