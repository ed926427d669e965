// The eye gaze that the library reports: a summary of the motion that the correction applies.
#include <cmath>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/scoped_timer.h"
#include "packages/ecc/wrapper.h"

namespace ecc {
namespace {

struct Range {
  float max = 0, min = 0;  // both start at 0
  void Add(float v) {
    max = std::max(max, v);
    min = std::min(min, v);
  }
};

float Dominant(float max_sum, float min_sum) {
  return 0.5f * (std::abs(max_sum) > std::abs(min_sum) ? max_sum : min_sum);
}

}  // namespace

std::vector<float> GazeOf(const MotionPlanes& motion) {
  constexpr int W = kPlaneWidth, H = kPlaneHeight;
  Range x[2], y[2];
  for (int r = 0; r < H; ++r) {
    float a0 = 0, a1 = 0;
    for (int c = 0; c < W; ++c) {
      a0 += -motion.u[0][r * W + c];
      a1 += motion.u[1][r * W + c];
    }
    x[0].Add(a0 * (1.0f / 64));
    x[1].Add(a1 * (1.0f / 64));
  }
  for (int c = 0; c < W; ++c) {
    float b0 = 0, b1 = 0;
    for (int r = 0; r < H; ++r) {
      b0 += motion.v[0][r * W + c];
      b1 += motion.v[1][r * W + c];
    }
    // Half the column mean: the vertical gaze is reported halved.
    y[0].Add(b0 * (1.0f / 64));
    y[1].Add(b1 * (1.0f / 64));
  }
  GK_LOG(kDebug, "EyeGaze0: [(%.4f,%.4f); (%.4f,%.4f)]", x[0].min, x[0].max, y[0].min, y[0].max);
  GK_LOG(kDebug, "EyeGaze1: [(%.4f,%.4f); (%.4f,%.4f)]", x[1].min, x[1].max, y[1].min, y[1].max);
  return {Dominant(x[1].max + x[0].max, x[1].min + x[0].min),
          Dominant(y[0].max + y[1].max, y[0].min + y[1].min)};
}

std::vector<float> EccWrapper::GetGaze() {
  const ScopedTimer timer("ecc::EccWrapper::GetGaze");
  return GazeOf(motion_);
}

}  // namespace ecc
