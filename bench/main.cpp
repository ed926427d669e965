// zolt-bench [SUITE [ARGUMENTS]]: runs one suite, or all of them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <stdexcept>
#include <vector>

#include "bench/suite.h"

namespace bench {
namespace {

// Keeps the table of suites, picks which to run from the command line, and holds the timing
// helpers they share. Suite objects fill the table before main starts, and Main then looks names
// up in it.
struct Entry {
  const char* summary;
  Suite::Function run;
};

// The map is made on first use because suites in other files register during static
// initialisation, whose order between files is not fixed. Iteration goes by name, not by
// registration.
std::map<std::string, Entry>& Suites() {
  static std::map<std::string, Entry> suites;
  return suites;
}

gk::OwnedDevice DeviceWithThreads(int threads) {
  SetThreads(threads);
  return gk::MakeDevice();
}

int Main(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    int worst = 0;
    for (const auto& [name, suite] : Suites()) {
      std::printf("\n== %s: %s\n", name.c_str(), suite.summary);
      // The highest status wins, but an exception ends the whole run and the later suites are
      // skipped.
      worst = std::max(worst, suite.run({}));
    }
    return worst;
  }
  if (const auto found = Suites().find(arguments[0]); found != Suites().end()) {
    return found->second.run(std::span(arguments).subspan(1));
  }
  std::printf("usage: zolt-bench [SUITE [ARGUMENTS]]\n");
  for (const auto& [name, suite] : Suites()) std::printf("  %-12s %s\n", name.c_str(), suite.summary);
  return arguments[0] == "--help" ? 0 : 2;
}

}  // namespace

// A second suite of the same name would replace the first.
Suite::Suite(const char* name, const char* summary, Function run) { Suites()[name] = {summary, run}; }

void SetThreads(int threads) { setenv("GKRT_THREADS", std::to_string(threads).c_str(), /*replace=*/1); }

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double MedianSeconds(const std::function<void()>& call, double seconds) {
  using Clock = std::chrono::steady_clock;
  call();
  std::vector<double> times;
  // At least five calls are timed, however slow: at 0.1 s each and the default 0.3 s, five run,
  // not three.
  for (double total = 0; total < seconds || times.size() < 5; total += times.back()) {
    const auto start = Clock::now();
    call();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // With an even count this is the upper of the two middle values.
  return times[times.size() / 2];
}

// The device is declared before the surfaces, so it exists when they take its pointer.
Rig::Rig(const gkrt::KernelTable& kernels, int threads)
    : device(DeviceWithThreads(threads)), surfaces(device.get()) {
  if (gk::LoadProgram(device.get(), kernels, program) != 0) throw std::runtime_error("no compute runtime");
  ctx = {device.get(), program.get()};
  // Must follow the assignment above, which replaces the whole of ctx, the queue included.
  device->CreateQueue(ctx.queue);
}

}  // namespace bench

int main(int argc, char** argv) {
  try {
    return bench::Main({argv + 1, argv + argc});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zolt-bench: %s\n", error.what());
    return 1;
  }
}
