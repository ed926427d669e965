// The head pose.
#include "face_library/landmarks/pose.h"

#include <gmock/gmock.h>

#include "face_library/landmarks/landmark_detector.h"
#include "tests/fixtures/portrait.h"

namespace kvo {
namespace {

using Pose = std::array<float, FacialLandmarkPose::kPoseSize>;

// Three small rotations in radians, then a translation, in the order that Project unpacks them. No
// entry is zero, because the tolerance of the comparison scales with the entry.
constexpr Pose kPose = {0.1f, -0.15f, 0.05f, 30, -20, 700};

Pose ValuesOf(const FacialLandmarkPose& pose) {
  Pose values{};
  EXPECT_EQ(pose.GetPose(values.data(), 6), kvo_success);
  return values;
}

// Into 640 x 360.
std::vector<float> Project(const Pose& pose) {
  constexpr float kFocal = 1144.87f;
  const auto [wx, wy, wz, tx, ty, tz] = pose;
  std::vector<float> points;
  for (const int index : kSampledPoints40) {
    const auto [x, y, z] = Face3d()[index];
    // The rotation is linearised, the identity plus a cross product, so no sines appear. At 0.15
    // the dropped terms come to about 1%, ten times the test's tolerance, so the estimate agrees
    // only under the same model. A model point at the origin lands at x = 320 + 1144.87 * 30 / 700
    // = 369.07.
    const float depth = -wy * x + wx * y + z + tz;
    points.push_back(320 + kFocal * (x - wz * y + wy * z + tx) / depth);
    points.push_back(180 + kFocal * (wz * x + y - wx * z + ty) / depth);
  }
  return points;
}

TEST(Pose, RecoversAProjectionAndKeepsItWhenTooFewPointsRemain) {
  ASSERT_EQ(Face3d().size(), kFace3dPoints);
  FacialLandmarkPose pose;
  ASSERT_EQ(pose.Initialize(kSampledPoints40.size(), kSampledPoints40.data()), kvo_success);
  std::vector<float> points = Project(kPose);
  // Floats come in x, y pairs, so this puts points 0 and 5 left of the picture. The estimate must
  // skip them to stay within the tolerance.
  points[0] = points[10] = -1;
  ASSERT_EQ(pose.EstimatePose(points.data(), 640, 360), kvo_success);
  const Pose found = ValuesOf(pose);
  for (size_t i = 0; i < kPose.size(); ++i) EXPECT_NEAR(found[i], kPose[i], 1e-3 * std::abs(kPose[i])) << i;

  // Even two points give only four equations for the six unknowns.
  for (const size_t usable : {0, 1, 2}) {
    points = Project(kPose);
    std::fill(points.begin() + 2 * usable, points.end(), -1);
    EXPECT_EQ(pose.EstimatePose(points.data(), 640, 360), kvo_err_general) << usable;
  }
  // All points now coincide inside the picture: enough in number, but with no spread to fit.
  points.assign(points.size(), 100);
  EXPECT_EQ(pose.EstimatePose(points.data(), 640, 360), kvo_err_general);
  // Compared exactly, since a failed estimate must not touch the pose held from the last success.
  EXPECT_EQ(ValuesOf(pose), found);
}

TEST(Pose, OnlyThe27PointDetectorGivesOne) {
  std::vector<uint8_t> pixels = fixtures::PortraitFrame(640, 360, {{{320, 180}, 100, 8}});
  const kvo_image image{pixels.data(), 640 * 360, 640, 360, kvo_format_gray, 640};
  const auto detector = AbstractFacialLandmarkDetector::Create(FldType::kSdm27, 27);
  FacialLandmarkShape shape;
  FacialLandmarkPose pose;
  ASSERT_EQ(detector->ProcessImage(image, {270, 130, 370, 230}, 0, &shape), kvo_success);
  ASSERT_EQ(detector->GetPose(&pose), kvo_success);
  // The 8 degrees asked of the fixture and its own 3 make 11, or 0.192 radians.
  EXPECT_NEAR(ValuesOf(pose)[2], 0.19, 0.05);  // the portrait itself leans by 3 degrees
  EXPECT_NEAR(ValuesOf(pose)[5], 750, 100);

  EXPECT_EQ(AbstractFacialLandmarkDetector::Create(FldType::kSvd50, 50)->GetPose(&pose),
            kvo_err_not_supported);
}

// A face that mostly lies left of the picture keeps too few points inside it for a pose: the run once failed
// and lost the landmarks with it.
TEST(Pose, LandmarksThatNoPoseExplainsAreKeptWithAnUnknownPose) {
  // A face of 100 pixels about x = -26 spans -76 to 24, so only 24 of its columns are visible.
  std::vector<uint8_t> pixels = fixtures::PortraitFrame(640, 360, {{{-26, 180}, 100, 0}});
  const kvo_image image{pixels.data(), 640 * 360, 640, 360, kvo_format_gray, 640};
  const auto detector = AbstractFacialLandmarkDetector::Create(FldType::kSdm27, 27);
  FacialLandmarkShape shape;
  ASSERT_EQ(detector->ProcessImage(image, {-76, 130, 24, 230}, 0, &shape), kvo_success);
  FacialLandmarkPose pose;
  ASSERT_EQ(detector->GetPose(&pose), kvo_success);
  // GetPose still reports success here, so a caller has to test the values for NaN.
  for (const float value : ValuesOf(pose)) EXPECT_TRUE(std::isnan(value));
  // The next face that a pose explains has one again.
  std::vector<uint8_t> centred = fixtures::PortraitFrame(640, 360, {{{320, 180}, 100, 8}});
  const kvo_image whole{centred.data(), 640 * 360, 640, 360, kvo_format_gray, 640};
  ASSERT_EQ(detector->ProcessImage(whole, {270, 130, 370, 230}, 0, &shape), kvo_success);
  ASSERT_EQ(detector->GetPose(&pose), kvo_success);
  EXPECT_NEAR(ValuesOf(pose)[5], 750, 100);
}

}  // namespace
}  // namespace kvo
