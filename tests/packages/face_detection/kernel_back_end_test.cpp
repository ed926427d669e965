// The kernel face back end: its pyramid and records, then whole frames through the back-end interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/owners.h"
#include "packages/face_detection/core_v2/face_detection.h"
#include "packages/face_detection/zolt_face_detector/create_face_detector.h"
#include "tests/fixtures/portrait.h"

namespace face {
namespace {

using fd::LevelSize;

// Tests the sizing arithmetic with plain numbers first, then runs drawn portraits through a
// complete detector. Sizes reduces the pyramid to width and height pairs that can be compared
// whole. For the frame tests, Rig owns a device, a detector and one 1280x720 surface; Run draws
// the portraits, copies them into that surface and submits it one or more times. The detector
// lives as long as its Rig, so successive Run calls in a test act as one video, and what was
// tracked in earlier frames affects later results.
std::vector<std::pair<uint32_t, uint32_t>> Sizes(int width, int height, int min_face) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const LevelSize& level : fd::PyramidLevels(width, height, min_face))
    out.push_back({level.width, level.height});
  return out;
}

TEST(KernelBackEnd, PyramidLevelsFollowTheFrameAndTheMinimumFace) {
  const auto hd = Sizes(1920, 1080, 108);
  ASSERT_EQ(hd.size(), 20u);
  // The sizes fit a minimum face shrunk to 32 pixels: 1920 * 32 / 108 = 569 wide, which is level
  // 2. Two finer levels, each 1.2 times larger, come before it: 683 and 819.
  EXPECT_EQ(hd[0], std::make_pair(819u, 461u));
  EXPECT_EQ(hd[1], std::make_pair(683u, 384u));
  EXPECT_EQ(hd[2], std::make_pair(569u, 320u));
  EXPECT_EQ(hd[6], std::make_pair(274u, 154u));
  EXPECT_EQ(hd[7], std::make_pair(244u, 137u));  // after a level of 274, the finer step
  EXPECT_EQ(hd.back(), std::make_pair(59u, 33u));
  // Only the ratio of frame to minimum face matters: 1280 / 72 and 3840 / 216 both equal 1920 /
  // 108.
  EXPECT_EQ(Sizes(1280, 720, 72), hd);
  EXPECT_EQ(Sizes(3840, 2160, 216), hd);
  const auto vga = Sizes(640, 480, 48);
  ASSERT_EQ(vga.size(), 21u);
  EXPECT_EQ(vga[0], std::make_pair(614u, 461u));
  EXPECT_EQ(vga.back(), std::make_pair(45u, 34u));
  const auto small = Sizes(320, 240, 24);
  ASSERT_EQ(small.size(), 19u);
  // 320 * 32 / 24 gives the same 427 as the third VGA level, so the list is the VGA one without
  // its two finer levels: 19 instead of 21.
  EXPECT_EQ(small[0], std::make_pair(427u, 320u));  // larger than the frame: no finer step
  // A side of 31 is below the 32 pixels a level needs, so there is no level at all, even though
  // the minimum face would allow enlarging the frame.
  EXPECT_TRUE(Sizes(31, 240, 24).empty());
}

TEST(KernelBackEnd, ATinyOrZeroMinimumFaceStillEndsThePyramidAtTwiceTheFrame) {
  // Values below kMinFaceSize, zero and negatives included, act as that size, which keeps the
  // first level bounded and avoids dividing by zero.
  for (const int min_face : {0, 1, 15, -5}) {
    const auto levels = Sizes(1280, 720, min_face);
    EXPECT_EQ(levels, Sizes(1280, 720, fd::kMinFaceSize)) << min_face;
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels[0], std::make_pair(2560u, 1440u));
  }
}

TEST(KernelBackEnd, CascadeRecordsSplitLevelsIntoBlocksAndScaleWindowsToTheFrame) {
  struct Case {
    uint32_t width, height, step, nx, blocks;
  };
  // The counts fit a 32-pixel window and blocks of 16 by 4 positions, rounded up. For 819x461 at
  // step 2 there are 394 by 215 positions, so 25 by 54 blocks, 1350 in all. A 32x32 level has one
  // position and still needs one block.
  for (const Case& c : {Case{819, 461, 2, 25, 1350}, Case{59, 33, 1, 2, 2}, Case{32, 32, 1, 1, 1}}) {
    const fd::layer::CascadeParameter p =
        fd::module::CascadeLayerRecord({.level_width = c.width, .level_height = c.height, .step = c.step}, 8);
    EXPECT_EQ(p.nx, c.nx) << c.width;
    EXPECT_EQ(p.blocks, c.blocks) << c.width;
  }
  const auto wide = fd::module::Cascade1LayerRecord({.frame_width = 1920, .level_width = 819}, 8);
  // The scale back to the frame is fixed point with 15 fraction bits, cut rather than rounded:
  // 1920 * 32768 / 819 = 76818.75 becomes 76818. The window is 32 * 1920 / 819 = 75 frame pixels
  // wide.
  EXPECT_EQ(wide.q, 76818);
  EXPECT_EQ(wide.w, 75);
  const auto narrow = fd::module::Cascade1LayerRecord({.frame_width = 1920, .level_width = 59}, 8);
  EXPECT_EQ(narrow.q, 1066348);
  EXPECT_EQ(narrow.w, 1041);
}

TEST(KernelBackEnd, TheValidatorScalesTheMinimumFaceAndMasksFollowTheWave) {
  EXPECT_EQ(fld::MinFaceScaled(72), 28);
  EXPECT_EQ(fld::MinFaceScaled(10), 4);
  EXPECT_EQ(fld::MinFaceScaled(0), 0);
  const std::vector<uint32_t> masks = fld::DependencyMasks(16, 40, "WAVEFRONT_VERTICAL");
  ASSERT_EQ(masks.size(), 640u);
  for (size_t i = 0; i < masks.size(); ++i) EXPECT_EQ(masks[i], i < 16 ? 0u : 1u) << i;
  const std::vector<uint32_t> shallow = fld::DependencyMasks(3, 2, "WAVEFRONT_SHALLOW");
  // Bits are left out where the neighbour would lie outside the grid: 1 in the first column, 2 and
  // 4 in the top row, 4 also in the last column. The bits are numbered per pattern, since in the
  // vertical one above bit 1 is missing in the top row instead.
  EXPECT_EQ(shallow, (std::vector<uint32_t>{0, 1, 1, 2 | 4, 1 | 2 | 4, 1 | 2}));
  EXPECT_THROW(fld::DependencyMasks(1, 1, "WAVEFRONT_SIDEWAYS"), std::out_of_range);
}

struct Rig {
  explicit Rig(int threads = 0, int mode = kModeAllViews, float min_face = 0.1f) {
    // A thread count of its own only where asked for; otherwise the run's setting.
    const char* setting = std::getenv("GKRT_THREADS");
    // Copied before setenv, which may invalidate the text getenv points to. Afterwards only
    // whether the pointer was null is used, to tell an empty setting from an absent one.
    const std::string before = setting ? setting : "";
    if (threads > 0) setenv("GKRT_THREADS", std::to_string(threads).c_str(), 1);
    device = gk::MakeDevice();
    // The environment is shared by the whole process, so it is put back as soon as the device
    // exists; a later Rig then starts from the run's own setting.
    if (threads > 0 && setting) setenv("GKRT_THREADS", before.c_str(), 1);
    if (threads > 0 && !setting) unsetenv("GKRT_THREADS");
    detector = CreateFaceDetector({.impl = impl::kQem,
                                   .width = 1280,
                                   .height = 720,
                                   .device = device.get(),
                                   .mode = mode,
                                   .minFace = min_face});
    frame = gk::CreateSurface2DUP(device.get(), 1280, 720, gk::Format::kNv12);
  }
  // The body runs before the members are destroyed, so the device is still alive when the surface
  // is released. The detector, declared after the device it points to, is also destroyed before
  // it.
  ~Rig() { gk::DestroySurface(device.get(), frame); }

  std::vector<FaceRecord> Run(const std::vector<fixtures::Portrait>& portraits, int frames = 1,
                              int mode = kModeAllViews) {
    const std::vector<uint8_t> pixels = fixtures::PortraitFrame(1280, 720, portraits);
    // Copied as one block, which relies on the surface rows being packed without padding.
    std::memcpy(frame.host, pixels.data(), pixels.size());
    for (int i = 0; i < frames; ++i) EXPECT_EQ(detector->LoadFrameAndRun(frame, mode, ""), 0);
    return detector->GetFaces();
  }

  gk::OwnedDevice device;
  std::shared_ptr<FaceDetector> detector;
  gk::Surface frame;
};

// The portrait asks for points by library number, while the record stores them by position in
// kLibraryLandmarks, hence the reverse search. A number not in the table gets a position far
// outside the frame.
float MarkError(const FaceRecord& face, const fixtures::Portrait& portrait) {
  return portrait.MarkError([&](int landmark) {
    for (int j = 0; j < kLandmarkCount; ++j) {
      if (kLibraryLandmarks[j] == landmark)
        return fixtures::Position{face.GetLandmarks()[j].x, face.GetLandmarks()[j].y};
    }
    return fixtures::Position{-1000, -1000};
  });
}

TEST(KernelBackEnd, FindsAFaceAndPlacesItsPointsThenFollowsIt) {
  Rig rig;
  ASSERT_TRUE(rig.detector);
  EXPECT_TRUE(rig.detector->IsGpuBackEnd());
  EXPECT_TRUE(rig.detector->GetFaces().empty());  // before any frame
  // The cast selects the overload for host pixels, which this back end refuses with -2; it takes
  // surfaces.
  EXPECT_EQ(rig.detector->LoadFrameAndRun(
                rig.frame.host ? static_cast<const uint8_t*>(rig.frame.host) : nullptr, kModeAllViews, ""),
            -2);
  // The second portrait is slightly moved, enlarged and turned, and goes to the same detector, so
  // it tests following a known face. At size 220 the centre may be off by 33 pixels.
  for (const fixtures::Portrait& portrait :
       {fixtures::Portrait{.center = {700, 380}, .size = 220},
        fixtures::Portrait{.center = {712, 384}, .size = 224, .degrees = 6}}) {
    const std::vector<FaceRecord> faces = rig.Run({portrait});
    ASSERT_EQ(faces.size(), 1u);
    const BoundingBox rect = faces[0].GetRect();
    EXPECT_NEAR(rect.x + rect.width / 2, portrait.center.x, 0.15 * portrait.size);
    EXPECT_NEAR(rect.y + rect.height / 2, portrait.center.y, 0.15 * portrait.size);
    EXPECT_NEAR(rect.width, portrait.size, 0.3 * portrait.size);
    EXPECT_LT(faces[0].GetConfidence(), FaceDetectionV2::kMaxConfidence);
    EXPECT_LT(MarkError(faces[0], portrait), 0.08f);
  }
}

TEST(KernelBackEnd, DropsAFaceThatHasLeftAndFindsASecondPerson) {
  Rig rig;
  const fixtures::Portrait first{.center = {400, 380}, .size = 200},
      second{.center = {900, 360}, .size = 180};
  EXPECT_EQ(rig.Run({first}, 3).size(), 1u);
  // The second person is found within two frames while the first is held.
  EXPECT_EQ(rig.Run({first, second}, 2).size(), 2u);
  // Both leave: held on probation for one frame, then dropped, whether or not the cascades search.
  rig.Run({}, 1);
  // Checked on two frames, so that a dropped face must also stay away.
  EXPECT_TRUE(rig.Run({}, 1).empty());
  EXPECT_TRUE(rig.Run({}, 1).empty());
}

TEST(KernelBackEnd, ACrowdFillsTheEightPlacesAndNoMore) {
  Rig rig;
  // Twelve faces of size 120, spaced 310 by 230 so that none overlap, compete for the places; the
  // limit must hold from the first frame on.
  std::vector<fixtures::Portrait> crowd;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 4; ++column)
      crowd.push_back({.center = {170.0f + 310 * column, 130.0f + 230 * row}, .size = 120});
  }
  for (int frame = 0; frame < 4; ++frame) {
    const std::vector<FaceRecord> faces = rig.Run(crowd);
    EXPECT_EQ(faces.size(), size_t{kMaxFaces}) << frame;
  }
}

// The minimum face becomes pixels through the checked conversion: beyond the range of int it saturates, so
// that no face is small enough, and NaN is 0, the smallest face. It was converted as it came: NaN and
// out-of-range values were undefined, and on this machine became the lowest int, so every face was found.
TEST(KernelBackEnd, AMinimumFaceOfAnyValueIsPixels) {
  const fixtures::Portrait portrait{.center = {640, 360}, .size = 200};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (const auto& [min_face, found] : {std::pair{nan, 1u}, {1e30f, 0u}, {inf, 0u}, {-inf, 1u}, {0.5f, 0u}}) {
    SCOPED_TRACE(min_face);
    // The minimum face is given when the detector is created, so each value needs a Rig of its
    // own.
    Rig rig(0, kModeAllViews, min_face);
    ASSERT_TRUE(rig.detector);
    EXPECT_EQ(rig.Run({portrait}, 2).size(), found);
  }
}

TEST(KernelBackEnd, FrontalModeAfterAllViewsStillFindsTheFace) {
  Rig rig(0, kModeAllViews);
  const fixtures::Portrait portrait{.center = {640, 360}, .size = 200};
  EXPECT_EQ(rig.Run({portrait}, 1, kModeAllViews).size(), 1u);
  // The mode goes with each frame, so it can change while the detector still holds a face from the
  // previous mode.
  EXPECT_EQ(rig.Run({portrait}, 2, kModeFrontal).size(), 1u);
  EXPECT_EQ(rig.Run({portrait}, 1, kModeAllViews).size(), 1u);
}

TEST(KernelBackEnd, ResultsDoNotDependOnTheThreads) {
  const std::vector<fixtures::Portrait> people = {{.center = {400, 380}, .size = 200},
                                                  {.center = {900, 330}, .size = 150, .degrees = -8}};
  Rig one(1), many(6);
  for (int frame = 0; frame < 3; ++frame) {
    const std::vector<FaceRecord> a = one.Run(people), b = many.Run(people);
    // Stops the test on a mismatch, since the loop indexes both lists. Faces are compared by
    // position and floats exactly, so order and rounding must not vary with the thread count
    // either.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].GetRect().x, b[i].GetRect().x);
      EXPECT_EQ(a[i].GetConfidence(), b[i].GetConfidence());
      for (int k = 0; k < kLandmarkCount; ++k) {
        EXPECT_EQ(a[i].GetLandmarks()[k].x, b[i].GetLandmarks()[k].x);
        EXPECT_EQ(a[i].GetLandmarks()[k].y, b[i].GetLandmarks()[k].y);
      }
    }
  }
}

}  // namespace
}  // namespace face
