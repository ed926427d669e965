// The debug mock.
#include "packages/zolt/zolt_mocker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/runtime_binding.h"
#include "gk4nn/core/status.h"
#include "gk4nn/ops/cv/resample.h"
#include "packages/zolt/config/config_store.h"
#include "platform/media/sample.h"

namespace {

constexpr uint32_t kLargestSide = 16384;
constexpr uint64_t kLargestList = 1 << 20;

// Bytes of a packed NV12 frame with an even pitch.
size_t FrameBytes(uint32_t width, uint32_t height) {
  return size_t(width + width % 2) * (height + (height + 1) / 2);
}

}  // namespace

int MockResize::Build(const MockResizeParameter& p) {
  p_ = p;
  GK_CHECK(InsertModule<gk::vis::module::Resample>("M_resize",
                                                   {.ctx = context_,
                                                    .src_width = static_cast<int>(p.srcWidth),
                                                    .src_height = static_cast<int>(p.srcHeight),
                                                    .dst_width = static_cast<int>(p.dstWidth),
                                                    .dst_height = static_cast<int>(p.dstHeight),
                                                    .interpolator = gk::vis::ResampleParameter::kLinear,
                                                    .channel_type = gk::vis::kNv12}));
  return 0;
}

int MockResize::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
                     const gk::Surfaces& outputs) {
  if (inputs.empty() || outputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  GK_CHECK(CallModule("M_resize", {inputs[0]}, intermediates, {outputs[0]}, /*sync_after=*/true));
  return 0;
}

ZoltMocker::ZoltMocker(int frameWidth, int frameHeight, platform::Device* graphicsDevice, unsigned alignment)
    : ZoltImplement(NoDevice{}, frameWidth, frameHeight, alignment) {
  uint32_t version = 0;
  GkDevice* created = nullptr;
  const int status = gk::CreateGkDevice(created, version, graphicsDevice);
  if (status != 0 || !created) {
    ReportDeviceFailure(status);
    return;
  }
  device = created;
  LoadVideoList();
  if (Init(frameWidth, frameHeight, device, alignment) != 0) {
    gk::DestroyGkDevice(device);
    device = nullptr;
  }
}

ZoltMocker::~ZoltMocker() = default;

bool ZoltMocker::LoadVideoList() {
  const std::string path = ConfigStore::Instance().GetAs<std::string>("DebugMockUrl");
  platform::files::Problem problem;
  const std::optional<std::string> list = platform::files::ReadFile(path, kLargestList, problem);
  if (!list) {
    GK_LOG(kError, "Error Opening Video List Txt File: %s %s", path.c_str(), problem.text.c_str());
    return false;
  }
  for (std::string_view rest = *list; !rest.empty();) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    videoList.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  GK_LOG(kInfo, "Found %zu files to inject.", videoList.size());
  return true;
}

bool ZoltMocker::OpenNextVideo() {
  video = {};
  while (!video) {
    if (videoList.empty() || !injecting_) return false;
    videoPath = std::move(videoList.front());
    videoList.pop_front();
    ParseFrameSize(videoPath, &videoWidth, &videoHeight);
    if (static_cast<int32_t>(videoWidth) <= 0 || static_cast<int32_t>(videoHeight) <= 0 ||
        videoWidth > kLargestSide || videoHeight > kLargestSide) {
      GK_LOG(kError, "Invalid file name. Should be %s_[width]x[height].nv12", videoPath.c_str());
      continue;  // a video without a size cannot be read
    }
    platform::files::Problem problem;
    video = platform::files::InputFile::Open(videoPath, platform::files::kAnySize, problem);
    if (!video) GK_LOG(kError, "Error Opening Video File %s: %s", videoPath.c_str(), problem.text.c_str());
  }
  // Each video starts with fresh effects and the configuration reloaded.
  Shutdown();
  if (Init(static_cast<int>(width), static_cast<int>(height), device, bit) != 0) {
    injecting_ = false;  // without a plugin there is nothing to inject into
    video = {};
    return false;
  }
  WaitFeaturesReady(60000);
  GK_LOG(kInfo, "Injected video %s size: %dx%d", videoPath.c_str(), videoWidth, videoHeight);
  resizing = videoWidth != width || videoHeight != height;
  frameBuffer.assign(FrameBytes(videoWidth, videoHeight), 0);
  frame_.assign(FrameBytes(width, height), 0);
  if (resizing) {
    GkQueue* queue = nullptr;
    device->CreateQueue(queue);
    resize = std::make_unique<MockResize>(
        MockResizeParameter{.ctx = {.device = device, .program = cvProgram, .queue = queue},
                            .srcWidth = videoWidth,
                            .srcHeight = videoHeight,
                            .dstWidth = width,
                            .dstHeight = height});
    uploadSurface = gk::CreateSurface2D(device, static_cast<int>(videoWidth), static_cast<int>(videoHeight),
                                        gk::Format::kNv12);
    resizedSurface =
        gk::CreateSurface2D(device, static_cast<int>(width), static_cast<int>(height), gk::Format::kNv12);
  }
  return true;
}

bool ZoltMocker::ReadFrame() {
  const int64_t read = video.Read(frameBuffer);
  // A video read to its end, or one that fails, is done with; a short last frame is shown as it is.
  if (read < static_cast<int64_t>(frameBuffer.size()) || video.AtEnd()) video = {};
  if (read <= 0) return false;
  if (!resizing) {
    frame_ = frameBuffer;
    return true;
  }
  gk::WriteSurface(uploadSurface, frameBuffer.data(), frameBuffer.size());
  gk::Tasks tasks = (*resize)({uploadSurface}, {}, {resizedSurface});
  tasks.SetBatch({.kernels_per_task = 16, .cut_level = 1});
  tasks.EnableTurbo();
  tasks.ExecuteSync(5000);
  gk::ReadSurface(resizedSurface, frame_.data(), frame_.size());
  return true;
}

void ZoltMocker::InjectFrame(platform::Sample* in) {
  if (!in) return;
  const platform::Sample::Lock2D frame = in->Lock();
  const int row_bytes = static_cast<int>(width + width % 2);
  const int rows = static_cast<int>(height + (height + 1) / 2);
  if (!frame.scanline0 || frame.pitch < row_bytes ||
      frame.length < uint64_t(frame.pitch) * (rows - 1) + row_bytes)
    return;
  if (!ReadFrame()) return;
  for (int row = 0; row < rows; ++row)
    std::memcpy(frame.scanline0 + size_t(row) * frame.pitch, &frame_[size_t(row) * row_bytes], row_bytes);
}

void ZoltMocker::ProcessFrame_MF(platform::Sample* in, platform::Sample* out) {
  if (!video && !OpenNextVideo()) {
    ZoltImplement::ProcessFrame_MF(in, out);
    return;
  }
  InjectFrame(in);
  const ConfigStore& store = ConfigStore::Instance();
  if (!store.IsFaceBeautifierEnabled()) ZoltImplement::ProcessFrame_MF(in, out);
  const int rate = store.GetAs<int>("DebugMockData");
  if (rate > 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000 / rate);
    std::this_thread::sleep_until(until);
  }
}

void ZoltMocker::Shutdown() {
  if (resizing) {
    frameBuffer.clear();
    for (gk::Surface* surface : {&uploadSurface, &resizedSurface}) gk::DestroySurface(device, *surface);
  }
  resize.reset();  // before the programs go
  GK_LOG(kInfo, "Mock ZOLT Destroyed.");
  ZoltImplement::Shutdown();
  backgroundSurface = {};
}
