// The defaults of the tuning values of eye contact correction.
#include "packages/ecc/tuning_params.h"

namespace ecc {

face::TuningTable& TuningParams() {
  // Filters are [alpha, beta, time step]; limit curves [x0, x1, y0, y1].
  static face::TuningTable table{
      {"manualWeight", {1.0f}},
      {"manualWeightX", {1.0f}},
      {"manualWeightY", {1.0f}},
      {"mvfBlendingFactor", {0.6f}},
      {"mvfGlassBlendingFactor", {0.8f}},
      {"mvFilter", {0.25f, 0.002f, 1.0f}},
      {"strengthFilter", {0.35f, 0.002f, 1.0f}},
      {"ngFilter", {1.0f, 0.001f, 1.0f}},
      {"glassFilter", {0.1f, 0.001f, 1.0f}},
      {"maxMvfLimits", {13.0f, 16.2f, 1.0f, 0.5f}},
      {"maxMvfLimitsX", {0.6f, 1.5f, 2.1f, 2.7f, 0.85f, 1.3f, 1.3f}},
      {"maxMvfLimitsY", {0.6f, 1.5f, 2.1f, 2.7f, 1.0f, 1.3f, 1.3f}},
      {"maxMvfGlassesLimitsX", {0.45f, 1.2f, 2.1f, 2.7f, 1.0f, 1.2f, 0.5f}},
      {"maxMvfGlassesLimitsY", {0.45f, 1.5f, 2.1f, 2.7f, 1.0f, 1.5f, 1.0f}},
      {"eyeRoiZeroMargin", {8.0f}},  // rows of the eye image, read once per process
      {"eccHealthCounterLimits", {3.9f, 9.9f, 0.0f, 1.0f, 0.0f, 15.0f}},
      {"eccHealthReward", {2.0f}},
      {"eccHealthPenalty", {-2.6f}},  // subtracted
      {"eccHealthThreshold", {0.4f}},
      {"gradualMaskRadius", {3.97f}},
      {"gradualMaskSlopeIntense", {0.02f}},
      {"sharpenRegionLimits", {0.0f, 0.99f, 0.0f, 1.0f}},
      {"ngWeightValidThreshLow", {0.1f}},
      {"ngWeightValidThreshHigh", {0.2f}},
      {"ngWeightLimits", {0.15f, 0.25f, 0.0f, 1.0f}},
      {"targetAngleX", {0.0f}},
      {"targetAngleY", {0.0f}},
      {"sharpeningPower", {0.64f}},
      {"unsharpMaskCoef", {60.0f, 41.0f, 15.0f, -2.0f, -2.0f, -1.0f}},
      {"lightnessCorrectionLimits", {0.88f, 1.5f, 0.0f, 0.0f}},  // a lift under the lid mask greys the iris
  };
  return table;
}

}  // namespace ecc
