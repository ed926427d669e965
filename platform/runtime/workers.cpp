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

// How long a worker watches for the next launch before it sleeps: only a launch that follows at once, as a
// kernel's second share of work does. Every worker spins after every launch, and the caller takes the first
// chunks while the sleepers wake: at 1280x720 on 8 threads, 2 us against 10 us took a tenth less CPU time
// for a moving clip's blur, a quarter less for eye contact and 5% less for all five, in no more time.
constexpr std::chrono::microseconds kWorkerSpin{2};
// How long a launch's caller waits awake for the workers' last chunks.
constexpr std::chrono::microseconds kCallerSpin{200};

using Clock = std::chrono::steady_clock;

// In the static block of thread-local storage: the leak checker of clang's sanitizers misreads the blocks
// that a loaded library's threads get on first use, and its tracer faults on them.
__attribute__((tls_model("initial-exec"))) thread_local bool on_worker = false;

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

// A launch's word: its number, the threads that it may run on and those that have joined it, the caller
// first, its chunks and the next chunk to claim.
struct Word {
  static constexpr int kChunkBits = 12, kThreadBits = 8;
  static constexpr int kMostChunks = (1 << kChunkBits) - 1;
  static constexpr int kMostThreads = (1 << kThreadBits) - 1;

  uint64_t bits;

  static Word Of(uint32_t launch, int threads, int chunks) {
    return {uint64_t{launch} << 40 | uint64_t{1} << 32 | uint64_t(threads) << 24 | uint64_t(chunks) << 12};
  }
  uint32_t launch() const { return static_cast<uint32_t>(bits >> 40); }
  int joined() const { return Field(32, kThreadBits); }
  int threads() const { return Field(24, kThreadBits); }
  int chunks() const { return Field(kChunkBits, kChunkBits); }
  int next() const { return Field(0, kChunkBits); }
  Word Join() const { return {bits + (uint64_t{1} << 32)}; }
  Word Claim() const { return {bits + 1}; }

 private:
  int Field(int shift, int width) const {
    return static_cast<int>(bits >> shift & ((uint64_t{1} << width) - 1));
  }
};

// The launch numbers that a word holds.
constexpr uint32_t kLaunchMask = (uint32_t{1} << 24) - 1;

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
  void Run(int count, int chunks, int threads, Body body, const void* closure) {
    if (on_worker || busy_.exchange(true, std::memory_order_acquire)) return body(closure, 0, count);
    threads = std::clamp(threads, 1, std::min(Threads(), Word::kMostThreads));
    chunks = std::min({chunks, threads * kChunksPerThread, Word::kMostChunks});
    threads = std::min(threads, chunks);
    count_ = count;
    body_ = body;
    closure_ = closure;
    done_.store(0, std::memory_order_relaxed);
    const uint32_t launch = (Load(std::memory_order_relaxed).launch() + 1) & kLaunchMask;
    Publish(Word::Of(launch, threads, chunks), threads - 1);
    Share(launch);
    WaitForChunks(static_cast<uint32_t>(chunks));
    busy_.store(false, std::memory_order_release);
  }

 private:
  int Threads() const { return static_cast<int>(threads_.size()) + 1; }

  void Stop() {
    stopping_.store(true);
    Publish(Word::Of((Load().launch() + 1) & kLaunchMask, 0, 0), static_cast<int>(threads_.size()));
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

  // Joins the launch, if it still has chunks to claim and room for another thread.
  bool Join(uint32_t launch) {
    Word word = Load(std::memory_order_relaxed);
    for (;;) {
      if (word.launch() != launch || word.next() >= word.chunks() || word.joined() >= word.threads())
        return false;
      if (word_.compare_exchange_weak(word.bits, word.Join().bits, std::memory_order_relaxed)) return true;
    }
  }

  // Claims and runs chunks of the launch until none is left, or the launch is another.
  void Share(uint32_t launch) {
    Word word = Load(std::memory_order_acquire);
    for (;;) {
      if (word.launch() != launch || word.next() >= word.chunks()) return;
      if (!word_.compare_exchange_weak(word.bits, word.Claim().bits, std::memory_order_acquire)) continue;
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
      if (Join(seen)) Share(seen);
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

void Workers::Run(int count, int chunks, int threads, Body body, const void* closure) {
  if (!pool_ || chunks <= 1 || threads <= 1) return body(closure, 0, count);
  pool_->Run(count, chunks, threads, body, closure);
}

}  // namespace gkrt
