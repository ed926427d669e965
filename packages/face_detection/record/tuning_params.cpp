// The defaults of the tuning values of face analysis.
#include "packages/face_detection/record/tuning_params.h"

namespace face {

TuningTable& TuningParams() {
  // Limit curves are [x0, x1, y0, y1]; the power-saving pairs are [eye contact, framing].
  static TuningTable table{
      {"minFaceSize", {0.05f}},
      {"maxFaceSize", {1.8f}},
      {"faceRefPosX", {0.5f}},
      {"faceRefPosY", {0.5f}},
      {"eyeOpeningLimits", {0.4f, 0.6f, 0.0f, 1.0f}},
      {"eyeOpeningGlassesLimits", {0.4f, 0.76f, 0.8f, 1.0f}},
      {"faceDistanceLimits", {0.64f, 0.8f, 1.0f, 0.0f}},
      {"multiFaceDistanceLimits", {0.0f, 0.1f, 0.0f, 1.0f}},
      {"faceSizeLimits", {0.04f, 0.06f, 1.2f, 1.8f, 0.0f, 1.0f, 0.72f}},  // x0 to x3, y0 to y2
      {"faceRollLimits", {10.0f, 14.0f, 1.0f, 1.0f}},
      {"faceYawLimits", {21.2f, 30.4f, 1.0f, 1.0f}},
      {"maxGazeAngleLimits", {10.0f, 20.0f, 1.0f, 1.0f}},
      {"fldFilter", {0.03f, 0.0001f, 1.0f}},  // alpha, beta, time step
      {"fldFilterVer", {0.03f, 0.0001f, 1.0f}},
      {"fldAlphaLimits", {0.03f, 0.75f, 0.2f, 1.0f}},  // minimum, maximum, step up, step down
      {"fldVerAlphaLimits", {0.03f, 0.75f, 0.1f, 0.75f}},
      {"powerSavingFldErrLow", {3.0f, 5.0f}},
      {"powerSavingFldErrHigh", {6.0f, 8.0f}},
      {"powerSavingFldResume", {9.0f, 7.0f}},
      {"faceLostWeightDecay", {0.7f}},
  };
  return table;
}

}  // namespace face
