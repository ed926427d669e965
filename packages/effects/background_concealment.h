// Background concealment as the plugin drives it. The effect implements this interface.
#pragma once

#include <cstdint>
#include <string>

#include "gk4nn/core/surface.h"

namespace bc {

struct BGConcealmentParams {
  GkProgram* nnProgram = nullptr;
  GkProgram* cvProgram = nullptr;
  uint32_t frameWidth = 0;
  uint32_t frameHeight = 0;
  uint32_t backgroundWidth = 0;
  uint32_t backgroundHeight = 0;
  uint32_t blurLevel = 1;  // 0 to 5
  uint8_t reserved0 = 0;
  uint8_t matteRefinement = 0;
  uint8_t halfPrecision = 0;
  uint8_t reserved1 = 0;
};

struct BGConcealmentConfig {
  int32_t imageLevelHigh = 255;
  int32_t imageLevelLow = 0;
  int32_t backgroundDivider = 1;
  int32_t skipInterval = 10;
  float matteThresholds[4] = {0.95f, 0.95f, 4.0f, 4.0f};
  int32_t matteRounding = 0;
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
