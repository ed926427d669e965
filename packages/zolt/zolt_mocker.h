// The debug mock: replaces every input frame by the next frame of the raw NV12 videos that a list names,
// paced to "DebugMockData" frames a second, for testing the effects without a camera.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "gk4nn/core/model.h"
#include "packages/zolt/zolt_implement.h"
#include "platform/system/files.h"

struct MockResizeParameter {
  gk::ModuleContext ctx;
  uint32_t srcWidth = 0;
  uint32_t srcHeight = 0;
  uint32_t dstWidth = 0;
  uint32_t dstHeight = 0;
};

// Scales a video's NV12 frame to the camera's size ("M_resize").
class MockResize : public gk::ModelOf<MockResizeParameter> {
 public:
  explicit MockResize(const MockResizeParameter& p) { Construct("MockResize", p); }

 private:
  int Build(const MockResizeParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  MockResizeParameter p_;
};

class ZoltMocker : public ZoltImplement {
 public:
  ZoltMocker(int width, int height, platform::Device* graphicsDevice, unsigned bit);
  ~ZoltMocker() override;

  void Shutdown() override;
  void ProcessFrame_MF(platform::Sample* in, platform::Sample* out) override;

 private:
  bool LoadVideoList();
  bool OpenNextVideo();
  void InjectFrame(platform::Sample* in);
  // The next frame of the video, scaled to the camera's size, into frame_.
  bool ReadFrame();

  std::string videoPath;
  platform::files::InputFile video;  // open while it has frames to give
  std::deque<std::string> videoList;
  bool resizing = false;
  bool injecting_ = true;  // false once a video's initialisation failed
  uint32_t videoWidth = 0, videoHeight = 0;
  std::vector<uint8_t> frameBuffer;  // one frame of the video
  std::vector<uint8_t> frame_;       // one frame of the camera's size
  gk::Surface uploadSurface;         // of the video's size
  gk::Surface resizedSurface;        // of the camera's
  std::unique_ptr<MockResize> resize;
};
