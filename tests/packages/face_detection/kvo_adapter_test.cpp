// The face library adapter on real frames, through the back-end interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/owners.h"
#include "packages/face_detection/core_kvo/kvo_fld_impl.h"
#include "packages/face_detection/zolt_face_detector/create_face_detector.h"
#include "tests/fixtures/portrait.h"

namespace face {
namespace {

// Nothing reaches standard output, which a host may use for its video: the face library's reports go
// through the logger at its level, and the logger writes to standard error.
TEST(KvoAdapter, TheFaceLibraryReportsThroughTheLoggerOnStandardError) {
  ReportFaceLibraryFailuresToLogger();
  kvo_face_detection stranger{};
  kvo_face_detection_parameters parameters;
  for (const uint32_t level : {uint32_t{gk::kTrace}, uint32_t{gk::kError}, 5u}) {
    gk::Logger::SetLevel(level);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_LT(kvo_face_detection_get_parameters(&stranger, &parameters), 0);
    GK_LOG(kInfo, "A line of the library");
    gk::Logger::Flush();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << level;
    EXPECT_EQ(errors.find("[ERROR] [kvo_face_detection_get_parameters") != std::string::npos, level < 5)
        << errors;
    EXPECT_EQ(errors.find("[INFO] A line of the library") != std::string::npos, level == gk::kTrace)
        << errors;
  }
  gk::Logger::SetLevel(gk::kInfo);
}

TEST(KvoAdapter, TheDownscaleKeeps360RowsAndAnEvenWidth) {
  EXPECT_EQ(ScaledWidth(1280, 720, 360), 640);
  EXPECT_EQ(ScaledWidth(1920, 1080, 360), 640);
  EXPECT_EQ(ScaledWidth(640, 480, 360), 480);
  EXPECT_EQ(ScaledWidth(320, 240, 360), 480);
  EXPECT_EQ(ScaledWidth(1366, 768, 360), 640);
  // A tall frame keeps 360 columns instead.
  for (const auto& [width, height, scaled_width, scaled_height] :
       {std::tuple(1280, 720, 640, 360), std::tuple(720, 720, 360, 360), std::tuple(1080, 1920, 360, 640),
        std::tuple(480, 2160, 360, 1620), std::tuple(359, 641, 360, 644)}) {
    const ScaledSize size = ScaledSizeOf(width, height);
    EXPECT_EQ(size.width, scaled_width) << width << "x" << height;
    EXPECT_EQ(size.height, scaled_height) << width << "x" << height;
  }
}

TEST(KvoAdapter, AFaceTurnedFarToEitherSideIsAProfile) {
  for (const auto& [rop, view] : {std::pair(-90, 4), std::pair(-31, 4), std::pair(-30, 0), std::pair(0, 0),
                                  std::pair(30, 0), std::pair(31, 4), std::pair(90, 4)}) {
    EXPECT_EQ(ViewOf(rop), view) << rop;
  }
}

// Runs a few frames, as a sweep of the search is spread over five.
std::vector<FaceRecord> Detect(FaceDetector& detector, const gk::Surface& frame) {
  for (int i = 0; i < 7; ++i) EXPECT_EQ(detector.LoadFrameAndRun(frame, kModeAllViews, ""), 0);
  return detector.GetFaces();
}

void ExpectThePortrait(const std::vector<FaceRecord>& faces, const fixtures::Portrait& portrait) {
  ASSERT_EQ(faces.size(), 1u);
  const FaceRecord& face = faces[0];
  const BoundingBox rect = face.GetRect();
  EXPECT_NEAR(rect.x + rect.width / 2, portrait.center.x, 0.15 * portrait.size);
  EXPECT_NEAR(rect.y + rect.height / 2, portrait.center.y, 0.15 * portrait.size);
  EXPECT_NEAR(rect.width, portrait.size, 0.3 * portrait.size);
  EXPECT_EQ(face.GetView(), 0);
  EXPECT_GE(face.GetConfidence(), 0);
  EXPECT_LE(face.GetConfidence(), 54);
  EXPECT_EQ(face.GetLibraryResult().rect.left, rect.x);
  // The 40 points, reduced from the library's 78, land on the face's features.
  const float error = portrait.MarkError([&](int landmark) {
    for (int j = 0; j < kLandmarkCount; ++j) {
      if (kLibraryLandmarks[j] == landmark)
        return fixtures::Position{face.GetLandmarks()[j].x, face.GetLandmarks()[j].y};
    }
    return fixtures::Position{-1000, -1000};
  });
  EXPECT_LT(error, 0.08f);
}

TEST(KvoAdapter, FindsAFaceInAFrameOnTheDeviceAndFromHostMemory) {
  gk::OwnedDevice device = gk::MakeDevice();
  ASSERT_TRUE(device);
  const fixtures::Portrait portrait{.center = {700, 380}, .size = 220};
  const std::vector<uint8_t> pixels = fixtures::PortraitFrame(1280, 720, {portrait});
  gk::Surface frame = gk::CreateSurface2DUP(device.get(), 1280, 720, gk::Format::kNv12);
  ASSERT_NE(frame.kind, gk::SurfaceKind::Empty);
  ASSERT_EQ(frame.pitch, 1280);
  std::memcpy(frame.host, pixels.data(), pixels.size());

  const FaceDetectorParams params{.width = 1280, .height = 720, .device = device.get(), .mode = kModeFrontal};
  const std::shared_ptr<FaceDetector> detector = CreateFaceDetector(params);
  ASSERT_TRUE(detector);
  EXPECT_FALSE(detector->IsGpuBackEnd());
  EXPECT_EQ(detector->GetDevice(), device.get());
  EXPECT_TRUE(detector->GetFaces().empty());
  EXPECT_EQ(detector->SetParams(&params), 0);
  ExpectThePortrait(Detect(*detector, frame), portrait);

  // The gray image of the frame, on the host.
  FaceDetectionKvo host(params);
  host.SetParams(&params);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(host.LoadFrameAndRun(pixels.data(), kModeAllViews, ""), 0);
  ExpectThePortrait(host.GetFaces(), portrait);

  // Without landmarks the records keep the last measured points.
  FaceDetectorParams framing = params;
  framing.fldEnabled = false;
  ASSERT_EQ(detector->SetParams(&framing), 0);
  ASSERT_EQ(detector->LoadFrameAndRun(frame, kModeAllViews, ""), 0);
  ExpectThePortrait(detector->GetFaces(), portrait);
  gk::DestroySurface(device.get(), frame);
}

// Faces of a tenth of a tall frame's width are found, where their frame is, on both shapes of phone screen.
TEST(KvoAdapter, FindsFacesInTallFrames) {
  gk::OwnedDevice device = gk::MakeDevice();
  for (const auto& [width, height, portrait] :
       {std::tuple(1080, 1920, fixtures::Portrait{.center = {500, 800}, .size = 300}),
        std::tuple(480, 2160, fixtures::Portrait{.center = {250, 1500}, .size = 140})}) {
    const FaceDetectorParams params{
        .width = width, .height = height, .device = device.get(), .mode = kModeFrontal};
    FaceDetectionKvo detector(params);
    detector.SetParams(&params);
    const std::vector<uint8_t> pixels = fixtures::PortraitFrame(width, height, {portrait});
    gk::Surface frame = gk::CreateSurface2DUP(device.get(), width, height, gk::Format::kNv12);
    std::memcpy(frame.host, pixels.data(), pixels.size());
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ExpectThePortrait(Detect(detector, frame), portrait);
    gk::DestroySurface(device.get(), frame);
  }
}

TEST(KvoAdapter, AFrameOfAnotherSizeRebuildsTheDownscale) {
  gk::OwnedDevice device = gk::MakeDevice();
  const FaceDetectorParams params{
      .width = 1280, .height = 720, .device = device.get(), .mode = kModeAllViews};
  FaceDetectionKvo detector(params);
  detector.SetParams(&params);
  const fixtures::Portrait portrait{.center = {300, 250}, .size = 150};
  const std::vector<uint8_t> pixels = fixtures::PortraitFrame(960, 540, {portrait});
  gk::Surface frame = gk::CreateSurface2DUP(device.get(), 960, 540, gk::Format::kNv12);
  std::memcpy(frame.host, pixels.data(), pixels.size());
  ExpectThePortrait(Detect(detector, frame), portrait);
  gk::DestroySurface(device.get(), frame);
}

// A face that leaves a plain wall behind is held a few frames by the tracker, and on a patch without any
// texture its landmarks cannot be placed. That face alone is left out: the other faces of the frame are
// still reported, with their points.
TEST(KvoAdapter, AFaceWhoseLandmarksFailIsLeftOutAndTheOthersStay) {
  const FaceDetectorParams params{.width = 1280, .height = 720, .mode = kModeFrontal};
  FaceDetectionKvo detector(params);
  detector.SetParams(&params);
  const fixtures::Portrait stays{.center = {350, 380}, .size = 200},
      leaves{.center = {930, 380}, .size = 200};
  std::vector<uint8_t> pixels = fixtures::PortraitFrame(1280, 720, {stays, leaves});
  for (int i = 0; i < 7; ++i) ASSERT_EQ(detector.LoadFrameAndRun(pixels.data(), kModeAllViews, ""), 0);
  ASSERT_EQ(detector.GetFaces().size(), 2u);
  // The right half becomes one flat grey.
  for (int y = 0; y < 720; ++y) std::memset(&pixels[size_t(y) * 1280 + 640], 128, 640);
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(detector.LoadFrameAndRun(pixels.data(), kModeAllViews, ""), 0) << i;
    const std::vector<FaceRecord> faces = detector.GetFaces();
    ASSERT_FALSE(faces.empty()) << i;
    for (const FaceRecord& face : faces) {
      EXPECT_LT(face.GetRect().x, 640) << i;
      for (const Point2f& p : face.GetLandmarks()) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
  }
  ExpectThePortrait(detector.GetFaces(), stays);
}

}  // namespace
}  // namespace face
