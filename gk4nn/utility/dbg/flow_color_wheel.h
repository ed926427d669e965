// Colours a motion vector: its direction is the hue and its length the saturation.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace gk {

class FlowColorWheel {
 public:
  FlowColorWheel(bool log_scale, float max_magnitude);

  // Black for a motion that is not finite.
  std::array<uint8_t, 4> ToRgba(float u, float v) const;

 private:
  std::vector<std::array<float, 3>> colors_;
  bool log_scale_;
  float max_magnitude_;
};

}  // namespace gk
