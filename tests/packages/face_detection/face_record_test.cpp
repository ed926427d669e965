// The face record's measures and the eye regions.
#include "packages/face_detection/record/face_record.h"

#include <gtest/gtest.h>

#include <limits>

#include "packages/face_detection/record/eye_regions.h"
#include "tests/packages/face_detection/sample_face.h"

namespace face {
namespace {

// Checks the measures a face record derives from its landmarks, and the regions found around the
// eyes. Apart from the degenerate case, the numbers come from a sample face placed at a chosen
// centre. WithLandmark builds a new record from a copy of the points with one of them moved, so
// the original stays as it was and a change in a measure is due to that point. The index is not
// checked and must be below the landmark count.
FaceRecord WithLandmark(const FaceRecord& face, int index, Point2f point) {
  std::vector<Point2f> points = face.GetLandmarks();
  points[index] = point;
  return FaceRecord(points);
}

TEST(FaceRecord, FallsBackOnTheLandmarksWithoutARectangle) {
  FaceRecord face = SampleFace({300.5f, 200});
  // The box holds the rectangle twice: the left edge of 200.5 is cut to 200 in the whole numbers
  // and kept in the floats.
  const BoundingBox around{200, 125, 200, 200, 200.5f, 125, 200, 200};
  EXPECT_EQ(face.GetRect(), around);
  EXPECT_EQ(face.Area(), 40000u);

  const BoundingBox stored = BoundingBox::FromFloats(1, 2, 10.5f, 20);
  face.SetRect(stored);
  EXPECT_EQ(face.GetRect(), stored);
  EXPECT_EQ(face.GetRect(true), around);
  // The float sides count: 10.5 * 20 = 210, where a width cut to 10 would give 200.
  EXPECT_EQ(face.Area(), 210u);
}

TEST(FaceRecord, MeasuresRollYawAndEyeOpening) {
  for (const float angle : {0.0f, 0.3f, -0.7f}) {
    const FaceRecord face = SampleFace({300, 200}, 1, angle);
    EXPECT_NEAR(face.GetRoll(), -angle, 1e-5);
    EXPECT_NEAR(face.GetYaw(), 0, 1e-4);
  }
  const FaceRecord face = SampleFace({300, 200});
  EXPECT_NEAR(WithLandmark(face, kCenterLandmark, {320, 200}).GetYaw(), -1, 1e-5);
  EXPECT_NEAR(WithLandmark(face, kCenterLandmark, {280, 200}).GetYaw(), 1, 1e-5);
  EXPECT_FLOAT_EQ(face.GetEyeOpening(), 0.75f);
  EXPECT_FLOAT_EQ(WithLandmark(face, kRightEye.top, {340, 157}).GetEyeOpening(), 0.25f);
}

TEST(FaceRecord, DegenerateLandmarksGiveNumbers) {
  // With all points in one place the distances are 0, or NaN for infinity and NaN. Comparing with
  // 0 also rules out a NaN result, which equals nothing.
  for (const float value : {0.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
    const FaceRecord face(std::vector<Point2f>(kLandmarkCount, {value, value}));
    EXPECT_EQ(face.GetEyeOpening(), 0);
    EXPECT_EQ(face.GetRoll(), 0);
    EXPECT_EQ(face.GetYaw(), 0);
    EXPECT_EQ(FindEyes(face.GetLandmarks(), nullptr, nullptr, 8), EyeExtensions{});
  }
}

TEST(FindEyes, GivesEvenRegionsAroundTheEyes) {
  BoundingBox left, right;
  const EyeExtensions extended = FindEyes(SampleFace({301.5f, 200.5f}).GetLandmarks(), &left, &right, 8);
  // The whole-number regions start at even coordinates, while the eye boxes keep their half
  // pixels. Left and right may overlap: the left region ends at 216 + 88 = 304, past the right
  // one's start at 296.
  EXPECT_EQ(left, (BoundingBox{216, 132, 88, 44, 241.5f, 149.5f, 40, 12}));
  EXPECT_EQ(right, (BoundingBox{296, 132, 88, 44, 321.5f, 149.5f, 40, 12}));
  EXPECT_EQ(extended, (EyeExtensions{10, 22, 10, 22}));
}

TEST(FindEyes, ClampsTheRegionButNotItsExtension) {
  BoundingBox left;
  const EyeExtensions extended = FindEyes(SampleFace({70, 55.5f}).GetLandmarks(), &left, nullptr, 8);
  EXPECT_EQ(left.x, 0);
  EXPECT_EQ(left.y, 0);
  EXPECT_EQ(extended[0], 22);
}

}  // namespace
}  // namespace face
