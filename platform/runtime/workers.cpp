#include "platform/runtime/workers.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace gkrt {
namespace {

using Clock = std::chrono::steady_clock;

// Enough to even out cores of unequal speed, few enough to keep a chunk's set-up cheap.
constexpr int kChunksPerThread = 4;

// How long a helper looks for the next launch before it sleeps. The launches of a network follow each other
// within microseconds, and waking a sleeping thread takes tens of them; a frame's last launch leaves every
// helper spinning this long, which at 30 frames a second stays a small share of one core.
constexpr auto kSpinTime = std::chrono::microseconds(50);

int ThreadCount() {
  cpu_set_t allowed;
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  const char* setting = std::getenv("GKRT_THREADS");
  const long cap = setting ? std::strtol(setting, nullptr, 10) : 0;
  return cap > 0 && cap < cores ? static_cast<int>(cap) : cores;
}

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Set while a thread runs a launch's body: a launch from inside one runs on that thread alone.
thread_local bool inside_launch = false;

}  // namespace

// The helper threads, and the one launch that they share at a time.
//
// The launch's state is one word: how many helpers are in it, how many may be, whether it is open, and its
// number. Helpers join and leave by changing the word; the launching thread closes it once none is left in,
// so nothing of a launch is touched after it has returned.
class Pool {
 public:
  // The pool of the process, with at least `helpers` threads.
  static std::shared_ptr<Pool> Share(int helpers) {
    static std::mutex mutex;
    static std::weak_ptr<Pool> shared;
    const std::lock_guard lock(mutex);
    std::shared_ptr<Pool> pool = shared.lock();
    if (!pool) shared = pool = std::make_shared<Pool>();
    pool->Grow(helpers);
    return pool;
  }

  ~Pool() {
    stopping_ = true;
    signal_.fetch_add(1);
    FutexWake(signal_, INT_MAX);
    for (std::thread& thread : threads_) thread.join();
  }

  // Covers [0, count) in `chunks` pieces with the caller and up to `helpers` of the threads.
  void Run(int helpers, int count, int chunks, Scheduler::Body body, const void* closure) {
    const std::lock_guard launch(launch_);
    body_ = body;
    closure_ = closure;
    count_ = count;
    chunks_ = chunks;
    failure_ = nullptr;
    next_.store(0, std::memory_order_relaxed);
    helpers = std::clamp<int>(helpers, 0, kField);
    const uint64_t number = (state_.load(std::memory_order_relaxed) & kNumberMask) + kNumberOne;
    state_.store(number | kOpen | uint64_t{static_cast<uint32_t>(helpers)} << kLimitShift,
                 std::memory_order_release);
    signal_.fetch_add(1);
    const int sleepers = sleepers_.load();
    if (const int wanted = std::min(sleepers, helpers - spinners_.load()); wanted > 0) {
      FutexWake(signal_, wanted);
    }
    Share();
    Close();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr uint64_t kField = 0xfff;  // helpers in the launch, and how many may be
  static constexpr int kLimitShift = 12;
  static constexpr uint64_t kOpen = uint64_t{1} << 24;
  static constexpr uint64_t kNumberOne = uint64_t{1} << 25;
  static constexpr uint64_t kNumberMask = ~(kNumberOne - 1);

  static uint64_t Joined(uint64_t state) { return state & kField; }
  static uint64_t Limit(uint64_t state) { return (state >> kLimitShift) & kField; }

  void Grow(int helpers) {
    helpers = std::min<int>(helpers, kField);
    while (static_cast<int>(threads_.size()) < helpers) {
      try {
        threads_.emplace_back([this] {
          pthread_setname_np(pthread_self(), "gkrt worker");
          Serve();
        });
      } catch (const std::system_error&) {
        return;  // fewer helpers: launches only go slower
      }
    }
  }

  // Takes pieces until none is left.
  void Share() {
    inside_launch = true;
    const auto boundary = [&](int chunk) { return static_cast<int>(int64_t{count_} * chunk / chunks_); };
    for (int chunk = next_.fetch_add(1, std::memory_order_relaxed); chunk < chunks_;
         chunk = next_.fetch_add(1, std::memory_order_relaxed)) {
      try {
        body_(closure_, boundary(chunk), boundary(chunk + 1));
      } catch (...) {
        const std::lock_guard lock(failure_mutex_);
        if (!failure_) failure_ = std::current_exception();
        next_.store(chunks_, std::memory_order_relaxed);
      }
    }
    inside_launch = false;
  }

  // Waits for the helpers to leave the launch, and closes it.
  void Close() {
    const auto start = Clock::now();
    for (int round = 0;; ++round) {
      uint64_t state = state_.load(std::memory_order_acquire);
      if (Joined(state) == 0 &&
          state_.compare_exchange_weak(state, state & ~kOpen, std::memory_order_acquire)) {
        return;
      }
      // A helper that is still busy may have lost its core: then give it ours.
      if (round % 64 == 63 && Clock::now() - start > kSpinTime) {
        sched_yield();
      } else {
        Pause();
      }
    }
  }

  // Joins the open launch numbered otherwise than `seen`, if there is room in it.
  bool Join(uint64_t& seen) {
    uint64_t state = state_.load(std::memory_order_acquire);
    while ((state & kOpen) && (state & kNumberMask) != seen) {
      if (Joined(state) >= Limit(state)) {
        seen = state & kNumberMask;
        return false;
      }
      if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire)) {
        seen = state & kNumberMask;
        return true;
      }
    }
    return false;
  }

  bool Wanted(uint64_t seen) const {
    const uint64_t state = state_.load();
    return stopping_ || ((state & kOpen) && (state & kNumberMask) != seen && Joined(state) < Limit(state));
  }

  void Serve() {
    uint64_t seen = ~uint64_t{0};
    while (!stopping_.load(std::memory_order_relaxed)) {
      spinners_.fetch_add(1);
      const auto idle_since = Clock::now();
      bool joined = false;
      for (int round = 1; !stopping_.load(std::memory_order_relaxed); ++round) {
        if ((joined = Join(seen))) break;
        if (round % 64 == 0 && Clock::now() - idle_since > kSpinTime) break;
        Pause();
      }
      spinners_.fetch_sub(1);
      if (joined) {
        Share();
        state_.fetch_sub(1, std::memory_order_release);
        continue;
      }
      // Sleeps until a launch is started. Announcing the sleep before looking once more means that a launch
      // either sees the sleeper and wakes it, or is seen.
      const uint32_t ticket = signal_.load();
      sleepers_.fetch_add(1);
      if (!Wanted(seen)) FutexWait(signal_, ticket);
      sleepers_.fetch_sub(1);
    }
  }

  std::mutex launch_;  // one launch at a time
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_ = false;

  // The launch, written only while it is closed.
  Scheduler::Body body_ = nullptr;
  const void* closure_ = nullptr;
  int count_ = 0;
  int chunks_ = 0;
  std::mutex failure_mutex_;
  std::exception_ptr failure_;

  alignas(64) std::atomic<uint64_t> state_ = 0;
  alignas(64) std::atomic<int> next_ = 0;  // the next piece to take
  alignas(64) std::atomic<uint32_t> signal_ = 0;
  std::atomic<int> sleepers_ = 0;
  std::atomic<int> spinners_ = 0;
};

Workers::Workers() : threads_(ThreadCount()), pool_(threads_ > 1 ? Pool::Share(threads_ - 1) : nullptr) {}

Workers::~Workers() = default;

void Workers::Run(int count, int chunks, Body body, const void* closure) {
  if (inside_launch) return body(closure, 0, count);
  pool_->Run(threads_ - 1, count, std::min(chunks, threads_ * kChunksPerThread), body, closure);
}

}  // namespace gkrt
