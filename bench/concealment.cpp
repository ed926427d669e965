// Background blur through the C API: a still frame, on which most frames reuse the matte, and a moving one,
// on which every frame runs the network. Wall time, and CPU time, per frame.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/suite.h"
#include "tests/fixtures/portrait.h"
#include "zolt/zolt.h"

namespace bench {
namespace {

struct Timing {
  double wall_ms = 0, median_ms = 0, p99_ms = 0, cpu_ms = 0;
};

Timing Time(int width, int height, int threads, bool moving) {
  SetThreads(threads);
  setenv("Verbose", "3", 1);
  MediaDevice* device = media_create_device();
  ZoltContext* context = zolt_create_context(width, height, device, 1);
  if (!context) throw std::runtime_error("no context");
  zolt_toggle_background_concealment(context, 1);
  // Frames of the speaker moving sideways a little from frame to frame.
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < (moving ? 8 : 1); ++i) {
    const float x = width * (0.45f + 0.015f * i);
    frames.push_back(
        fixtures::PortraitFrame(width, height, {{.center = {x, height / 2.0f}, .size = height / 3.0f}}));
  }
  MediaSample* sample = media_create_memory_sample(width, height, width);
  void* data = nullptr;
  media_lock_sample(sample, &data, nullptr, nullptr);
  // The camera's copy of the frame into the sample is not timed, only the library's call.
  double cpu = 0;
  const auto frame = [&](int i) {
    std::memcpy(data, frames[size_t(i) % frames.size()].data(), frames[0].size());
    context->waitMs = i == 0 ? 600000 : 0;
    const double cpu_start = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    zolt_process_frame(&context, sample, sample);
    cpu += CpuSeconds() - cpu_start;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; i < 12; ++i) frame(i);  // builds, and passes the first unwritten outputs
  constexpr int kFrames = 200;
  std::vector<double> times;
  cpu = 0;
  for (int i = 0; i < kFrames; ++i) times.push_back(frame(i));
  Timing t;
  t.cpu_ms = cpu * 1e3 / kFrames;
  for (const double ms : times) t.wall_ms += ms / kFrames;
  std::sort(times.begin(), times.end());
  t.median_ms = times[kFrames / 2];
  t.p99_ms = times[size_t(kFrames * 0.99)];
  media_release(sample);
  zolt_destroy_context(context);
  media_release(device);
  return t;
}

// Arguments pick cases: a size ("1280x720"), "still" or "moving", a thread count ("8"); none means all.
int Run(std::span<const std::string> arguments) {
  const auto wanted = [&](const std::string& word, const std::string& kind) {
    const auto of_kind = [&](const std::string& a) {
      return kind == "size"   ? a.find('x') != std::string::npos
             : kind == "clip" ? a == "still" || a == "moving"
                              : std::isdigit(a[0]) && a.find('x') == std::string::npos;
    };
    return std::none_of(arguments.begin(), arguments.end(), of_kind) ||
           std::find(arguments.begin(), arguments.end(), word) != arguments.end();
  };
  // On the still clip the network runs on one frame in eleven: the median is a frame that skips it.
  std::printf("%-10s %-7s %7s %9s %9s %9s %9s\n", "size", "clip", "threads", "mean ms", "median ms", "p99 ms",
              "CPU ms");
  for (const auto& [width, height] : {std::pair{640, 360}, {1280, 720}, {1920, 1080}}) {
    if (!wanted(std::to_string(width) + "x" + std::to_string(height), "size")) continue;
    for (const bool moving : {false, true}) {
      if (!wanted(moving ? "moving" : "still", "clip")) continue;
      for (const int threads : {8, 1}) {
        if (!wanted(std::to_string(threads), "threads")) continue;
        const Timing t = Time(width, height, threads, moving);
        std::printf("%4dx%-5d %-7s %7d %9.2f %9.2f %9.2f %9.2f\n", width, height, moving ? "moving" : "still",
                    threads, t.wall_ms, t.median_ms, t.p99_ms, t.cpu_ms);
      }
    }
  }
  unsetenv("Verbose");
  return 0;
}

const Suite kSuite("concealment", "background blur through the C API, still and moving, 8 and 1 threads",
                   Run);

}  // namespace
}  // namespace bench
