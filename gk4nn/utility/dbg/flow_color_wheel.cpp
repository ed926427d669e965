#include "gk4nn/utility/dbg/flow_color_wheel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gk {
namespace {

struct Ramp {
  int length;
  std::array<float, 3> first;  // it runs towards the next ramp's
};

constexpr std::array<Ramp, 6> kRamps{{{15, {255, 0, 0}},
                                      {6, {255, 255, 0}},
                                      {4, {0, 255, 0}},
                                      {11, {0, 255, 255}},
                                      {13, {0, 0, 255}},
                                      {6, {255, 0, 255}}}};

}  // namespace

FlowColorWheel::FlowColorWheel(bool log_scale, float max_magnitude)
    : log_scale_(log_scale), max_magnitude_(max_magnitude) {
  for (size_t r = 0; r < kRamps.size(); ++r) {
    const auto& [length, first] = kRamps[r];
    const auto& next = kRamps[(r + 1) % kRamps.size()].first;
    for (int i = 0; i < length; ++i) {
      auto& color = colors_.emplace_back();
      for (size_t c = 0; c < 3; ++c) color[c] = first[c] + (next[c] - first[c]) * float(i) / float(length);
    }
  }
}

std::array<uint8_t, 4> FlowColorWheel::ToRgba(float u, float v) const {
  std::array<uint8_t, 4> rgba{0, 0, 0, 255};
  if (!std::isfinite(u) || !std::isfinite(v)) return rgba;
  const float length = std::sqrt(u * u + v * v);
  const float radius = (log_scale_ ? std::log(1 + length) : length) / max_magnitude_;
  const float turn = std::clamp((std::atan2(-v, -u) / std::numbers::pi_v<float> + 1) * 0.5f, 0.0f, 1.0f);
  const float position = turn * float(colors_.size() - 1);
  const auto below = static_cast<size_t>(position);
  const float fraction = position - float(below);
  for (size_t c = 0; c < 3; ++c) {
    const float hue =
        colors_[(below + 1) % colors_.size()][c] * fraction + colors_[below][c] * (1 - fraction);
    rgba[c] = static_cast<uint8_t>(std::lround(radius <= 1 ? 255 - (255 - hue) * radius : hue * 0.75f));
  }
  return rgba;
}

}  // namespace gk
