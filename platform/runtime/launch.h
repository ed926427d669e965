// What a kernel is told about its launch, and how it spreads its work over the cores.
#pragma once

#include <algorithm>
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

  // Covers [0, count) with at most `chunks` calls of the body, side by side on at most `threads` threads, the
  // caller's included: only those are woken.
  virtual void Run(int count, int chunks, int threads, Body body, const void* closure) = 0;
  // The threads that share the work, the caller's included.
  virtual int Threads() const = 0;

 protected:
  ~Scheduler() = default;
};

// A kernel is called once per launch and does the work of the whole thread space.
struct Launch {
  int width = 1;  // of the thread space
  int height = 1;
  Scheduler* scheduler = nullptr;

  // Work that pays for one more thread, in nanoseconds on one core: waking a worker and handing it a part
  // take tens of microseconds, and it spins a while when it has finished.
  static constexpr double kThreadWorkNs = 50'000;
  // Ranges that each thread is given, which evens out cores of unequal speed.
  static constexpr int kChunksPerThread = 4;

  // The threads that ParallelFor may use. Results never depend on it.
  int Threads() const { return scheduler ? scheduler->Threads() : 1; }
  // The threads that `total_ns` of work pays for, each of them given kThreadWorkNs at least. Kernels that
  // split their own work size their tasks by it.
  int ThreadsFor(double total_ns) const {
    const double shares = total_ns / kThreadWorkNs;
    return shares >= 2 ? static_cast<int>(std::min(shares, static_cast<double>(Threads()))) : 1;
  }

  // Calls body(begin, end) on ranges that cover [0, count). `item_ns` is roughly what one item takes on one
  // core, in nanoseconds: the work is shared among as many threads as it pays for, and work that pays for no
  // second one stays on the calling thread. Results must not depend on the ranges.
  template <class Body>
  void ParallelFor(int count, double item_ns, const Body& body) const {
    if (count <= 0) return;
    const int threads = std::min(count, ThreadsFor(count * item_ns));
    if (threads == 1) return body(0, count);
    scheduler->Run(
        count, std::min(count, threads * kChunksPerThread), threads,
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
