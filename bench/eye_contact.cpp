// Eye contact correction at 1280 x 720: its own cost on frames that run the networks and on power-saving
// frames, and a frame through the C API with and without it.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bench/suite.h"
#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/owners.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/ops/cv/program.h"
#include "gk4nn/ops/nn/program.h"
#include "packages/ecc/program.h"
#include "packages/ecc/wrapper.h"
#include "tests/fixtures/portrait.h"
#include "zolt/zolt.h"

namespace bench {
namespace {

// Times eye contact correction in two ways and prints a line for each case. Own builds a device,
// three kernel programs and the wrapper, and runs every mix of precision, power saving and
// refinement on one still picture. ThroughTheApi runs whole frames through the C API with the
// effect off and then on, so the difference between its two lines is what the effect adds. Failed
// set-up throws, which main turns into exit status 1.
constexpr int kWidth = 1280, kHeight = 720;

void Own(int threads) {
  SetThreads(threads);  // read by the device made below
  const fixtures::Portrait portrait{.center = {kWidth / 2.0f, kHeight / 2.0f}, .size = kHeight / 3.0f};
  const std::vector<uint8_t> picture = fixtures::PortraitFrame(kWidth, kHeight, {portrait});
  const std::vector<int> left = portrait.EyeRegion(10, 14), right = portrait.EyeRegion(18, 22);
  std::printf("eye regions %dx%d and %dx%d\n", left[2], left[3], right[2], right[3]);
  gk::OwnedDevice device = gk::MakeDevice();
  gk::OwnedProgram nn, cv, sp;
  // The test stops at the first program that fails to load. The programs are declared after the
  // device, so they are released before it.
  if (gk::LoadProgram(device.get(), gk::nn::Program(), nn) < 0 ||
      gk::LoadProgram(device.get(), gk::vis::Program(), cv) < 0 ||
      gk::LoadProgram(device.get(), ecc::Program(), sp) < 0) {
    throw std::runtime_error("no kernel programs");
  }
  gk::Surface frame = gk::CreateSurface2DUP(device.get(), kWidth, kHeight, gk::Format::kNv12, nullptr);
  if (!frame) throw std::runtime_error("no surface");
  for (const bool fp16 : {true, false}) {
    // Precision is fixed when the wrapper is made, so each one gets its own. It dies at the end of
    // the pass, before the surface and the device it uses.
    ecc::EccWrapper ecc({.device = device.get(), .programs = {nn.get(), cv.get(), sp.get()}, .fp16 = fp16});
    if (!ecc.IsReady()) throw std::runtime_error("no eye contact");
    // Frames with the networks, power-saving frames, and both again with the refinement network.
    for (const int kind : {0, 1, 2, 3}) {
      // Bit 0 of kind is power saving and bit 1 is refinement: kind 3 is a refined power-saving
      // frame, kind 2 a refined one with networks.
      const bool saving = kind % 2 == 1, refine = kind >= 2;
      ecc.Configure(true, true, refine);
      // CPU time too, which a loaded machine changes less than the time that a frame takes.
      int frames = 0;
      const double cpu = CpuSeconds();
      const double seconds = MedianSeconds([&] {
        // The same surface is passed twice to Run, so the picture is written afresh each time.
        // That copy is part of the time shown.
        gk::WriteSurface(frame, picture.data(), picture.size());
        ecc.SetEyeRect(left, right);
        ecc.SetPowerSavingMode(saving);
        ecc.Run({frame, frame}, "", false, {});
        ++frames;
      });
      // A mean over all calls, the warm-up included, whereas the time beside it is a median. It
      // sums all threads, so with 8 of them it can exceed the elapsed time.
      const double cpu_ms = (CpuSeconds() - cpu) / std::max(frames, 1) * 1e3;
      const std::string what =
          std::string(saving ? "power-saving frame" : "frame with networks") + (refine ? ", refined" : "");
      std::printf("%dx%d eye contact alone, %d threads, %s, %-31s %7.3f ms, CPU %7.3f ms\n", kWidth, kHeight,
                  threads, fp16 ? "half" : "single", what.c_str(), seconds * 1e3, cpu_ms);
      // Only the variable's presence counts: ZOLT_BENCH_STAGES=0 turns the report on too.
      if (std::getenv("ZOLT_BENCH_STAGES")) ScopedTimer::Report(nullptr, true);
    }
  }
  gk::DestroySurface(device.get(), frame);
}

void ThroughTheApi() {
  for (const bool eyes : {false, true}) {
    setenv("Verbose", "3", 1);
    MediaDevice* device = media_create_device();
    ZoltContext* context = zolt_create_context(kWidth, kHeight, device, 1);
    if (!context) throw std::runtime_error("no context");
    zolt_toggle_face_detection(context, 1);
    zolt_toggle_ecc(context, eyes);
    const std::vector<uint8_t> picture = fixtures::PortraitFrame(
        kWidth, kHeight, {{.center = {kWidth / 2.0f, kHeight / 2.0f}, .size = kHeight / 3.0f}});
    MediaSample* sample = media_create_memory_sample(kWidth, kHeight, kWidth);
    void* data = nullptr;
    media_lock_sample(sample, &data, nullptr, nullptr);
    const double seconds = MedianSeconds(
        [&] {
          // The sample is both input and output, so each call starts from a fresh picture. The
          // bytes go in as they are, so the sample must have the layout that PortraitFrame writes.
          std::memcpy(data, picture.data(), picture.size());
          zolt_process_frame(&context, sample, sample);
        },
        1.0);
    std::printf("%dx%d through the C API: face detection%-17s %7.3f ms\n", kWidth, kHeight,
                eyes ? " and eye contact" : "", seconds * 1e3);
    media_release(sample);
    zolt_destroy_context(context);
    media_release(device);
  }
  unsetenv("Verbose");
}

// With a thread count, only the effect alone at that count (for profiles).
int Run(std::span<const std::string> arguments) {
  if (!arguments.empty()) {
    // Text that is no number reads as 0 and becomes 1, and 100 becomes 64. The 0 that stands for
    // one thread per core can't be asked for here.
    Own(static_cast<int>(std::clamp(std::strtol(arguments[0].c_str(), nullptr, 10), 1L, 64L)));
    return 0;
  }
  Own(1);
  // GKRT_THREADS stays at 8 after this, also while ThroughTheApi makes its devices.
  Own(8);
  ThroughTheApi();
  return 0;
}

const Suite kSuite("eye_contact", "eye contact correction at 1280x720, alone and through the C API", Run);

}  // namespace
}  // namespace bench
