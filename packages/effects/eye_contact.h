// Eye contact correction as the plugin drives it. The effect implements this interface.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "gk4nn/core/surface.h"

namespace ecc {

// Neural-network, vision and eye-correction kernels, in this order.
using Programs = std::array<GkProgram*, 3>;

struct EccWrapperParams {
  GkDevice* device = nullptr;
  Programs programs{};
  bool fp16 = true;
  bool refineryFp16 = false;
};

class EyeContact {
 public:
  virtual ~EyeContact() = default;

  virtual void Configure(bool ngEnabled, bool gradualMaskEnabled, bool refineryNetEnabled) = 0;
  virtual void ResetHealth() = 0;
  // {x, y, width, height} of each eye.
  virtual void SetEyeRect(const std::vector<int>& left, const std::vector<int>& right) = 0;
  // Left dy, left dh, right dy, right dh.
  virtual void SetEyeExtendedMargin(int margin, const std::vector<int>& extended) = 0;
  // On a power-saving frame the networks do not run: the motion filter steps on from its last frame.
  virtual void SetPowerSavingMode(int on) = 0;
  // Corrects {frame, output}: the frame in place, then copied to the output when that is another surface.
  // `glassCallback` takes this frame's glasses weight and gives the face weight.
  virtual int Run(const gk::Surfaces& surfaces, const std::string& taskSplit, bool turbo,
                  const std::function<float(float)>& glassCallback) = 0;
  // Horizontal and vertical gaze shift of the last run.
  virtual std::vector<float> GetGaze() = 0;
  virtual void DebugDump() {}
};

}  // namespace ecc
