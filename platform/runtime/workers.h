// The threads that share a kernel's work.
#pragma once

#include <memory>
#include <vector>

#include "platform/runtime/launch.h"

namespace gkrt {

class Workers final : public Scheduler {
 public:
  // One thread per core that the process may use, the caller's included; GKRT_THREADS lowers the number.
  Workers();
  ~Workers();

  // Null with a single thread: then none is ever started.
  Scheduler* scheduler() { return arenas_.empty() ? nullptr : this; }

  void Run(int count, int chunks, int threads, Body body, const void* closure) override;
  int Threads() const override { return threads_; }

 private:
  struct Arena;

  int threads_;
  // arenas_[n - 2] admits n threads: a launch that n threads share wakes no more workers than it needs.
  std::vector<std::unique_ptr<Arena>> arenas_;
};

}  // namespace gkrt
