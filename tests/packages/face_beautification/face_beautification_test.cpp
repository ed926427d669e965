// Face beautification through the video processor and its driver extension, on a real face.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/owners.h"
#include "packages/face_beautification/qem_impl/qem_face_beautifier.h"
#include "packages/face_beautification/zolt_face_beautification.h"
#include "platform/media/sample.h"
#include "platform/video_processor/driver_extension.h"
#include "tests/fixtures/portrait.h"

namespace {

// The helpers index luma as y * kWidth + x, so a frame here is packed NV12 without row padding:
// 307200 bytes of luma, then 153600 of interleaved chroma.
constexpr int kWidth = 640, kHeight = 480;
const fixtures::Portrait kFace = {.center = {320, 250}, .size = 200};

// Features left out get strength 0, so Strengths(80) asks for skin smoothing alone.
fb::FaceBeautifierParam Strengths(int32_t skin, int32_t circles = 0, int32_t bags = 0, int32_t wrinkles = 0) {
  fb::FaceBeautifierParam param;
  param.strengths[fb::kSkinSmooth] = skin;
  param.strengths[fb::kCirclesRemoval] = circles;
  param.strengths[fb::kEyeBagsRemoval] = bags;
  param.strengths[fb::kEyeWrinklesRemoval] = wrinkles;
  return param;
}

class Beautifier : public ::testing::Test {
 protected:
  void SetUp() override {
    graphics_ = platform::MakeRef<platform::Device>();
    device_ = gk::MakeDevice(graphics_.get());
    ASSERT_TRUE(device_);
    in_ = gk::CreateSurface2D(device_.get(), kWidth, kHeight, gk::Format::kNv12);
    out_ = gk::CreateSurface2D(device_.get(), kWidth, kHeight, gk::Format::kNv12);
  }
  // This runs before the members are destroyed, so device_ is still alive when its surfaces are
  // given back.
  void TearDown() override { gk::DestroySurfaces(device_.get(), {in_, out_}); }

  fb::FaceBeautifierParams Params(int width = kWidth, int height = kHeight) const {
    return {.implementation = fb::impl::kVideoProcessorDefault,
            .width = uint32_t(width),
            .height = uint32_t(height),
            .device = device_.get()};
  }

  // The beautified frame.
  std::vector<uint8_t> Run(ZoltFaceBeautifier& beautifier, const std::vector<uint8_t>& frame) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A failure here therefore still goes on to the read.
    EXPECT_EQ(gk::WriteSurface(in_, frame.data(), frame.size()), 0);
    EXPECT_EQ(beautifier.RunFaceBeautification({in_, out_}), 0);
    std::vector<uint8_t> result(frame.size());
    EXPECT_EQ(gk::ReadSurface(out_, result.data(), result.size()), 0);
    return result;
  }

  // Members are destroyed in reverse order, so the graphics device is declared before the device
  // made over it and outlives it.
  platform::Ref<platform::Device> graphics_;
  gk::OwnedDevice device_;
  gk::Surface in_, out_;
};

// Mean absolute difference from the 3x3 mean over a square of luma.
double Detail(const std::vector<uint8_t>& luma, int cx, int cy, int half) {
  // Reads one pixel beyond the square and checks no bounds, so the centre must lie at least half +
  // 1 pixels inside the frame. Noise and fine texture raise the result, while a flat or evenly
  // sloping area gives about 0.
  double sum = 0;
  for (int y = cy - half; y <= cy + half; ++y)
    for (int x = cx - half; x <= cx + half; ++x) {
      // Holds the sum of the nine pixels; the division by 9.0 below makes it the mean without
      // rounding it to an integer.
      int mean = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) mean += luma[size_t(y + dy) * kWidth + x + dx];
      sum += std::abs(luma[size_t(y) * kWidth + x] - mean / 9.0);
    }
  return sum / ((2 * half + 1) * (2 * half + 1));
}

TEST_F(Beautifier, SmoothsTheSkinAndKeepsEverythingElse) {
  const std::vector<uint8_t> frame = fixtures::PortraitFrame(kWidth, kHeight, {kFace});
  // No strengths are set here, so this also checks that a new beautifier smooths by its defaults.
  ZoltFaceBeautifier beautifier(Params());
  ASSERT_TRUE(beautifier.IsReady());
  const std::vector<uint8_t> out = Run(beautifier, frame);

  // The marks: 0 and 1 the outer eye corners, 2 the nose tip, 3 and 4 the mouth corners.
  const std::vector<fixtures::PortraitMark> marks = kFace.Marks();
  ASSERT_GE(marks.size(), 5u);
  const auto at = [&](int mark) { return marks[mark].position; };
  double before = 0, after = 0;
  // Pairs each outer eye corner with the mouth corner of the same side; the point halfway between
  // them lies on the cheek, where there is skin and no feature. With a half size of 8 the square
  // measured is 17 x 17 pixels.
  for (const auto& [eye, mouth] : {std::pair{0, 3}, {1, 4}}) {
    const int cx = int(0.5f * (at(eye).x + at(mouth).x)), cy = int(0.5f * (at(eye).y + at(mouth).y));
    before += Detail(frame, cx, cy, 8);
    after += Detail(out, cx, cy, 8);
  }
  // Both cheeks are summed first, so the fine detail must drop by a quarter over the two together,
  // not on each.
  EXPECT_LT(after, 0.75 * before);

  // Nothing outside the face changes, and no chroma at all.
  const int reach = int(kFace.size * 1.1f);
  size_t changed = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = size_t(y) * kWidth + x;
      const bool near = std::abs(x - kFace.center.x) < reach && std::abs(y - kFace.center.y) < reach;
      if (!near) {
        // ASSERT ends the test at the first wrong pixel instead of reporting thousands of them.
        ASSERT_EQ(out[i], frame[i]) << x << "," << y;
      }
      changed += out[i] != frame[i];
    }
  // Pixels outside the face have been asserted equal by now, so the count comes from the face area
  // alone. It guards against a pass in which nothing was done.
  EXPECT_GT(changed, 5000u);
  EXPECT_TRUE(std::equal(frame.begin() + kWidth * kHeight, frame.end(), out.begin() + kWidth * kHeight));
}

TEST_F(Beautifier, GrowsWithTheStrength) {
  const std::vector<uint8_t> frame = fixtures::PortraitFrame(kWidth, kHeight, {kFace});
  std::vector<double> changes;
  for (const int strength : {0, 30, 80, 100, 250}) {
    // A new beautifier for each strength, so that no tracking or earlier strength carries over and
    // the runs differ in strength alone.
    ZoltFaceBeautifier beautifier(Params());
    ASSERT_EQ(beautifier.UpdateParam(Strengths(strength, strength, strength, strength)), 0);
    const std::vector<uint8_t> out = Run(beautifier, frame);
    double change = 0;
    for (size_t i = 0; i < frame.size(); ++i) change += std::abs(out[i] - frame[i]);
    changes.push_back(change);
  }
  EXPECT_EQ(changes[0], 0);  // every feature off: the frame bit for bit
  EXPECT_LT(changes[1], changes[2]);
  EXPECT_LT(changes[2], changes[3]);
  // Exact equality holds because the sums are of whole numbers, far below the point where a double
  // loses them.
  EXPECT_EQ(changes[3], changes[4]);  // clamped to 100
}

TEST_F(Beautifier, LeavesAFrameWithoutFacesAlone) {
  std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 3 / 2, 128);
  // Squares of 40 pixels alternate between 60 and 150, and the slope adds at most 479 / 8 = 59, so
  // the brightest value, 209, still fits a byte. Chroma stays at the neutral 128.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      frame[size_t(y) * kWidth + x] = uint8_t(60 + (x / 40 + y / 40) % 2 * 90 + y / 8);
  ZoltFaceBeautifier beautifier(Params());
  EXPECT_EQ(Run(beautifier, frame), frame);
}

// Grey noise, blurred into blobs: the whole search that shows a face from the first frame takes some of these
// for faces, which tracking then never confirms.
std::vector<uint8_t> BlobNoise(uint32_t seed) {
  // The standard fixes the engine's sequence for a seed but not the algorithm of
  // normal_distribution, so another standard library may give other blobs for the same seed.
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0, 20);
  std::vector<float> plane(size_t(kWidth) * kHeight), pass(plane.size());
  for (float& v : plane) v = normal(random);
  // Each round is a 3 x 3 box blur in two passes, with border pixels repeated. The passes add up
  // nine values and scale by 2.5 / 9, which is the mean times 2.5; the gain makes up for the
  // contrast that averaging takes away.
  for (int round = 0; round < 4; ++round) {
    // The row pass writes to a second plane, so that a pixel never reads a neighbour that is
    // already blurred.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const float* row = &plane[size_t(y) * kWidth];
        pass[size_t(y) * kWidth + x] = row[std::max(x - 1, 0)] + row[x] + row[std::min(x + 1, kWidth - 1)];
      }
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const auto at = [&](int yy) { return pass[size_t(std::clamp(yy, 0, kHeight - 1)) * kWidth + x]; };
        plane[size_t(y) * kWidth + x] = (at(y - 1) + at(y) + at(y + 1)) * (2.5f / 9);
      }
  }
  std::vector<uint8_t> frame(plane.size() * 3 / 2, 128);
  // Clamped before the cast, since converting a float outside the range of uint8_t is undefined.
  for (size_t i = 0; i < plane.size(); ++i) frame[i] = uint8_t(std::clamp(128 + plane[i], 0.0f, 255.0f));
  return frame;
}

TEST_F(Beautifier, LeavesNoiseAlone) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const std::vector<uint8_t> frame = BlobNoise(seed);
    ZoltFaceBeautifier beautifier(Params());
    // The same frame three times through one beautifier, so that a false face must stay without
    // effect both on the first frame and once tracking has a history.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Run(beautifier, frame), frame) << "seed " << seed << " frame " << i;
  }
}

TEST_F(Beautifier, RefusesSurfacesThatAreNotItsFrames) {
  fb::FaceBeautifierQem beautifier(Params());
  gk::Surface small = gk::CreateSurface2D(device_.get(), kWidth / 2, kHeight, gk::Format::kNv12);
  gk::Surface colour = gk::CreateSurface2D(device_.get(), kWidth, kHeight, gk::Format::kBgra);
  gk::Surface buffer = gk::CreateSurface1D(device_.get(), 4096);
  // In order: no output, an output that is a buffer, an output of half the width, an input in
  // another format, and an empty input.
  const std::vector<std::vector<gk::Surface>> lists = {
      {in_}, {in_, buffer}, {in_, small}, {colour, out_}, {gk::Surface(), out_}};
  for (const auto& list : lists) EXPECT_EQ(beautifier.LoadFrameAndRun(list), -90);
  // A correct pair still runs after the refusals, so they leave the beautifier usable.
  EXPECT_EQ(beautifier.LoadFrameAndRun({in_, out_}), 0);
  // The cast picks the overload for untyped pointers, which answers null with -2 and not with the
  // -90 of the surface lists.
  EXPECT_EQ(beautifier.LoadFrameAndRun(static_cast<void*>(nullptr), nullptr), -2);
  gk::DestroySurfaces(device_.get(), {small, colour, buffer});
}

TEST_F(Beautifier, TakesSurfacesOverHostMemoryAlike) {
  const std::vector<uint8_t> frame = fixtures::PortraitFrame(kWidth, kHeight, {kFace});
  ZoltFaceBeautifier beautifier(Params());
  const std::vector<uint8_t> expected = Run(beautifier, frame);
  gk::Surface host = gk::CreateSurface2DUP(device_.get(), kWidth, kHeight, gk::Format::kNv12);
  ASSERT_EQ(gk::WriteSurface(host, frame.data(), frame.size()), 0);
  // A second beautifier, so that both results are those of a first frame. Input and output are one
  // surface here, which also checks that running in place gives the same bytes.
  ZoltFaceBeautifier again(Params());
  EXPECT_EQ(again.RunFaceBeautification({host, host}), 0);
  std::vector<uint8_t> result(frame.size());
  ASSERT_EQ(gk::ReadSurface(host, result.data(), result.size()), 0);
  EXPECT_EQ(result, expected);
  gk::DestroySurface(device_.get(), host);
}

TEST_F(Beautifier, CopiesSamplesOnlyWhenTheyHoldTheFrame) {
  fb::FaceBeautifierQem beautifier(Params());
  ASSERT_EQ(beautifier.UpdateFaceBeautifierParam(Strengths(80)), 0);
  const std::vector<uint8_t> frame = fixtures::PortraitFrame(kWidth, kHeight, {kFace});
  // A pitch of 704 bytes for 640 pixels: a copy that took the rows as packed would shear the
  // picture.
  const platform::Ref<platform::Sample> wide = platform::Sample::CreateInMemory(kWidth, kHeight, kWidth + 64);
  const platform::Sample::Lock2D lock = wide->Lock();
  // 720 rows: 480 of luma, then 240 of chroma, which have the same width in bytes and the same
  // pitch.
  for (int row = 0; row < kHeight * 3 / 2; ++row)
    std::memcpy(lock.scanline0 + size_t(row) * lock.pitch, &frame[size_t(row) * kWidth], kWidth);
  EXPECT_EQ(beautifier.LoadFrameAndRun(wide.get(), wide.get()), 0);
  size_t changed = 0;
  for (int row = 0; row < kHeight; ++row)
    for (int x = 0; x < kWidth; ++x)
      changed += lock.scanline0[size_t(row) * lock.pitch + x] != frame[size_t(row) * kWidth + x];
  EXPECT_GT(changed, 5000u);
  // Too few rows for the frame: refused, not overrun.
  const platform::Ref<platform::Sample> short_rows =
      platform::Sample::CreateInMemory(kWidth, kHeight / 2, kWidth);
  EXPECT_EQ(beautifier.LoadFrameAndRun(short_rows.get(), wide.get()), -1);
  EXPECT_EQ(beautifier.LoadFrameAndRun(wide.get(), short_rows.get()), -1);
  EXPECT_EQ(beautifier.LoadFrameAndRun(static_cast<platform::Sample*>(nullptr), wide.get()), -90);
}

TEST_F(Beautifier, FailsAnUpdateWhenAnyStrengthFails) {
  fb::FaceBeautifierQem beautifier(Params());
  // The failure is set through a static call and not on this beautifier, so it lasts until it is
  // cleared below. The checks in between use EXPECT, so the clearing is reached even when they
  // fail.
  platform::DriverExtension::FailParameter(platform::fdfb::StrengthId(platform::fdfb::kSkinSmooth));
  // The strengths of the features after it are set, and succeed.
  EXPECT_EQ(beautifier.UpdateFaceBeautifierParam(Strengths(80, 80, 80, 80)), -1);
  EXPECT_EQ(beautifier.UpdateFaceBeautifierParam(Strengths(0, 80, 80, 80)), 0);  // 0 is not sent
  platform::DriverExtension::FailParameter(0);
  // With the failure cleared the skin strength goes through again, and a negative strength does
  // not fail the update.
  EXPECT_EQ(beautifier.UpdateFaceBeautifierParam(Strengths(80, -5)), 0);
}

TEST_F(Beautifier, StaysReadyAfterAFailedSetUp) {
  // One set-up fails on a width of 5000, the other for want of a device. IsReady does not show it;
  // the calls report it with -10005.
  for (const fb::FaceBeautifierParams& params : {Params(5000, 480), {.width = kWidth, .height = kHeight}}) {
    fb::FaceBeautifierQem beautifier(params);
    EXPECT_TRUE(beautifier.IsReady());
    EXPECT_EQ(beautifier.UpdateFaceBeautifierParam(Strengths(80)), -10005);
    EXPECT_EQ(beautifier.LoadFrameAndRun({in_, out_}), -10005);
    EXPECT_EQ(beautifier.SetFaceRoi({10, 10, 40, 40}), -10005);
  }
  // The wrapper, unlike the class above, does show an implementation it cannot provide: it is not
  // ready, and its calls return -1.
  ZoltFaceBeautifier none({.implementation = fb::impl{1}, .width = kWidth, .height = kHeight});
  EXPECT_FALSE(none.IsReady());
  EXPECT_EQ(none.UpdateParam(Strengths(80)), -1);
  EXPECT_EQ(none.RunFaceBeautification({in_, out_}), -1);
}

TEST_F(Beautifier, TakesFaceRegionsInsideTheFrame) {
  fb::FaceBeautifierQem beautifier(Params());
  // The result is 1 for a region taken and 0 for one refused, the reverse of the status codes
  // elsewhere.
  EXPECT_EQ(beautifier.SetFaceRoi({10, 10, 40, 40}), 1);
  // 600 + 40 = 640 equals the width, so a region must end before the last column's edge and not on
  // it; the next case is the same for the height.
  EXPECT_EQ(beautifier.SetFaceRoi({kWidth - 40, 10, 40, 40}), 0);  // touches the right edge
  EXPECT_EQ(beautifier.SetFaceRoi({10, kHeight - 40, 40, 40}), 0);
  EXPECT_EQ(beautifier.SetFaceRoi({-1, 10, 40, 40}), 0);
}

}  // namespace
