// What the kernel face back end costs on 1280 x 720 frames: one face followed with landmarks while the
// cascades search all five views, on 8 threads.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench/suite.h"
#include "gk4nn/core/memory_factory.h"
#include "packages/face_detection/core_v2/face_detection.h"
#include "tests/fixtures/portrait.h"

namespace bench {
namespace {

// Follows one synthetic face over 300 frames with the kernel detector and prints the mean time,
// the 90th percentile, the CPU time and how often exactly one face was found. The pictures are
// drawn before the clock starts, so drawing them costs the result nothing. There is no warm-up:
// the first frame counts like the others.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 300;

int Run(std::span<const std::string> arguments) {
  // 0 means one thread per core. Text that is no number makes stoi throw, which ends the run with
  // status 1.
  const int threads = arguments.empty() ? 8 : std::stoi(arguments[0]);
  SetThreads(threads);
  gk::OwnedDevice device = gk::MakeDevice();
  if (!device) throw std::runtime_error("no runtime");
  face::FaceDetectionV2 detector(
      {.width = kWidth, .height = kHeight, .device = device.get(), .mode = face::kModeAllViews});
  gk::Surface frame = gk::CreateSurface2DUP(device.get(), kWidth, kHeight, gk::Format::kNv12);
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < 8; ++i) {
    pictures.push_back(
        fixtures::PortraitFrame(kWidth, kHeight, {{.center = {640.0f + 3 * i, 360}, .size = 220}}));
  }
  int found = 0;
  std::vector<double> times;
  const double start = CpuSeconds();
  for (int i = 0; i < kFrames; ++i) {
    // Each picture stays for four frames, then the face moves 3 pixels: frames 0 to 3 show picture
    // 0, frames 28 to 31 picture 7. Frame 32 jumps back 21 pixels to picture 0.
    const std::vector<uint8_t>& picture = pictures[(i / 4) % pictures.size()];
    std::memcpy(frame.host, picture.data(), picture.size());
    // Taken after the copy, so the elapsed times leave it out, while the CPU figure includes it.
    const auto begin = std::chrono::steady_clock::now();
    if (detector.LoadFrameAndRun(frame, face::kModeAllViews, "") != 0)
      throw std::runtime_error("detection failed");
    // A frame with no face or with two counts as not held.
    found += detector.GetFaces().size() == 1;
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  const double cpu = (CpuSeconds() - start) / kFrames;
  double mean = 0;
  for (const double t : times) mean += t / kFrames;
  // The cascades search every other frame while a face is held: the slowest tenth are search frames.
  std::sort(times.begin(), times.end());
  // With 300 sorted times the percentile is element 270, which leaves 29 after it.
  std::printf(
      "%-52s %7.3f ms a frame (goal: under 6), %.3f ms at the 90th percentile, %.3f ms of CPU, face held on "
      "%d of %d "
      "frames\n",
      ("kernel back end, five views, " + std::to_string(threads) + " threads").c_str(), mean * 1e3,
      times[times.size() * 9 / 10] * 1e3, cpu * 1e3, found, kFrames);
  gk::DestroySurface(device.get(), frame);
  return 0;
}

const Suite kSuite("face-kernels", "the kernel face back end on 1280x720 frames [THREADS, default 8]", Run);

}  // namespace
}  // namespace bench
