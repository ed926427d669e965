// What the runtime itself costs: a launch, and its workers between frames.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/suite.h"
#include "gk4nn/ops/nn/elementwise.h"
#include "gk4nn/ops/nn/program.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

// Adds two square planes through a module and a task list.
class Addition {
 public:
  Addition(int side, int threads)
      : rig_(gk::nn::Program(), threads),
        add_({.ctx = rig_.ctx, .width = side, .height = side}),
        inputs_(rig_.surfaces.AddMany2D(2, side, side)),
        outputs_(rig_.surfaces.AddMany2D(1, side, side)) {}

  void operator()() {
    if (add_(inputs_, {}, outputs_).ExecuteSync(5000) != 0) throw std::runtime_error("a launch failed");
  }

 private:
  Rig rig_;
  gk::nn::module::Add add_;
  gk::Surfaces inputs_;
  gk::Surfaces outputs_;
};

// The share of one core that 30 frames a second take, each frame being one launch that wakes every worker.
double CoreShare(int threads) {
  constexpr int kFrames = 60;
  constexpr std::chrono::duration<double> kFrameTime = 1s / 30.0;
  Addition frame(512, threads);
  frame();
  const double start = CpuSeconds();
  for (int i = 0; i < kFrames; ++i) {
    frame();
    std::this_thread::sleep_for(kFrameTime);
  }
  return (CpuSeconds() - start) / (kFrames * kFrameTime.count());
}

// What the workers add to that: the median of a few runs, since other programs on the machine disturb each.
double WorkerShare() {
  std::vector<double> extra;
  extra.reserve(3);
  for (int run = 0; run < 3; ++run) extra.push_back(CoreShare(0) - CoreShare(1));
  std::sort(extra.begin(), extra.end());
  return extra[1];
}

int Run(std::span<const std::string> /*arguments*/) {
  cpu_set_t allowed;
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  Addition trivial(8, 0);
  std::printf("launch of a trivial kernel through a module and a task list: %.2f us (goal: under 5)\n",
              MedianSeconds(std::ref(trivial)) * 1e6);
  std::printf("idle workers of %d threads at 30 frames a second: %.1f%% of a core (goal: under 5)\n", cores,
              WorkerShare() * 100);
  return 0;
}

const Suite kSuite("runtime", "the cost of a launch and of idle workers", Run);

}  // namespace
}  // namespace bench
