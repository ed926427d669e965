// What face analysis costs on 1280 x 720 frames: one face followed with landmarks on every frame, while the
// search for more goes on in every view.

#include <cstdio>
#include <cstring>

#include "bench/suite.h"
#include "gk4nn/core/memory_factory.h"
#include "packages/face_detection/core_kvo/kvo_fld_impl.h"
#include "tests/fixtures/portrait.h"

namespace bench {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 300;

int Run(std::span<const std::string> /*arguments*/) {
  SetThreads(1);
  gk::OwnedDevice device = gk::MakeDevice();
  if (!device) throw std::runtime_error("no runtime");
  const face::FaceDetectorParams params{
      .width = kWidth, .height = kHeight, .device = device.get(), .mode = face::kModeAllViews};
  face::FaceDetectionKvo detector(params);
  detector.SetParams(&params);
  gk::Surface frame = gk::CreateSurface2DUP(device.get(), kWidth, kHeight, gk::Format::kNv12);
  // A face that sways a little, as a person in a call does.
  std::vector<std::vector<uint8_t>> pictures;
  pictures.reserve(8);
  for (int i = 0; i < 8; ++i) {
    pictures.push_back(
        fixtures::PortraitFrame(kWidth, kHeight, {{.center = {640.0f + 3 * i, 360}, .size = 220}}));
  }
  int found = 0;
  const double start = CpuSeconds();
  for (int i = 0; i < kFrames; ++i) {
    const std::vector<uint8_t>& picture = pictures[(i / 4) % pictures.size()];
    std::memcpy(frame.host, picture.data(), picture.size());
    if (detector.LoadFrameAndRun(frame, face::kModeAllViews, "") != 0)
      throw std::runtime_error("detection failed");
    found += detector.GetFaces().size() == 1;
  }
  const double cpu = (CpuSeconds() - start) / kFrames;
  std::printf("%-52s %7.3f ms of CPU a frame (goal: under 4), face held on %d of %d frames\n",
              "one face with landmarks, all views searched", cpu * 1e3, found, kFrames);
  gk::DestroySurface(device.get(), frame);
  return 0;
}

const Suite kSuite("face", "face detection, tracking and landmarks on 1280x720 frames", Run);

}  // namespace
}  // namespace bench
