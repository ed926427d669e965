// Face framing: the crop window filter, the state machine, the crop and the region road.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/owners.h"
#include "gk4nn/ops/cv/program.h"
#include "gk4nn/ops/nn/program.h"
#include "packages/face_framing/zolt_face_cropper.h"
#include "packages/zolt/config/config_store.h"
#include "tests/support/operator_test.h"

namespace framing {
namespace {

// Tests face framing from the window filter up to the pixels of the output surface. The filter and
// state machine tests need no device: they feed face lists step by step and read the state back.
// The tests on Frames run the whole chain, in which the faces and the face flag are set first and
// RunCropFace then renders the input into the output, either through a crop window or, at a zoom
// of 0 or below, through the composer's regions. Settings come from one global ConfigStore, so a
// test sets them before the frames they should affect.
constexpr int kW = 1280, kH = 720;

face::FaceRecord Face(float x, float y, float w, float h) {
  face::FaceRecord face;
  face.SetRect(face::BoundingBox::FromFloats(x, y, w, h));
  return face;
}

// The store outlives a test, so it is loaded afresh both before and after; otherwise a value set
// here would leak into whichever test runs next.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override { ConfigStore::Instance().Load(); }
  void TearDown() override { ConfigStore::Instance().Load(); }
  // At 1.5 the window is 1280 / 1.5 = 853 wide and 720 / 1.5 = 480 high; 0 and -1 select region
  // mode in the tests below.
  static void Zoom(float zoom) {
    ConfigStore::Instance().Set("FaceFramerCropSizeRatio", std::vector<float>{zoom});
  }
};

using RectFilterTest = Settings;

// The divisor is log(1 + 0.8), so the logarithmic part reaches the full step of 0.05 just at the
// threshold 0.8: a delta of 0.5 gives about 0.034. Beyond it, 1 gives one step and 2 gives two. A
// delta of 0.005 is too small to move anything, and the sign carries over.
TEST_F(RectFilterTest, VelocityGrowsLogarithmicallyThenInSteps) {
  const RectFilter filter(kW, kH);
  const struct {
    float delta, velocity;
  } cases[] = {{0.005f, 0},
               {0.5f, 0.05f * std::log(1.5f) / std::log(1.8f)},
               {1.0f, 0.05f},
               {2.0f, 0.1f},
               {-1.0f, -0.05f}};
  for (const auto& c : cases)
    EXPECT_NEAR(filter.VelocityStep(c.delta, 0.8f, 0.05f), c.velocity, 1e-6) << c.delta;
}

TEST_F(RectFilterTest, JumpsFirstThenMovesASmallStepAndSettles) {
  RectFilter filter(kW, kH);
  // The room is what the window leaves on either side of the face: (853 - 100) / 2 = 376.5. A move
  // of 40 is about 0.11 of it, well within the logarithmic part.
  const face::BoundingBox window = face::BoundingBox::FromFloats(213, 120, 853, 480);
  const face::BoundingBox first = face::BoundingBox::FromFloats(590, 310, 100, 100);
  EXPECT_EQ(filter.filter(first, 96, false, window), first);
  // 40 px to the right in a room of 376.5: followed at the logarithmic speed, not jumped to.
  const face::BoundingBox moved =
      filter.filter(face::BoundingBox::FromFloats(630, 310, 100, 100), 96, false, window);
  EXPECT_GT(moved.x, 590);
  EXPECT_LT(moved.x, 600);
  EXPECT_EQ(moved.y, 310);
  for (int i = 0; i < 200; ++i)
    filter.filter(face::BoundingBox::FromFloats(630, 310, 100, 100), 96, false, window);
  EXPECT_TRUE(filter.converged());
  // Settled: a talking head's few pixels leave it where it is.
  const face::BoundingBox still =
      filter.filter(face::BoundingBox::FromFloats(640, 314, 100, 100), 96, false, window);
  // From 640 to 626 and from 314 to 306 the input moves by 14 and 8 pixels, yet the output must be
  // identical, not merely close.
  EXPECT_EQ(filter.filter(face::BoundingBox::FromFloats(626, 306, 100, 100), 96, false, window), still);
}

using StateMachine = Settings;

TEST_F(StateMachine, SecondFaceWidensAfterItsCountAndEmptySceneFreezes) {
  // No device and no programs: UpdateFramingState works on the face list alone.
  ZoltFaceCrop crop(kW, kH, nullptr, {});
  std::vector<face::FaceRecord> one{Face(500, 200, 150, 150)};
  crop.UpdateFramingState(one);
  EXPECT_EQ(crop.state(), FramingState::Single);
  EXPECT_EQ(crop.raw_face().x, 500);

  std::vector<face::FaceRecord> two{Face(500, 200, 150, 150), Face(900, 220, 100, 100)};
  // The count is 60 frames, so 60 frames with two faces still leave Single and the next one
  // switches to Multi.
  for (int i = 0; i < 60; ++i) crop.UpdateFramingState(two);
  EXPECT_EQ(crop.state(), FramingState::Single);
  crop.UpdateFramingState(two);
  EXPECT_EQ(crop.state(), FramingState::Multi);
  EXPECT_EQ(crop.crop().full_frame, 1);

  // A second face of 9 % of the height never counts.
  ZoltFaceCrop small(kW, kH, nullptr, {});
  std::vector<face::FaceRecord> tiny{Face(500, 200, 150, 150), Face(900, 220, 64, 64)};
  for (int i = 0; i < 100; ++i) small.UpdateFramingState(tiny);
  EXPECT_NE(small.state(), FramingState::Multi);

  // Everyone leaves: 30 frames keep Single, the 31st falls to Idle, which stays on the last face.
  ZoltFaceCrop empty(kW, kH, nullptr, {});
  empty.UpdateFramingState(one);
  std::vector<face::FaceRecord> none;
  for (int i = 0; i < 30; ++i) empty.UpdateFramingState(none);
  EXPECT_EQ(empty.state(), FramingState::Single);
  empty.UpdateFramingState(none);
  EXPECT_EQ(empty.state(), FramingState::Idle);
  EXPECT_EQ(empty.crop().full_frame, 0);
  EXPECT_EQ(empty.raw_face().x, 500);
  // Without the freeze, an empty scene goes back to the whole frame, and the face held since the
  // last sighting gives way to a rectangle as wide as the frame.
  ConfigStore::Instance().Set("FaceFramerFreezeEnabled", 0);
  empty.UpdateFramingState(none);
  EXPECT_EQ(empty.crop().full_frame, 1);
  EXPECT_EQ(empty.raw_face().width, kW);
}

// The thresholds become rows through the checked conversion: beyond the range of int (huge or infinite)
// they saturate and NaN is 0. They were converted as they came: NaN and out-of-range values were undefined,
// and on this machine became the lowest int, so that a face of any size counted as big and never stopped.
TEST_F(StateMachine, BigFaceThresholdsOfAnyValueAreRows) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    float high, low;
    bool big_first, big_then;
  } cases[] = {
      {0.4f, 0.3f, false, false}, {1e30f, 0.3f, false, false}, {inf, 0.3f, false, false},
      {nan, 0.3f, true, false},   {-inf, 0.3f, true, false},   {0.1f, 1e30f, true, false},
      {0.1f, inf, true, false},   {0.1f, nan, true, true},     {0.1f, -1e30f, true, true},
  };
  const std::vector<face::FaceRecord> one{Face(500, 200, 150, 150)};
  // The face is 150 rows high. A high threshold of 0.1 is row 72, so it counts as big at once; a
  // low one of 0.3 is row 216, so the second step drops it again. A low threshold of NaN becomes
  // 0, which 150 never falls below, and the face stays big. The flag depends on the step before,
  // hence a new crop for each row.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.high << " " << c.low);
    ConfigStore::Instance().Set("FaceFramerBigFaceHighThr", std::vector<float>{c.high});
    ConfigStore::Instance().Set("FaceFramerBigFaceLowThr", std::vector<float>{c.low});
    ZoltFaceCrop crop(kW, kH, nullptr, {});
    crop.UpdateFramingState(one);
    EXPECT_EQ(crop.big_face(), c.big_first);
    crop.UpdateFramingState(one);
    EXPECT_EQ(crop.big_face(), c.big_then);
  }
}

TEST_F(StateMachine, AJumpSettlesForItsPeriod) {
  ZoltFaceCrop crop(kW, kH, nullptr, {});
  std::vector<face::FaceRecord> here{Face(200, 200, 100, 100)}, there{Face(900, 200, 100, 100)};
  crop.UpdateFramingState(here);
  crop.UpdateFramingState(there);
  EXPECT_EQ(crop.state(), FramingState::Trans);
  // The step that saw the jump entered Trans; ten more stay there and the eleventh returns to
  // Single.
  for (int i = 0; i < 10; ++i) crop.UpdateFramingState(there);
  EXPECT_EQ(crop.state(), FramingState::Trans);
  crop.UpdateFramingState(there);
  EXPECT_EQ(crop.state(), FramingState::Single);
}

TEST_F(StateMachine, StepsLogTheirFaceAtDebugLevelAndTheirCountersAtInfo) {
  ZoltFaceCrop crop(kW, kH, nullptr, {});
  std::vector<face::FaceRecord> one{Face(500, 200, 150, 150)};
  std::vector<face::FaceRecord> two{Face(500, 200, 150, 150), Face(900, 220, 100, 100)};
  gk::test::LogCapture log;
  gk::Logger::SetLevel(1);
  crop.UpdateFramingState(one);
  crop.UpdateFramingState(two);
  // The level is set through a static call and would stay at debug for later tests.
  gk::Logger::SetLevel(2);
  EXPECT_THAT(log.lines, ::testing::Contains("[ZOLT][DEBUG] Face rop_angle: 0"));
  EXPECT_THAT(log.lines, ::testing::Contains("[ZOLT][INFO] Trigger a new counter for 2: 60"));
}

// A frame whose luma is its column / 5 and whose chroma is grey, on the device.
class Frames : public Settings {
 protected:
  void SetUp() override {
    Settings::SetUp();
    ASSERT_EQ(gk::LoadProgram(device_.get(), gk::vis::Program(), vision_), 0);
    ASSERT_EQ(gk::LoadProgram(device_.get(), gk::nn::Program(), nn_), 0);
    Fill();
  }
  void Fill() {
    // NV12 holds a full-size luma plane followed by chroma at half the width and height, together
    // 3/2 bytes a pixel; 128 is neutral chroma.
    std::vector<uint8_t> bytes(size_t(kW) * kH * 3 / 2, 128);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) bytes[size_t(y) * kW + x] = static_cast<uint8_t>(x / 5);
    ASSERT_EQ(gk::WriteSurface(input_, bytes.data(), bytes.size()), 0);
  }
  std::unique_ptr<ZoltFaceCrop> Make() {
    return std::make_unique<ZoltFaceCrop>(kW, kH, device_.get(),
                                          std::array<GkProgram*, 2>{nn_.get(), vision_.get()});
  }
  // Runs one frame in the order the cropper needs: rectangle, face flag, rendering. Eased windows
  // and counters advance by one frame per call, which is why the tests loop over it.
  std::vector<uint8_t> Run(ZoltFaceCrop& crop, std::vector<face::FaceRecord> faces) {
    EXPECT_EQ(crop.SetCropRect(faces) + crop.SetFaceFlag(!faces.empty(), 1.0f), 0);
    EXPECT_EQ(crop.RunCropFace({input_, output_}), 0);
    std::vector<uint8_t> bytes(size_t(kW) * kH * 3 / 2);
    EXPECT_EQ(gk::ReadSurface(output_, bytes.data(), bytes.size()), 0);
    return bytes;
  }

  // Members are destroyed in reverse order, so the device, declared first, outlives the programs
  // and surfaces made from it.
  gk::OwnedDevice device_ = gk::MakeDevice();
  gk::OwnedProgram vision_;
  gk::OwnedProgram nn_;
  gk::OwnedSurface input_{device_.get(), kW, kH, gk::Format::kNv12};
  gk::OwnedSurface output_{device_.get(), kW, kH, gk::Format::kNv12};
};

TEST_F(Frames, CropModeEasesFromTheWholeFrameOntoTheFace) {
  auto crop = Make();
  std::vector<uint8_t> out = Run(*crop, {});
  EXPECT_EQ(crop->crop().crop_width, kW);
  EXPECT_EQ(out[100], 100 / 5);  // the whole frame
  // A face at the right: the 853 x 480 window is pushed inside the frame, reached after the switch number.
  const std::vector<face::FaceRecord> right{Face(1100, 300, 120, 120)};
  Run(*crop, right);
  // The first frame takes off 5 % of the difference to the target: 1280 - 0.05 * 427 = 1258.65,
  // cut to 1258.
  EXPECT_EQ(crop->crop().crop_width, static_cast<int>(kW - 0.05f * (kW - 853)));
  for (int i = 0; i < 40; ++i) out = Run(*crop, right);
  // The face's centre is at column 1160, so a centred window would start near 733 and end beyond
  // the frame; the last start that fits is 1280 - 853 = 427.
  EXPECT_EQ(crop->crop().crop_x, kW - 853);
  EXPECT_EQ(crop->crop().crop_width, 853);
  EXPECT_EQ(crop->crop().crop_height, 480);
  // Scaled by 1.5 from column 427: the left edge of the output shows column 427.
  EXPECT_NEAR(out[0], 427 / 5, 1);
  EXPECT_NEAR(out[kW - 1], (kW - 1) / 5, 1);
  int x, y, w, h;
  uint8_t flag;
  crop->GetCropRect(&x, &y, &w, &h, &flag);
  // The face is reported in output pixels: its 120 columns become 120 * 1.5 = 180, and its left
  // edge moves to (1100 - 427) * 1.5 = 1009.5.
  EXPECT_EQ(w, 180);
  EXPECT_NEAR(x, (1100 - 427) * 1.5, 2);
  EXPECT_EQ(flag, 0);
}

TEST_F(Frames, UnscaledWindowShowsBlackAroundIt) {
  ConfigStore::Instance().Set("ResizeOutputDisplay", 0);
  auto crop = Make();
  std::vector<uint8_t> out;
  for (int i = 0; i < 40; ++i) out = Run(*crop, {Face(600, 300, 100, 100)});
  EXPECT_EQ(crop->crop().crop_width, 853);
  // The window shrank from the whole frame: no stale picture stays around it.
  EXPECT_EQ(out[size_t(5) * kW + 1270], 0);
  EXPECT_NEAR(out[size_t(360) * kW + 640], 640 / 5, 1);
}

TEST_F(Frames, ModelsThatFailedToBuildAreNotCalled) {
  // The two zooms cover both roads, crop window and regions; without programs each must return an
  // error.
  for (float zoom : {1.5f, 0.0f}) {
    Zoom(zoom);
    ZoltFaceCrop crop(kW, kH, device_.get(), {nullptr, nullptr});
    std::vector<face::FaceRecord> faces{Face(600, 300, 100, 100)};
    crop.SetCropRect(faces);
    crop.SetFaceFlag(true, 1.0f);
    EXPECT_LT(crop.RunCropFace({input_, output_}), 0) << zoom;
  }
}

TEST_F(Frames, HugeZoomOrRatioStillGivesAWindow) {
  // Dividing by a zoom of 1e6 would leave a window of less than one pixel, and extreme ratios
  // squeeze one side in the same way; both sides must stop at 16. The 40 frames let the window
  // ease to its final size first.
  for (const auto& [zoom, ratio] : {std::pair{1e6f, -1.0f}, std::pair{1.5f, 1e6f}, std::pair{1.5f, 1e-3f}}) {
    Zoom(zoom);
    ConfigStore::Instance().Set("CropAspectRatio", std::vector<float>{ratio});
    auto crop = Make();
    for (int i = 0; i < 40; ++i) Run(*crop, {Face(600, 300, 100, 100)});
    EXPECT_GE(crop->crop().crop_width, 16) << zoom << " " << ratio;
    EXPECT_GE(crop->crop().crop_height, 16) << zoom << " " << ratio;
  }
}

TEST_F(Frames, RegionModeShowsTheWholeFrameBeforeTheFirstFace) {
  Zoom(0);
  auto crop = Make();
  ASSERT_TRUE(crop->IsRegionMode());
  const std::vector<uint8_t> out = Run(*crop, {});
  EXPECT_EQ(crop->composer().plain_roi(), (sr::Rect{0, 0, kW, kH}));
  for (int x : {0, 640, kW - 1}) EXPECT_EQ(out[x], x / 5) << x;
}

TEST_F(Frames, RegionModeScalesTheDisplayRegionAlsoInPlace) {
  Zoom(0);
  auto crop = Make();
  std::vector<face::FaceRecord> faces{Face(500, 200, 200, 200)};
  std::vector<uint8_t> bytes(size_t(kW) * kH * 3 / 2);
  for (int i = 0; i < 3; ++i) {
    // The previous pass wrote its result over the input, so without the refill the next one would
    // scale a picture already scaled.
    Fill();  // a fresh input, framed into itself
    ASSERT_EQ(crop->SetCropRect(faces) + crop->SetFaceFlag(true, 1.0f), 0);
    ASSERT_EQ(crop->RunCropFace({input_, input_}), 0);
  }
  ASSERT_EQ(gk::ReadSurface(input_, bytes.data(), bytes.size()), 0);
  const sr::Rect plain = crop->composer().plain_roi();
  EXPECT_LT(plain.width, kW);
  // Output pixel centres map back through the region: column x shows source column plain.x + (x +
  // 0.5) * plain.width / 1280, whose luma is a fifth of that.
  for (int y : {0, 400, kH - 1})
    for (int x : {0, 100, 640, kW - 1})
      EXPECT_NEAR(bytes[size_t(y) * kW + x], (plain.x + (x + 0.5) * plain.width / kW) / 5, 1)
          << x << "," << y;
}

TEST_F(Frames, RegionModeKeepsTheFaceRegionInsideTheDisplayRegion) {
  Zoom(-1);
  ConfigStore::Instance().Set("FaceFramerSR", 1);
  auto crop = Make();
  // A face at the frame's bottom right corner, reaching out of it.
  for (int i = 0; i < 5; ++i) Run(*crop, {Face(1200, 650, 150, 150)});
  // The face reaches to column 1350 and row 800. The display region must be pushed back into the
  // frame, and the face region must then still lie within it.
  const sr::Rect plain = crop->composer().plain_roi(), face = crop->composer().face_roi();
  EXPECT_GE(plain.x, 0);
  EXPECT_LE(plain.x + plain.width, kW);
  EXPECT_LE(plain.y + plain.height, kH);
  EXPECT_GE(face.x, plain.x);
  EXPECT_GE(face.y, plain.y);
  EXPECT_LE(face.x + face.width, plain.x + plain.width);
  EXPECT_LE(face.y + face.height, plain.y + plain.height);
}

// The window of region mode stays the whole frame, which must not keep the face filter from settling; faces
// that are not smoothed count as settled.
TEST_F(Frames, SuperResolutionStartsOnceTheFaceHasSettled) {
  Zoom(0);
  ConfigStore::Instance().Set("FaceFramerSR", 1);
  for (int smooth : {1, 0}) {
    ConfigStore::Instance().Set("FaceFramerSmoothEnabled", smooth);
    auto crop = Make();
    int frames = 0;
    while (!crop->composer().IsHighlight() && frames < 20) {
      // The width alternates between 60 and 61, a jitter that must not stop the face from
      // settling; the limit of 20 ends the loop if it does.
      Run(*crop, {Face(600, 300, 60 + frames % 2, 60)});
      ++frames;
    }
    EXPECT_TRUE(crop->composer().IsHighlight()) << smooth;
    EXPECT_FALSE(crop->post_params().sharpen_band) << smooth;
  }
}

TEST_F(Frames, TriggerScaleKeepsTheControlAndRefusesUnusableScales) {
  Zoom(0);
  auto crop = Make();
  crop->ResetControlVec({1.2f, 0.0f, 0.02f});
  // Changing the scale must not lose the control vector set just before it, so the order of these
  // calls matters.
  crop->SetSrTriggerScale(1.0f);
  crop->SetFeathering(0.3f);
  EXPECT_THAT(crop->composer().control(), ::testing::ElementsAre(1.2f, 0.0f, 0.02f));
  EXPECT_EQ(crop->composer().over(), 3);
  EXPECT_EQ(crop->composer().max_size(), kH);
  // The largest face is the frame height divided by the scale, 720 at 1. Zero, negative and
  // non-finite scales give no usable size, and 1e-30 would give one far beyond int; the last good
  // value stays.
  for (float scale : {0.0f, -1.0f, 1e-30f, NAN, INFINITY}) {
    crop->SetSrTriggerScale(scale);
    EXPECT_EQ(crop->composer().max_size(), kH) << scale;
  }
}

TEST_F(Frames, PortraitBandStaysInTheFrame) {
  Zoom(0);
  ConfigStore::Instance().Set("FaceFramerSR", 1);
  ConfigStore::Instance().Set("FaceFramerBlurEnabled", 1);
  // Width and height change places here, so the frame is 720 wide and 1280 high; the surfaces
  // below must match it.
  auto portrait = std::make_unique<ZoltFaceCrop>(kH, kW, device_.get(),
                                                 std::array<GkProgram*, 2>{nn_.get(), vision_.get()});
  gk::OwnedSurface in(device_.get(), kH, kW, gk::Format::kNv12),
      out(device_.get(), kH, kW, gk::Format::kNv12);
  std::vector<face::FaceRecord> wide{Face(100, 300, 500, 200)};
  EXPECT_EQ(portrait->SetCropRect(wide) + portrait->SetFaceFlag(true, 1.0f), 0);
  EXPECT_EQ(portrait->RunCropFace({in, out}), 0);
}

// The face result's record: the framed face where the output shows it, never beyond the frame, and no
// rectangle while framing holds no face, as when the second face of a pair has gone and the first with it.
TEST_F(Frames, TheFramedFaceStaysInTheFrameAndIsEmptyWithoutAFace) {
  for (const float zoom : {1.5f, 0.0f}) {
    Zoom(zoom);
    auto crop = Make();
    const std::vector<face::FaceRecord> corner{Face(1200, 650, 150, 150)},
        two{Face(500, 200, 150, 150), Face(900, 220, 100, 100)};
    int x, y, w, h;
    uint8_t flag;
    for (int i = 0; i < 100; ++i) {
      // The face sits in the corner for 30 frames, then two faces show for 70, enough for the jump
      // to settle and the count of 60 to run out. The rectangle is checked on each frame, so those
      // of the transitions count too.
      Run(*crop, i < 30 ? corner : two);
      crop->GetCropRect(&x, &y, &w, &h, &flag);
      EXPECT_TRUE(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= kW && y + h <= kH)
          << zoom << " frame " << i << ": " << x << "," << y << " " << w << "x" << h;
    }
    ASSERT_EQ(crop->state(), FramingState::Multi) << zoom;
    Run(*crop, {});
    // One empty frame does not leave Multi yet, so the empty rectangle below has to come from the
    // missing face and not from a change of state.
    ASSERT_EQ(crop->state(), FramingState::Multi) << zoom;
    crop->GetCropRect(&x, &y, &w, &h, &flag);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 0, 0, 0})) << zoom;
  }
}

}  // namespace
}  // namespace framing
