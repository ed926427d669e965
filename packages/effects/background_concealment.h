// Background concealment as the plugin drives it. The effect implements this interface.
#pragma once

#include <cstdint>
#include <string>

#include "gk4nn/core/surface.h"

namespace bc {

struct BGConcealmentParams {
  GkProgram* nnProgram = nullptr;
  GkProgram* cvProgram = nullptr;
  uint32_t width = 0;  // of the frame
  uint32_t height = 0;
  uint32_t bgWidth = 0;  // of the background image: the frame's while none is loaded
  uint32_t bgHeight = 0;
  uint32_t blurLevel = 1;  // 0 to 5
  uint8_t replacement = 0;
  uint8_t matteRefine = 0;
  uint8_t fp16 = 0;
  uint8_t testMode = 0;
};

struct BGConcealmentConfig {
  int32_t imageLevelHigh = 255;
  int32_t imageLevelLow = 0;
  int32_t backgroundDiv = 1;
  int32_t skipInterval = 10;
  float matteThreshold[4] = {0.95f, 0.95f, 4.0f, 4.0f};
  int32_t matteRound = 0;
  int32_t fixedSkip = 0;
};

class Concealment {
 public:
  virtual ~Concealment() = default;

  // Non-zero switches are on.
  virtual void SetFlags(int replacement, int testMode, uint32_t backgroundWidth,
                        uint32_t backgroundHeight) = 0;
  virtual void SetConfig(const BGConcealmentConfig& config) = 0;
  // {frame, background image, output}. `skipOutput` marks the first frames after the effect was switched on.
  virtual int Run(const gk::Surfaces& surfaces, const std::string& taskSplit, bool turbo,
                  bool skipOutput) = 0;
  virtual void DebugDump() {}
};

}  // namespace bc
