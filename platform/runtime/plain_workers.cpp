// The workers of thread sanitizer builds: plain threads, whose every handover the sanitizer sees. Each launch
// deals its chunks out in turn among the threads that it is given, the first to the caller, so that every
// launch of several chunks really runs on several threads and the sanitizer checks how the kernels divide
// their work.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/workers.h"

namespace gkrt {
namespace {

constexpr int kChunksPerThread = 4;

thread_local bool on_worker = false;

}  // namespace

class Workers::Pool {
 public:
  explicit Pool(int threads) {
    threads_.reserve(static_cast<size_t>(threads - 1));
    for (int thread = 1; thread < threads; ++thread) threads_.emplace_back([this, thread] { Serve(thread); });
  }
  ~Pool() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A launch from inside a launch, or beside another, runs on its caller alone.
  void Run(int count, int chunks, int threads, Body body, const void* closure) {
    std::unique_lock lock(mutex_);
    if (busy_ || on_worker) {
      lock.unlock();
      return body(closure, 0, count);
    }
    busy_ = true;
    threads = std::clamp(threads, 1, Threads());
    launch_ = {.count = count,
               .chunks = std::min(chunks, threads * kChunksPerThread),
               .threads = threads,
               .body = body,
               .closure = closure};
    unfinished_ = static_cast<int>(threads_.size());
    ++generation_;
    lock.unlock();
    start_.notify_all();
    Share(0);
    lock.lock();
    finished_.wait(lock, [&] { return unfinished_ == 0; });
    busy_ = false;
  }

 private:
  struct Launch {
    int count = 0, chunks = 0;
    int threads = 1;  // those that take chunks, the caller first
    Body body = nullptr;
    const void* closure = nullptr;
  };

  int Threads() const { return static_cast<int>(threads_.size()) + 1; }

  // Chunks thread, thread + threads, ...
  void Share(int thread) const {
    const Launch& l = launch_;
    const auto boundary = [&](int chunk) { return static_cast<int>(int64_t{l.count} * chunk / l.chunks); };
    if (thread >= l.threads) return;
    for (int chunk = thread; chunk < l.chunks; chunk += l.threads)
      l.body(l.closure, boundary(chunk), boundary(chunk + 1));
  }

  void Serve(int thread) {
    on_worker = true;
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      lock.unlock();
      Share(thread);
      lock.lock();
      if (--unfinished_ == 0) finished_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable start_, finished_;
  // Written only while no worker has a share of a launch left.
  Launch launch_;
  uint64_t generation_ = 0;
  int unfinished_ = 0;  // workers that have not finished their share
  bool busy_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

Workers::Workers()
    : threads_(WorkerThreadCount()), pool_(threads_ > 1 ? std::make_unique<Pool>(threads_) : nullptr) {}

Workers::~Workers() = default;

void Workers::Run(int count, int chunks, int threads, Body body, const void* closure) {
  if (!pool_) return body(closure, 0, count);
  pool_->Run(count, chunks, threads, body, closure);
}

}  // namespace gkrt
