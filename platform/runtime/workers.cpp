// The runtime's own worker threads. A launch is published in one word, which its chunks are claimed from;
// the caller takes chunks as well, so that it never waits for a worker that is still waking up. Between
// launches a worker watches for the next for a short while and then sleeps on a futex, so that the threads
// cost nothing once the frames stop, and little between the frames.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/runtime/workers.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace gkrt {
namespace {

// Enough to even out cores of unequal speed, few enough to keep a chunk's set-up cheap.
constexpr int kChunksPerThread = 4;

// How long a worker watches for the next launch before it sleeps: most of a frame's shared launches follow
// the last within a few microseconds, and spinning costs CPU time for every worker.
constexpr std::chrono::microseconds kWorkerSpin{30};
// How long a launch's caller waits awake for the workers' last chunks.
constexpr std::chrono::microseconds kCallerSpin{200};

using Clock = std::chrono::steady_clock;

thread_local bool on_worker = false;

// A beat of waiting awake that leaves the core's resources to its other thread.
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

// A launch's word: its number, its chunks and the next chunk to claim.
struct Word {
  static constexpr int kChunkBits = 16;
  static constexpr int kMostChunks = (1 << kChunkBits) - 1;
  static constexpr uint64_t kChunkMask = kMostChunks;

  uint64_t bits;

  static Word Of(uint32_t launch, int chunks) {
    return {uint64_t{launch} << 32 | uint64_t(chunks) << kChunkBits};
  }
  uint32_t launch() const { return static_cast<uint32_t>(bits >> 32); }
  int chunks() const { return static_cast<int>(bits >> kChunkBits & kChunkMask); }
  int next() const { return static_cast<int>(bits & kChunkMask); }
};

}  // namespace

class Workers::Pool {
 public:
  explicit Pool(int threads) {
    try {
      threads_.reserve(static_cast<size_t>(threads - 1));
      for (int thread = 1; thread < threads; ++thread) threads_.emplace_back([this] { Serve(); });
    } catch (...) {
      Stop();  // the threads that did start: a joinable thread left to its destructor ends the process
      throw;
    }
  }
  ~Pool() { Stop(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A launch from inside a launch, or beside another, runs on its caller alone.
  void Run(int count, int chunks, Body body, const void* closure) {
    if (on_worker || busy_.exchange(true, std::memory_order_acquire)) return body(closure, 0, count);
    chunks = std::min({chunks, Threads() * kChunksPerThread, Word::kMostChunks});
    count_ = count;
    body_ = body;
    closure_ = closure;
    done_.store(0, std::memory_order_relaxed);
    const uint32_t launch = Load(std::memory_order_relaxed).launch() + 1;
    Publish(Word::Of(launch, chunks), std::min(chunks, Threads()) - 1);
    Share(launch);
    WaitForChunks(static_cast<uint32_t>(chunks));
    busy_.store(false, std::memory_order_release);
  }

 private:
  int Threads() const { return static_cast<int>(threads_.size()) + 1; }

  void Stop() {
    stopping_.store(true);
    Publish(Word::Of(Load().launch() + 1, 0), static_cast<int>(threads_.size()));
    for (std::thread& thread : threads_) thread.join();
  }

  // Makes the launch's word current and wakes up to `wanted` sleeping workers for it.
  void Publish(Word word, int wanted) {
    word_.store(word.bits);
    wake_.fetch_add(1);
    const int sleeping = sleeping_.load();
    if (sleeping > 0 && wanted > 0) FutexWake(wake_, std::min(sleeping, wanted));
  }

  // Until the workers have run the launch's last chunks: they are short, and waiting for them beats sleeping
  // and being woken, unless a worker has lost its core to another program.
  void WaitForChunks(uint32_t chunks) {
    const auto until = Clock::now() + kCallerSpin;
    for (int i = 0; done_.load(std::memory_order_acquire) < chunks; ++i) {
      if (i % 64 == 63 && Clock::now() > until) break;
      Pause();
    }
    for (;;) {
      caller_sleeping_.store(true);
      const uint32_t done = done_.load();
      if (done >= chunks) break;
      FutexWait(done_, done);
    }
    caller_sleeping_.store(false, std::memory_order_relaxed);
  }

  // Claims and runs chunks of the launch until none is left, or the launch is another.
  void Share(uint32_t launch) {
    Word word = Load(std::memory_order_acquire);
    for (;;) {
      if (word.launch() != launch || word.next() >= word.chunks()) return;
      if (!word_.compare_exchange_weak(word.bits, word.bits + 1, std::memory_order_acquire)) continue;
      const int chunk = word.next(), chunks = word.chunks();
      const auto boundary = [&](int c) { return static_cast<int>(int64_t{count_} * c / chunks); };
      body_(closure_, boundary(chunk), boundary(chunk + 1));
      done_.fetch_add(1);
      if (caller_sleeping_.load()) FutexWake(done_, 1);
      word = Load(std::memory_order_acquire);
    }
  }

  // The launch after `seen`, watched for a while, then slept for.
  uint32_t Next(uint32_t seen) {
    const auto until = Clock::now() + kWorkerSpin;
    for (int i = 0;; ++i) {
      const uint32_t launch = Load(std::memory_order_acquire).launch();
      if (launch != seen) return launch;
      if (i % 64 == 63 && Clock::now() > until) break;
      Pause();
    }
    for (;;) {
      sleeping_.fetch_add(1);
      const uint32_t wake = wake_.load();
      const uint32_t launch = Load().launch();
      if (launch == seen) FutexWait(wake_, wake);
      sleeping_.fetch_sub(1);
      if (launch != seen) return launch;
      if (const uint32_t now = Load(std::memory_order_acquire).launch(); now != seen) return now;
    }
  }

  void Serve() {
    on_worker = true;
    uint32_t seen = 0;  // the word's first launch, before any: a worker may start after several
    for (;;) {
      seen = Next(seen);
      if (stopping_.load()) return;
      Share(seen);
    }
  }

  Word Load(std::memory_order order = std::memory_order_seq_cst) const { return {word_.load(order)}; }

  std::atomic<uint64_t> word_ = 0;  // a Word
  std::atomic<uint32_t> wake_ = 0;  // the futex that sleeping workers wait on; changed by every launch
  std::atomic<int> sleeping_ = 0;
  std::atomic<uint32_t> done_ = 0;  // chunks of the current launch that have run; a futex
  std::atomic<bool> caller_sleeping_ = false;
  std::atomic<bool> busy_ = false;
  std::atomic<bool> stopping_ = false;
  // The current launch's; written only while no chunk of a launch is left to claim or running.
  int count_ = 0;
  Body body_ = nullptr;
  const void* closure_ = nullptr;
  std::vector<std::thread> threads_;
};

Workers::Workers()
    : threads_(WorkerThreadCount()), pool_(threads_ > 1 ? std::make_unique<Pool>(threads_) : nullptr) {}

Workers::~Workers() = default;

void Workers::Run(int count, int chunks, Body body, const void* closure) {
  if (!pool_ || chunks <= 1) return body(closure, 0, count);
  pool_->Run(count, chunks, body, closure);
}

}  // namespace gkrt
