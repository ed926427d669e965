#include "platform/runtime/workers.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace gkrt {
namespace {

using Clock = std::chrono::steady_clock;

// Enough to even out cores of unequal speed, few enough to keep a chunk's set-up cheap.
constexpr int kChunksPerThread = 4;
// How long a worker that has run out of work looks for more before it sleeps. Launches of one frame follow
// each other within microseconds, so a worker stays awake through them; between frames it sleeps and costs
// nothing, and waking it costs the frame only the worker's help with the first launch.
constexpr auto kSpinTime = std::chrono::microseconds(20);

int ThreadCount() {
  cpu_set_t allowed;
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  const char* setting = std::getenv("GKRT_THREADS");
  const long cap = setting ? std::strtol(setting, nullptr, 10) : 0;
  return cap > 0 && cap < cores ? static_cast<int>(cap) : cores;
}

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Calls done() until it holds, for at most kSpinTime. Whether it held.
template <class Done>
bool SpinUntil(const Done& done) {
  const auto end = Clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      Pause();
    }
    if (Clock::now() > end) return false;
  }
}

// Sleeps while `word` holds `value`, or until woken. The kernel's own wait: the library's spins and yields
// first, which would undo the short spin above.
void Sleep(std::atomic<uint32_t>& word, uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void WakeOne(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void WakeAll(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

}  // namespace

// Threads that sleep until a launch wakes them. A launch is cut into chunks; the caller and every worker
// that is awake take the next chunk until none is left, so the caller never waits for a worker to wake.
class Workers::Pool {
 public:
  explicit Pool(int threads) {
    threads_.reserve(static_cast<size_t>(threads - 1));
    // A worker that starts late still takes part in the launches made since the pool was.
    for (int i = 1; i < threads; ++i) threads_.emplace_back([this] { Serve(0); });
  }
  ~Pool() {
    stopping_.store(true);
    wake_.fetch_add(1);
    WakeAll(wake_);
    for (std::thread& thread : threads_) thread.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void Run(int count, int chunks, Body body, const void* closure) {
    if (busy_.exchange(true, std::memory_order_acquire)) return body(closure, 0, count);
    body_ = body;
    closure_ = closure;
    count_ = count;
    done_.store(0, std::memory_order_relaxed);
    job_.store(Job(++generation_, std::clamp(chunks, 1, 0xffff), 0), std::memory_order_release);
    wake_.fetch_add(1);
    // Each worker that wakes wakes the next: the caller pays for one system call at most.
    if (sleepers_.load() > 0) WakeOne(wake_);
    Drain();
    // The chunks that the workers took are the last ones: they finish about now.
    const int all = Chunks(job_.load(std::memory_order_relaxed));
    if (!SpinUntil([&] { return done_.load(std::memory_order_acquire) == all; })) {
      while (done_.load(std::memory_order_acquire) != all) std::this_thread::yield();
    }
    busy_.store(false, std::memory_order_release);
  }

 private:
  // The launch and how far it has got: generation, chunks and next chunk, 32, 16 and 16 bits. A worker takes
  // a chunk by advancing the next chunk of the generation that it saw, so one that saw a finished launch
  // takes nothing from it.
  static uint64_t Job(uint32_t generation, int chunks, int next) {
    return uint64_t{generation} << 32 | static_cast<uint64_t>(chunks) << 16 | static_cast<uint64_t>(next);
  }
  static int Chunks(uint64_t job) { return static_cast<int>(job >> 16 & 0xffff); }
  static int Next(uint64_t job) { return static_cast<int>(job & 0xffff); }

  bool Unclaimed() const {
    const uint64_t job = job_.load(std::memory_order_relaxed);
    return Next(job) < Chunks(job);
  }

  void Drain() {
    uint64_t job = job_.load(std::memory_order_acquire);
    while (Next(job) < Chunks(job)) {
      if (!job_.compare_exchange_weak(job, job + 1, std::memory_order_acquire)) continue;
      // A chunk that is taken and not done holds the launch, and so the fields below, as they are.
      const int chunk = Next(job), chunks = Chunks(job);
      const auto boundary = [&](int c) { return static_cast<int>(int64_t{count_} * c / chunks); };
      body_(closure_, boundary(chunk), boundary(chunk + 1));
      done_.fetch_add(1, std::memory_order_release);
      job = job_.load(std::memory_order_acquire);
    }
  }

  void Serve(uint32_t seen) {
    pthread_setname_np(pthread_self(), "gkrt worker");
    while (!stopping_.load()) {
      if (!SpinUntil([&] { return wake_.load(std::memory_order_relaxed) != seen; })) {
        sleepers_.fetch_add(1);
        while (wake_.load() == seen) Sleep(wake_, seen);
        sleepers_.fetch_sub(1);
        if (sleepers_.load() > 0 && Unclaimed()) WakeOne(wake_);
      }
      seen = wake_.load();
      Drain();
    }
  }

  std::atomic<bool> busy_ = false;  // one launch at a time
  uint32_t generation_ = 0;
  Body body_ = nullptr;
  const void* closure_ = nullptr;
  int count_ = 0;
  std::atomic<uint64_t> job_ = 0;
  std::atomic<int> done_ = 0;  // chunks finished

  std::atomic<uint32_t> wake_ = 0;  // advances with every launch
  std::atomic<int> sleepers_ = 0;
  std::atomic<bool> stopping_ = false;
  std::vector<std::thread> threads_;
};

namespace {

// Queues with as many threads share one pool, which lasts as long as any of them.
std::shared_ptr<Workers::Pool> SharedPool(int threads) {
  static std::mutex mutex;
  static auto* const pools = new std::map<int, std::weak_ptr<Workers::Pool>>;
  const std::lock_guard lock(mutex);
  std::weak_ptr<Workers::Pool>& entry = (*pools)[threads];
  std::shared_ptr<Workers::Pool> pool = entry.lock();
  if (!pool) entry = pool = std::make_shared<Workers::Pool>(threads);
  return pool;
}

}  // namespace

Workers::Workers() : threads_(ThreadCount()), pool_(threads_ > 1 ? SharedPool(threads_) : nullptr) {}

Workers::~Workers() = default;

void Workers::Run(int count, int chunks, Body body, const void* closure) {
  pool_->Run(count, std::min(chunks, threads_ * kChunksPerThread), body, closure);
}

}  // namespace gkrt
