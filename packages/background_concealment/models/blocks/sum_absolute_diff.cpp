/*
 * Turns the raw counters that the two kernels leave in their buffers into ratios on the host, so a
 * buffer must be read only after its kernel has run.
 */
#include "packages/background_concealment/models/blocks/sum_absolute_diff.h"

#include <array>

#include "gk4nn/core/memory_factory.h"

namespace bc {
namespace {

bool ReadWords(const gk::Surface& buffer, std::array<int32_t, 8>& words) {
  words = {};
  return buffer && GK_REPORT(gk::ReadSurface(buffer, words.data(), sizeof words)) >= 0;
}

}  // namespace

std::pair<float, float> PixelDiff::GetDiff(const gk::Surface& buffer) {
  std::array<int32_t, 8> w;
  if (!ReadWords(buffer, w)) return {0.0f, 0.0f};
  // The fraction word counts ten-thousandths: a sum of 12 with fraction 5000 over 5 pixels gives
  // 12.5 / 5 = 2.5. A region without pixels yields 0 instead of a division by zero.
  const float fore = w[4] == 0 ? 0.0f : (float(w[0]) + float(w[1]) / 10000.0f) / float(w[4]);
  // The kernel stores no background count, so it is the area less the foreground.
  const int32_t background = w[5] * w[6] - w[4];
  const float back = background == 0 ? 0.0f : (float(w[2]) + float(w[3]) / 10000.0f) / float(background);
  return {fore, back};
}

float MatteDiff::GetIntersectionOverUnion(const gk::Surface& buffer) {
  std::array<int32_t, 8> w;
  if (!ReadWords(buffer, w)) return 0.0f;
  return float(w[0]) / float(w[1]);
}

}  // namespace bc
