// The face tracker with its filter, weight and schedule, over a scripted back end.
#include <gmock/gmock.h>

#include "packages/face_detection/zolt_face_detector/face_weight.h"
#include "packages/face_detection/zolt_face_detector/zolt_face_detector.h"
#include "tests/packages/face_detection/sample_face.h"

namespace face {
namespace {

// Feeds made-up faces to ZoltFaceDetector through a scripted back end, then tests the filter, the
// weights and the schedule directly. A tracker test sets the back end's faces and status, shows a
// frame and reads the outcome from the tracker, so what it checks has passed through the whole
// chain. The tracker carries its state from frame to frame, which makes the order of the calls
// within a test part of what is tested.
constexpr FaceDetectorParams kParams{.width = 1280, .height = 720};
constexpr Point2f kCenter{640, 360};

// Returns the faces and status that a test has set, and records the parameters and runs it
// receives. Fixture and tracker share one instance, so a test can change the script between
// frames.
struct ScriptedDetector : FaceDetector {
  int SetParams(const FaceDetectorParams* changed) override {
    params = *changed;
    return 0;
  }
  int LoadFrameAndRun(const gk::Surface&, int, const std::string&) override {
    ++runs;
    return status;
  }
  int LoadFrameAndRun(const uint8_t*, int, const std::string&) override { return -2; }
  std::vector<FaceRecord> GetFaces() override { return faces; }
  GkDevice* GetDevice() override { return nullptr; }
  bool IsGpuBackEnd() override { return false; }

  FaceDetectorParams params;
  std::vector<FaceRecord> faces;
  int status = 0;
  int runs = 0;
};

class Tracker : public testing::Test {
 protected:
  int Show(std::vector<FaceRecord> faces) {
    detector_->faces = std::move(faces);
    return tracker_.RunDetectFaces(gk::Surface(), 8, kModeFrontal, "");
  }
  // The tracked face's offset from the centre, after seeing it at that offset.
  float ShowAt(float offset) {
    Show({SampleFace({kCenter.x + offset, kCenter.y})});
    return tracker_.GetCurrentFace().GetCenterPoint().x - kCenter.x;
  }

  std::shared_ptr<ScriptedDetector> detector_ = std::make_shared<ScriptedDetector>();
  ZoltFaceDetector tracker_{kParams, detector_};
};

TEST_F(Tracker, SmoothsNoiseCatchesUpWithJumpsAndSettlesAgain) {
  EXPECT_NEAR(ShowAt(0), 0, 1e-3);
  // Following 2 pixels by 0.06 is a gain of 0.03; the jump to 100 below is followed by 23 at once,
  // a far larger share.
  EXPECT_NEAR(ShowAt(2), 0.06, 1e-3);
  EXPECT_NEAR(ShowAt(100), 23, 0.1);
  for (int i = 0; i < 3; ++i) ShowAt(100);
  const float settled = ShowAt(100);
  EXPECT_NEAR(settled, 100, 6);
  EXPECT_NEAR(ShowAt(settled + 2), settled + 0.06, 0.03);
  // The left eye spans -60 to -20 around the nose tip, so fx is its left edge, and it moves with
  // the smoothed face rather than with the last measurement.
  EXPECT_NEAR(tracker_.GetEyeRegions().left.fx, kCenter.x + settled - 60, 0.1);
}

TEST_F(Tracker, PredictsBetweenMeasurementsToSavePower) {
  tracker_.SetPowerSave(true);
  ShowAt(0);
  std::vector<float> ages;
  for (int i = 0; i < 8; ++i) {
    const int runs = detector_->runs;
    EXPECT_NEAR(ShowAt(0), 0, 1e-3);
    EXPECT_EQ(tracker_.GetFaceNumber(), 1);
    EXPECT_EQ(tracker_.GetEyeRegions().landmarksSkipped, detector_->runs == runs);
    ages.push_back(tracker_.GetEyeRegions().framesSinceLandmarks);
  }
  EXPECT_THAT(ages, testing::ElementsAre(1, 2, 3, 4, 1, 2, 3, 4));
  // One run for the first face and two in the eight frames after it: one measurement in four.
  EXPECT_EQ(detector_->runs, 3);
}

TEST_F(Tracker, FadesALostFaceAndThenStartsAfresh) {
  Show({});
  EXPECT_FALSE(tracker_.HasFace());
  ShowAt(0);
  // The weight falls by the factor 0.7 a frame until the seventh lost frame, when HasFace turns
  // false, and then stays at 0.7^7, about 0.082. The eye regions stay at the last position
  // throughout.
  for (int lost = 1; lost <= 9; ++lost) {
    Show({});
    EXPECT_NEAR(tracker_.GetRunningWeight(), std::pow(0.7, std::min(lost, 7)), 1e-5);
    EXPECT_NEAR(tracker_.GetWeightWithoutEyes(), std::pow(0.7, std::min(lost, 7)), 1e-5);
    EXPECT_EQ(tracker_.HasFace(), lost < 7);
    EXPECT_NEAR(tracker_.GetEyeRegions().right.fx, kCenter.x + 20, 1e-2);
  }
  EXPECT_NEAR(ShowAt(200), 200, 1e-3);
}

// Shut eyes take the weight away, not the face: a lost face with them is predicted as long as another.
TEST_F(Tracker, ALostFaceWithShutEyesFadesAsAnyOther) {
  std::vector<Point2f> blink = SampleFace(kCenter).GetLandmarks();
  blink[kLeftEye.top] = blink[kLeftEye.bottom];
  Show({FaceRecord(blink)});
  EXPECT_EQ(tracker_.GetRunningWeight(), 0);
  EXPECT_NEAR(tracker_.GetWeightWithoutEyes(), 1, 1e-5);
  Show({});
  EXPECT_TRUE(tracker_.HasFace());
  EXPECT_NEAR(tracker_.GetWeightWithoutEyes(), 0.7, 1e-5);
}

TEST_F(Tracker, AFailingBackEndChangesNothing) {
  ShowAt(0);
  detector_->status = -3;
  // The failing run comes with an empty list, which must not count as a lost face: the weight
  // stays 1 instead of fading to 0.7.
  EXPECT_EQ(Show({}), -3);
  EXPECT_EQ(tracker_.GetFaceNumber(), 1);
  EXPECT_EQ(tracker_.GetRunningWeight(), 1);
}

TEST_F(Tracker, UsageChoosesLandmarksAndTheNumberOfFaces) {
  const struct {
    uint32_t mask;
    bool landmarks;
    int faces;
  } cases[] = {{kUsedByFraming, false, 8},
               {kUsedByEyeContact, true, 1},
               {kUsedByEyeContact | kUsedByReports, true, 8},
               {kUsedByFraming | kUsedByReports, true, 8},
               {kUsedByEyeContact | kUsedByFraming, true, 8},
               {0, true, 8}};
  // The rows share one tracker, so a mask must replace the one before it: eye contact alone gets
  // one face although framing was set first.
  for (const auto& c : cases) {
    tracker_.SetUsage(c.mask);
    EXPECT_EQ(detector_->params.fldEnabled, c.landmarks) << c.mask;
    EXPECT_EQ(detector_->params.maxFaces, c.faces) << c.mask;
  }
}

TEST_F(Tracker, WithoutLandmarksWeighsTheRectangleAndLaterRestartsTheFilter) {
  tracker_.SetUsage(kUsedByFraming);
  FaceRecord bare;
  bare.SetRect(BoundingBox::FromFloats(540, 260, 200, 200));
  Show({bare});
  EXPECT_EQ(tracker_.GetRunningWeight(), 1);
  // Landmarks return after a frame without them, and the first face that has them must come out as
  // measured.
  tracker_.SetUsage(kUsedByFraming | kUsedByEyeContact);
  EXPECT_NEAR(ShowAt(0), 0, 1e-3);
}

TEST(TrackerWithoutBackEnd, FindsNoFaces) {
  ZoltFaceDetector tracker({.impl = static_cast<impl>(3), .width = 1280, .height = 720});
  EXPECT_EQ(tracker.SetUsage(kUsedByEyeContact), 0);
  EXPECT_EQ(tracker.RunDetectFaces(gk::Surface(), 8, kModeAllViews, ""), 0);
  EXPECT_FALSE(tracker.HasFace());
}

TEST(LandmarkFilter, LearnsAVelocityAndRestartsAfterPassingThrough) {
  LandmarkFilter filter;
  filter.Init(SampleFace({0, 0}), 1e8f);
  // The residual is 10: the position moves by 0.5 * 10 = 5 and the velocity becomes 0.2 * 10 / 2 =
  // 1, so Predict(3) gives 5 + 3 * 1 = 8.
  EXPECT_NEAR(filter.Update(SampleFace({10, 0}), 0.5f, 0.2f, 2).GetCenterPoint().x, 5, 1e-4);
  EXPECT_NEAR(filter.Predict(3).GetCenterPoint().x, 8, 1e-4);
  const float out_of_range[][3] = {{1, 0.2f, 1}, {0.5f, 0, 1}, {0.5f, 0.2f, 0}, {NAN, 0.2f, 1}};
  for (const auto& [alpha, beta, dt] : out_of_range) {
    filter.Update(SampleFace({0, 0}), 0.5f, 0.2f, 1);
    EXPECT_EQ(filter.Update(SampleFace({50, 7}), alpha, beta, dt).GetCenterPoint(), (Point2f{50, 7}));
    EXPECT_EQ(filter.Predict(3).GetCenterPoint(), (Point2f{50, 7}));
  }
}

// Eye contact's weight leaves the eye opening out: its own networks tell a closing lid from a narrowed eye.
TEST(FaceWeight, FallsWithSizeDistanceAndClosedEyes) {
  std::vector<Point2f> blink = SampleFace(kCenter).GetLandmarks();
  blink[kLeftEye.top] = blink[kLeftEye.bottom];
  const float half_diagonal = std::hypot(640.0f, 360.0f);
  // The factor 3.84 enlarges the 200 x 200 face to 153600 square pixels, a sixth of the frame.
  // Small is 0.05 of that area, large 1.5 times it, which is 480 x 480.
  const struct {
    const char* what;
    FaceRecord face;
    float glasses, weight, eye_contact;
  } cases[] = {
      {"ideal", SampleFace(kCenter), 0, 1, 1},
      {"small", SampleFace(kCenter, std::sqrt(0.05f * 3.84f)), 0, 0.5f, 0.5f},
      {"large", SampleFace(kCenter, std::sqrt(1.5f * 3.84f)), 0, 0.86f, 0.86f},
      {"far out", SampleFace({640 + 0.76f * half_diagonal, 360}), 0, 0.25f, 0.25f},
      {"blink", FaceRecord(blink), 0, 0, 1},
      {"blink behind glasses", FaceRecord(blink), 0.5f, 0.4f, 1},
      {"no landmarks", FaceRecord(), 0, 0, 0},
      {"bad glasses weight", SampleFace(kCenter), NAN, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ComputeFaceWeight(c.face, 1280, 720, c.glasses), c.weight, 1e-3) << c.what;
    EXPECT_NEAR(ComputeWeightWithoutEyes(c.face, 1280, 720), c.eye_contact, 1e-3) << c.what;
  }
}

// Measured steps fall on multiples of 4, 2 or 1 in these rows. In the fourth, the error of 3
// narrows the spacing to 2, so steps 2, 4, 6, 8 and 10 are measured; step 11 resumes without a
// measurement, and step 12, a multiple of 4, is measured again.
TEST(PowerSaveSchedule, MeasuresAsOftenAsTheErrorDemands) {
  // One character a step: the error in pixels, then M for measured or a dot for skipped; R and r also resume.
  const struct {
    bool enabled;
    uint32_t usage;
    std::string errors, frames;
  } cases[] = {
      {true, 0, "00000000", "...M...M"},
      {false, 0, "0040900", "MMMMMMM"},
      {true, 0, "303030", ".M.M.M"},
      {true, 0, "300000000000", ".M.M.M.M.MrM"},
      {true, 0, "600000000000", "MMMMMMMMMMrM"},
      {true, 0, "3060", ".MMM"},
      {false, 0, "300000", "MMMMMR"},
      {true, kUsedByFraming, "4000700", "...M.M."},
      {true, kUsedByFraming, "800000000", "MMMMMMMMr"},
      {true, kUsedByFraming | kUsedByEyeContact, "60000000000", "MMMMMMMMMMr"},
  };
  for (const auto& c : cases) {
    PowerSaveSchedule schedule;
    schedule.SetEnabled(c.enabled);
    schedule.SetUsage(c.usage);
    std::string frames;
    for (const char digit : c.errors) {
      schedule.Step(static_cast<float>(digit - '0'));
      // Resumed() picks the pair of characters and LandmarksRun(), as 0 or 1, the character within
      // it.
      frames += (schedule.Resumed() ? "rR" : ".M")[schedule.LandmarksRun()];
    }
    EXPECT_EQ(frames, c.frames) << c.errors;
  }
}

}  // namespace
}  // namespace face
