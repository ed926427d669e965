// Reads the partial weights of a face off the tuning table's curves.
#include "packages/face_detection/zolt_face_detector/face_weight.h"

#include <numbers>

#include "gk4nn/core/logger.h"
#include "packages/face_detection/record/limits.h"
#include "packages/face_detection/record/tuning_params.h"

namespace face {
namespace {

float Logged(const char* measure, float value, float weight) {
  GK_LOG(kDebug, "%s %.4f, weight: %.4f", measure, value, weight);
  return weight;
}

float Curve(const char* name, float value) { return LimitsToWeight(value, GetTuningParam(name).data()); }

// Rises from x0 to x1 and falls from x2 to x3. A face of a sixth of the frame has size 1.
float SizeWeight(const FaceRecord& face, float width, float height) {
  const float size = static_cast<float>(face.Area()) * 6 / (width * height);
  const std::vector<float> v = GetTuningParam("faceSizeLimits");
  const float rising[] = {v[0], v[1], v[4], v[5]}, falling[] = {v[2], v[3], v[5], v[6]};
  return Logged("Face size", size, LimitsToWeight(size, size <= v[1] ? rising : falling));
}

// The distance from the reference position is in half diagonals.
float DistanceWeight(Point2f center, float width, float height) {
  const float dx = center.x - width * GetTuningParam("faceRefPosX")[0];
  const float dy = center.y - height * GetTuningParam("faceRefPosY")[0];
  const float distance = std::hypot(dx, dy) / (std::hypot(width, height) / 2);
  return Logged("Face distance", distance, Curve("faceDistanceLimits", distance));
}

float AngleWeight(const char* measure, const char* limits, float radians) {
  const float degrees = radians / std::numbers::pi_v<float> * 180;
  return Logged(measure, degrees, AbsLimitsToWeight(degrees, GetTuningParam(limits).data()));
}

float EyeOpeningWeight(float opening, float glasses) {
  const float bare = Curve("eyeOpeningLimits", opening),
              with_glasses = Curve("eyeOpeningGlassesLimits", opening);
  return Logged("Eye opening", opening, (1 - glasses) * bare + glasses * with_glasses);
}

float PlacementWeight(const FaceRecord& face, Point2f center, float width, float height) {
  const float size_weight = SizeWeight(face, width, height);
  return size_weight * DistanceWeight(center, width, height);
}

}  // namespace

float ComputeWeightWithoutEyes(const FaceRecord& face, int width, int height) {
  float weight = PlacementWeight(face, face.GetCenterPoint(), width, height);
  weight *= AngleWeight("Face roll", "faceRollLimits", face.GetRoll());
  weight *= AngleWeight("Face yaw", "faceYawLimits", face.GetYaw());
  return FiniteOrZero(weight);
}

float ComputeEyeOpeningWeight(const FaceRecord& face, float glassesWeight) {
  return EyeOpeningWeight(face.GetEyeOpening(), glassesWeight);
}

float ComputeFaceWeight(const FaceRecord& face, int width, int height, float glassesWeight) {
  return FiniteOrZero(ComputeWeightWithoutEyes(face, width, height) *
                      ComputeEyeOpeningWeight(face, glassesWeight));
}

float ComputeRectWeight(const FaceRecord& face, int width, int height) {
  const BoundingBox rect = face.GetRect();
  return FiniteOrZero(
      PlacementWeight(face, {rect.fx + rect.fwidth / 2, rect.fy + rect.fheight / 2}, width, height));
}

}  // namespace face
