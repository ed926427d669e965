// What a kernel is told about its launch, and how it spreads its work over the cores.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/media/format.h"

namespace gkrt {

// A surface as a kernel sees it; all zero for "no surface". A buffer is one row of bytes.
struct Memory {
  uint8_t* data = nullptr;
  size_t size = 0;
  int width = 0;
  int height = 0;
  int pitch = 0;
  platform::Format format = platform::Format::kNone;
};

// A sampler as a kernel sees it. All of them clamp.
struct Sampler {
  bool linear = false;
};

class Scheduler {
 public:
  using Body = void (*)(const void* closure, int begin, int end);

  // Covers [0, count) with at most `chunks` calls of the body, side by side on at most `threads` threads.
  virtual void Run(int count, int chunks, int threads, Body body, const void* closure) = 0;
  // The threads that may share the work, the caller's included.
  virtual int Threads() const = 0;

 protected:
  ~Scheduler() = default;
};

// A kernel is called once per launch and does the work of the whole thread space.
struct Launch {
  int width = 1;  // of the thread space
  int height = 1;
  Scheduler* scheduler = nullptr;
  // Of the scheduler's threads, those that the launch may use; 0 for all of them.
  int threads = 0;
  // Set by the first ParallelFor that shares its work, where the runtime asks.
  std::atomic<bool>* shared = nullptr;

  // The threads that ParallelFor may use. Kernels size their tasks by it; their results never depend on it.
  int Threads() const {
    if (!scheduler) return 1;
    return threads > 0 ? std::min(threads, scheduler->Threads()) : scheduler->Threads();
  }

  // Calls body(begin, end) on ranges that cover [0, count). `item_ns` is roughly what one item takes on one
  // core, in nanoseconds: little work stays on the calling thread. Results must not depend on the ranges.
  template <class Body>
  void ParallelFor(int count, double item_ns, const Body& body) const {
    constexpr double kSmallestSharedJobNs = 20'000;
    constexpr double kSmallestChunkNs = 5'000;
    if (count <= 0) return;
    const double total_ns = count * item_ns;
    if (!scheduler || count == 1 || total_ns < kSmallestSharedJobNs) return body(0, count);
    const int chunks = item_ns >= kSmallestChunkNs ? count : static_cast<int>(total_ns / kSmallestChunkNs);
    if (shared) shared->store(true, std::memory_order_relaxed);
    scheduler->Run(
        count, chunks, Threads(),
        [](const void* closure, int begin, int end) { (*static_cast<const Body*>(closure))(begin, end); },
        &body);
  }

  // The same, with body(item) for every item.
  template <class Body>
  void ForEach(int count, double item_ns, const Body& body) const {
    ParallelFor(count, item_ns, [&](int begin, int end) {
      for (int item = begin; item < end; ++item) body(item);
    });
  }
};

}  // namespace gkrt
