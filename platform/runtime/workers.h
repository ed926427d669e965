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

  // Null with a single thread: then none is ever started.
  Scheduler* scheduler() { return arena_ ? this : nullptr; }

  void Run(int count, int chunks, Body body, const void* closure) override;
  int Threads() const override { return threads_; }

 private:
  struct Arena;

  int threads_;
  std::unique_ptr<Arena> arena_;
};

}  // namespace gkrt
