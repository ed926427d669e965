#include "packages/ecc/eye_safety.h"

#include <algorithm>
#include <cmath>

#include "packages/ecc/pipelines.h"
#include "packages/face_detection/record/limits.h"

namespace ecc {

MotionPlanes::MotionPlanes() {
  for (auto* planes : {&u, &v, &mask}) {
    for (std::vector<float>& plane : *planes) plane.assign(kPlaneSize, 0.0f);
  }
}

// Thresholds measured on the validation faces through the networks: the lid opening's share of the tile
// is at most 0.04 for nine in ten closed eyes and at least 0.05 for nine in ten open ones; in the eye's
// middle, dark lenses leave a mean luma step of under 3 and a 5-95% spread of under 21 levels for three in
// four, plain eyes over 3.6 and 30 for nineteen in twenty.
EyeSafety EyeSafety::Of(const std::array<std::vector<uint8_t>, 2>& eyes,
                        const std::array<float, 2>& opening) {
  constexpr int W = kPlaneWidth;
  constexpr float kOpening[4] = {0.03f, 0.05f, 0.0f, 1.0f};
  constexpr float kTexture[4] = {2.5f, 4.0f, 0.0f, 1.0f};
  constexpr float kSpread[4] = {20.0f, 35.0f, 0.0f, 1.0f};
  EyeSafety s;
  float texture = 0, spread = 0;
  for (int eye = 0; eye < 2; ++eye) {
    // Luma in 0..255 of the eye's middle: its mean step between neighbours and its spread.
    const std::vector<uint8_t>& bgra = eyes[eye];
    if (bgra.size() < size_t(kPlaneSize) * 4) continue;
    std::vector<float> luma;
    double steps = 0;
    int count = 0;
    const auto at = [&](int r, int c) {
      const uint8_t* pixel = &bgra[size_t(r * W + c) * 4];
      return 0.299f * pixel[2] + 0.587f * pixel[1] + 0.114f * pixel[0];
    };
    for (int r = 6; r < 26; ++r) {
      for (int c = 12; c < 52; ++c) {
        luma.push_back(at(r, c));
        if (c + 1 < 52) steps += std::abs(at(r, c + 1) - at(r, c)), ++count;
        if (r + 1 < 26) steps += std::abs(at(r + 1, c) - at(r, c)), ++count;
      }
    }
    std::sort(luma.begin(), luma.end());
    texture += float(2 * steps / count) / 2;
    spread += (luma[luma.size() * 95 / 100] - luma[luma.size() * 5 / 100]) / 2;
  }
  s.open = face::LimitsToWeight(std::min(opening[0], opening[1]), kOpening);
  s.lens = face::LimitsToWeight(texture, kTexture) * face::LimitsToWeight(spread, kSpread);
  return s;
}

}  // namespace ecc
