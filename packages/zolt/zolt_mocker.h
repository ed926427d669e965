// The debug mock: replaces every input frame by the next frame of the raw NV12 videos that a list names,
// paced to "DebugMockData" frames a second, for testing the effects without a camera.
#pragma once

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "packages/zolt/zolt_implement.h"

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
  std::ifstream video;
  std::deque<std::string> videoList;
  bool resizing = false;
  bool injecting_ = true;  // false once a video's initialisation failed
  uint32_t videoWidth = 0, videoHeight = 0;
  std::vector<uint8_t> frameBuffer;  // one frame of the video
  std::vector<uint8_t> frame_;       // one frame of the camera's size
};

// Scales an NV12 frame, bilinearly with half-pixel centres; both are packed, with even pitches.
void ResizeNv12(const uint8_t* from, int fromWidth, int fromHeight, uint8_t* to, int toWidth, int toHeight);
