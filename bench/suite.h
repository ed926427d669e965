// The suites of zolt-bench. Each registers itself:
//
//   const bench::Suite kSuite("runtime", "launch cost and idle workers", Run);
#pragma once

#include <functional>
#include <span>
#include <string>

#include "gk4nn/core/owners.h"
#include "gk4nn/core/parameter.h"

namespace bench {

struct Suite {
  // Gets the arguments after the suite's name and returns the exit status.
  using Function = int (*)(std::span<const std::string> arguments);

  Suite(const char* name, const char* summary, Function run);
};

// Devices made from now on use that many threads; 0 is one per core.
void SetThreads(int threads);

// The process's CPU time so far.
double CpuSeconds();

// The median duration of a call, from about `seconds` of calls after a warm-up.
double MedianSeconds(const std::function<void()>& call, double seconds = 0.3);

// A device with one kernel program loaded. Throws when there is no runtime.
struct Rig {
  Rig(const gkrt::KernelTable& kernels, int threads);

  gk::OwnedDevice device;
  gk::OwnedProgram program;
  gk::SurfaceStore surfaces;
  gk::ModuleContext ctx;
};

}  // namespace bench
