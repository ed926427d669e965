// The debug mock.
#include "packages/zolt/zolt_mocker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "gk4nn/core/runtime_binding.h"
#include "gk4nn/core/status.h"
#include "packages/zolt/config/config_store.h"
#include "platform/media/sample.h"

namespace {

constexpr uint32_t kLargestSide = 16384;

// Bytes of a packed NV12 frame with an even pitch.
size_t FrameBytes(uint32_t width, uint32_t height) {
  return size_t(width + width % 2) * (height + (height + 1) / 2);
}

// One plane of `channels` interleaved values per pixel.
void ResizePlane(const uint8_t* from, int fromWidth, int fromHeight, int fromPitch, uint8_t* to, int toWidth,
                 int toHeight, int toPitch, int channels) {
  const auto tap = [](int i, int size, int scaled, int& first, float& far) {
    const float at = std::clamp((i + 0.5f) * size / scaled - 0.5f, 0.0f, float(size - 1));
    first = std::min(static_cast<int>(at), size - 1);
    far = at - first;
  };
  for (int y = 0; y < toHeight; ++y) {
    int row = 0;
    float down = 0;
    tap(y, fromHeight, toHeight, row, down);
    const uint8_t* upper = from + size_t(row) * fromPitch;
    const uint8_t* lower = from + size_t(std::min(row + 1, fromHeight - 1)) * fromPitch;
    for (int x = 0; x < toWidth; ++x) {
      int column = 0;
      float across = 0;
      tap(x, fromWidth, toWidth, column, across);
      const int right = std::min(column + 1, fromWidth - 1);
      for (int c = 0; c < channels; ++c) {
        const float top = upper[column * channels + c] +
                          across * (upper[right * channels + c] - upper[column * channels + c]);
        const float bottom = lower[column * channels + c] +
                             across * (lower[right * channels + c] - lower[column * channels + c]);
        to[size_t(y) * toPitch + x * channels + c] =
            static_cast<uint8_t>(std::lround(top + down * (bottom - top)));
      }
    }
  }
}

}  // namespace

void ResizeNv12(const uint8_t* from, int fromWidth, int fromHeight, uint8_t* to, int toWidth, int toHeight) {
  const int from_pitch = fromWidth + fromWidth % 2, to_pitch = toWidth + toWidth % 2;
  ResizePlane(from, fromWidth, fromHeight, from_pitch, to, toWidth, toHeight, to_pitch, 1);
  ResizePlane(from + size_t(from_pitch) * fromHeight, (fromWidth + 1) / 2, (fromHeight + 1) / 2, from_pitch,
              to + size_t(to_pitch) * toHeight, (toWidth + 1) / 2, (toHeight + 1) / 2, to_pitch, 2);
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
  std::ifstream list(path);
  if (!list) {
    GK_LOG(kError, "Error Opening Video List Txt File: %s", path.c_str());
    return false;
  }
  for (std::string line; std::getline(list, line);) videoList.push_back(line);
  GK_LOG(kInfo, "Found %zu files to inject.", videoList.size());
  return true;
}

bool ZoltMocker::OpenNextVideo() {
  video.close();
  while (!video.is_open()) {
    if (videoList.empty() || !injecting_) return false;
    videoPath = std::move(videoList.front());
    videoList.pop_front();
    ParseFrameSize(videoPath, &videoWidth, &videoHeight);
    if (static_cast<int32_t>(videoWidth) <= 0 || static_cast<int32_t>(videoHeight) <= 0 ||
        videoWidth > kLargestSide || videoHeight > kLargestSide) {
      GK_LOG(kError, "Invalid file name. Should be %s_[width]x[height].nv12", videoPath.c_str());
      continue;  // a video without a size cannot be read
    }
    video.open(videoPath, std::ios::binary);
    if (!video.is_open()) GK_LOG(kError, "Error Opening Video File %s", videoPath.c_str());
  }
  // Each video starts with fresh effects and the configuration reloaded.
  Shutdown();
  if (Init(static_cast<int>(width), static_cast<int>(height), device, bit) != 0) {
    injecting_ = false;  // without a plugin there is nothing to inject into
    video.close();
    return false;
  }
  WaitFeaturesReady(60000);
  GK_LOG(kInfo, "Injected video %s size: %dx%d", videoPath.c_str(), videoWidth, videoHeight);
  resizing = videoWidth != width || videoHeight != height;
  frameBuffer.assign(FrameBytes(videoWidth, videoHeight), 0);
  frame_.assign(FrameBytes(width, height), 0);
  return true;
}

bool ZoltMocker::ReadFrame() {
  video.read(reinterpret_cast<char*>(frameBuffer.data()), static_cast<std::streamsize>(frameBuffer.size()));
  if (video.gcount() <= 0) return false;
  video.peek();  // marks a video that has just been read to its end
  if (resizing) {
    ResizeNv12(frameBuffer.data(), static_cast<int>(videoWidth), static_cast<int>(videoHeight), frame_.data(),
               static_cast<int>(width), static_cast<int>(height));
  } else {
    frame_ = frameBuffer;
  }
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
  if ((!video.is_open() || video.eof() || !video.good()) && !OpenNextVideo()) {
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
  GK_LOG(kInfo, "Mock ZOLT Destroyed.");
  ZoltImplement::Shutdown();
  backgroundSurface = {};
}
