// The template search, the rectangle filter and the tracker's states.
#include <gtest/gtest.h>

#include <random>

#include "face_library/common/rect.h"
#include "face_library/detection/face_detector.h"
#include "face_library/tracking/block_matcher.h"
#include "face_library/tracking/blockmatching_tracker.h"
#include "face_library/tracking/face_tracker.h"
#include "tests/fixtures/portrait.h"

namespace kvo {
namespace {

// The image points into the vector beside it. Moving a Gray keeps that pointer good, because a
// moved vector hands over its buffer; a copy's image would still point at the pixels of the
// source.
struct Gray {
  Gray(int w, int h, uint8_t value = 0) : pixels(size_t(w) * h, value) {
    image = {pixels.data(), w * h, w, h, kvo_format_gray, w};
  }
  std::vector<uint8_t> pixels;
  kvo_image image;
};

// A smooth random texture, so that a template is unique.
Gray Texture(int w, int h, int shift_x = 0, int shift_y = 0) {
  Gray gray(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Sampling at x - shift_x moves the content right by shift_x: with shifts of 12 and -8, what
      // was at (60, 60) appears at (72, 52).
      const int u = x - shift_x, v = y - shift_y;
      // The waves add at most 60 + 40 around 128, so values stay within 28 to 228 and the cast
      // never wraps. Nothing is drawn at random: equal arguments give equal pixels.
      gray.pixels[y * w + x] = static_cast<uint8_t>(128 + 60 * std::sin(u * 0.21) * std::cos(v * 0.17) +
                                                    40 * std::sin((u + 2 * v) * 0.05));
    }
  }
  return gray;
}

TEST(BlockMatcher, FindsTheTemplateAgainAfterAMove) {
  const Gray first = Texture(200, 200);
  block_matcher matcher;
  kvo_rect rect = {60, 60, 124, 124};
  EXPECT_EQ(matcher.match(first.image, rect, rect), kvo_err_invalid_status);  // no template yet
  ASSERT_EQ(matcher.update_block_template(first.image, rect), kvo_success);
  EXPECT_GT(matcher.threshold(), 0);

  // The last argument receives the result, so the search gets a copy and the original stays for
  // comparison.
  kvo_rect same = rect;
  ASSERT_EQ(matcher.match(first.image, rect, same), kvo_success);
  EXPECT_FALSE(matcher.lost());
  EXPECT_EQ(same, rect);

  const Gray moved = Texture(200, 200, 12, -8);
  kvo_rect found = rect;
  // The search area is expanded because the template has left its old place; the match should land
  // near left 72 and top 52.
  ASSERT_EQ(matcher.match(moved.image, Expand(rect, 0.5f), found), kvo_success);
  EXPECT_FALSE(matcher.lost());
  EXPECT_NEAR(found.left, rect.left + 12, 4);
  EXPECT_NEAR(found.top, rect.top - 8, 4);
}

TEST(BlockMatcher, AFlatTemplateNeverMatchesAndTheSearchEnds) {
  const Gray flat(100, 100, 77);
  block_matcher matcher;
  const kvo_rect rect = {20, 20, 52, 52};
  ASSERT_EQ(matcher.update_block_template(flat.image, rect), kvo_success);
  // A template without contrast gets a threshold of 0, which no match can pass. The call below
  // therefore succeeds but reports the face lost and leaves the rectangle as it was.
  EXPECT_EQ(matcher.threshold(), 0);
  kvo_rect out = rect;
  ASSERT_EQ(matcher.match(flat.image, Expand(rect, 0.5f), out), kvo_success);
  EXPECT_TRUE(matcher.lost());
  EXPECT_EQ(out, rect);
  // Equal costs everywhere once led the search around in a circle.
  const SearchResult result = DiamondSearch(flat.pixels.data(), 100, flat.pixels.data(), 100, 100, 100);
  EXPECT_EQ(result.cost, 0u);
}

TEST(BlockMatcher, AFailedTemplateUpdateIsReported) {
  const Gray gray = Texture(64, 64);
  block_matcher matcher;
  // Left equals right, so the rectangle has no width. The refused update must not leave a
  // half-made template, which the invalid status from match confirms.
  EXPECT_EQ(matcher.update_block_template(gray.image, {10, 10, 10, 30}), kvo_err_invalid_argument);
  kvo_rect out;
  EXPECT_EQ(matcher.match(gray.image, {0, 0, 64, 64}, out), kvo_err_invalid_status);
}

TEST(RectKalmanFilter, KeepsAStillRectangleAndFollowsAMovingOne) {
  RectKalmanFilter filter;
  const kvo_rect still = {100, 80, 164, 144};
  filter.Init(still);
  EXPECT_EQ(filter.Update(still), still);
  EXPECT_EQ(filter.Update(still), still);

  // A second Init starts the filter afresh, without the history of the still rectangle.
  filter.Init(still);
  int lag = 0;
  for (int frame = 1; frame <= 30; ++frame) {
    const kvo_rect moved = Translate(still, 4 * frame, 0);
    const kvo_rect out = filter.Update(moved);
    lag = moved.left - out.left;
    // After only three steps of 4 pixels the output must trail, which shows that it smooths. By
    // frame 30 the lag is at most 2, less than one step, so the filter must have learned the speed
    // as well as the position.
    if (frame == 3) {
      EXPECT_GT(lag, 0);
    }
  }
  EXPECT_LE(std::abs(lag), 2);
  // Large faces once overflowed the noise terms.
  filter.Init({0, 0, 20000, 20000});
  const kvo_rect big = filter.Update({40, 0, 20040, 20000});
  EXPECT_GT(big.right - big.left, 19000);
  EXPECT_GE(big.left, 0);
}

TEST(BlockmatchingTracker, MeasuresTheMotionOfItsTemplate) {
  const Gray first = Texture(160, 160), moved = Texture(160, 160, 6, 4);
  blockmatching_tracker_t* tracker = blockmatching_tracker_create(nullptr);
  ASSERT_NE(tracker, nullptr);
  int32_t matched = 0;
  const kvo_rect rect = {40, 40, 104, 104};
  // Without a base image there is nothing to compare with, so the run is refused.
  EXPECT_EQ(blockmatching_tracker_run(tracker, moved.pixels.data(), 160, 160, 160, &rect, &matched),
            kvo_err_invalid_argument);
  ASSERT_EQ(blockmatching_tracker_set_baseimage(tracker, first.pixels.data(), 160, 160, 160, &rect),
            kvo_success);
  const kvo_rect region = Expand(rect, 0.25f);
  ASSERT_EQ(blockmatching_tracker_run(tracker, moved.pixels.data(), 160, 160, 160, &region, &matched),
            kvo_success);
  EXPECT_EQ(matched, 1);
  // dx and dy give the displacement from the base rectangle, not a position in the picture.
  EXPECT_NEAR(tracker->dx, 6, 4);
  EXPECT_NEAR(tracker->dy, 4, 4);
  EXPECT_EQ(blockmatching_tracker_reset(tracker), kvo_success);
  EXPECT_EQ(tracker->base_image, nullptr);
  blockmatching_tracker_destroy(tracker);
}

// Owns the pixels that its image points to. With x = 300 the face covers 250 to 350 by 130 to 230,
// the rectangle that the tests register.
struct Scene {
  explicit Scene(float x) : pixels(fixtures::PortraitFrame(640, 360, {{.center = {x, 180}, .size = 100}})) {
    image = {pixels.data(), 640 * 360, 640, 360, kvo_format_gray, 640};
  }
  std::vector<uint8_t> pixels;
  kvo_image image;
};

// Builds the pyramid for searching one face again: a region 1.7 times the face, clipped to the
// picture, and one level for each assumed face size, every size four fifths of the one before.
TrackingJob JobAround(const DetectedFace& face) {
  TrackingJob job{.tracking_id = face.id, .region = ClipTo(ScaleAboutCenter(face.rect, 1.7f), 640, 360)};
  for (int side = Width(job.region); side >= 32; side = side * 4 / 5) {
    // The reference holds only until the next emplace_back may move the levels, so it is used
    // within this pass alone.
    DetectionJob& level =
        job.jobs.emplace_back(side * 32 / 70, side * 32 / 70 * Height(job.region) / Width(job.region));
    for (const int rip : {-30, 0, 30}) level.AddView(0, rip, 0, level.GetHeight());
  }
  // From a side of 170 the levels are 77, 62, 49, 39, 31 and smaller; those from 31 down are
  // removed here.
  std::erase_if(job.jobs, [](const DetectionJob& j) { return j.GetWidth() < 32 || j.GetHeight() < 32; });
  return job;
}

TEST(FaceTracker, ConfirmsFollowsAndDropsFaces) {
  // The tracker keeps using this detector through a plain pointer. Declared first, the detector is
  // destroyed last.
  auto detector = FaceDetector::Create(kEntireRopRipFlags, 8);
  auto tracker = FaceTracker::Create(detector.get(), 2);
  ASSERT_TRUE(detector && tracker);
  // Fixes the frame size that Track accepts; the 320 x 200 frame at the end is refused for
  // differing from it.
  tracker->SetImageProperties(640, 360, 0);
  Scene scene(300);
  const DetectedFace detected = {.rect = {250, 130, 350, 230}, .score = 600};
  ASSERT_EQ(tracker->Register(scene.image, detected), kvo_success);
  ASSERT_EQ(tracker->Register(scene.image, {.rect = {255, 135, 355, 235}}),
            kvo_success);  // overlaps: ignored
  ASSERT_EQ(tracker->GetNewFaces().size(), 1u);
  EXPECT_EQ(tracker->GetNewFaces()[0].id, 0);

  // Confirmed by re-detection; the detector keeps its own face limit.
  ASSERT_EQ(tracker->Redetect(scene.image, {JobAround(tracker->GetNewFaces()[0])}), kvo_success);
  EXPECT_TRUE(tracker->GetNewFaces().empty());
  ASSERT_EQ(tracker->GetActiveFaces().size(), 1u);
  // Redetect runs the shared detector, whose limit of 8 must survive the tracker's own limit of 2.
  EXPECT_EQ(detector->GetMaxNumFaces(), 8);

  // Held while it stays (the template search follows motion: see BlockMatcher).
  for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(tracker->Track(scene.image), kvo_success);
  ASSERT_EQ(tracker->GetActiveFaces().size(), 1u);
  const kvo_rect r = tracker->GetActiveFaces()[0].rect;
  EXPECT_NEAR((r.left + r.right) / 2, 300, 8);
  EXPECT_TRUE(tracker->GetAwaitingFaces().empty());

  // Lost on a blank frame: one frame lost, then four frames awaiting re-detection, then dropped.
  Gray blank(640, 360, 128);
  for (int frame = 0; frame < 2; ++frame) ASSERT_EQ(tracker->Track(blank.image), kvo_success);
  EXPECT_EQ(tracker->GetAwaitingFaces().size(), 1u);
  for (int frame = 0; frame < 4; ++frame) ASSERT_EQ(tracker->Track(blank.image), kvo_success);
  EXPECT_TRUE(tracker->GetActiveFaces().empty());

  Gray other(320, 200);
  EXPECT_EQ(tracker->Track(other.image), kvo_err_invalid_argument);
}

TEST(FaceTracker, AFailedRedetectionKeepsTheDetectorsLimit) {
  auto detector = FaceDetector::Create(kEntireRopRipFlags, 8);
  auto tracker = FaceTracker::Create(detector.get(), 4);
  tracker->SetImageProperties(640, 360, 0);
  Scene scene(300);
  ASSERT_EQ(tracker->Register(scene.image, {.rect = {250, 130, 350, 230}}), kvo_success);
  TrackingJob job = JobAround(tracker->GetNewFaces()[0]);
  job.jobs.emplace_back(4000, 4000).AddView(0, 0, 0, 4000);  // larger than the region: Detect fails
  // A failed detection does not fail the whole call, and the limit has to be restored on that path
  // too.
  EXPECT_EQ(tracker->Redetect(scene.image, {job}), kvo_success);
  EXPECT_EQ(detector->GetMaxNumFaces(), 8);
}

TEST(FaceTracker, TheFaceLimitKeepsTheFirstFaces) {
  auto detector = FaceDetector::Create(ViewFlag(0, 0), 8);
  auto tracker = FaceTracker::Create(detector.get(), 8);
  tracker->SetImageProperties(640, 360, 0);
  const Gray gray = Texture(640, 360);
  for (int i = 0; i < 5; ++i) {
    // Squares of 80 pixels every 120 leave gaps of 40, so none is ignored as an overlap, and the
    // last ends at 570, inside the picture.
    ASSERT_EQ(tracker->Register(gray.image, {.rect = {10 + 120 * i, 10, 90 + 120 * i, 90}}), kvo_success);
  }
  ASSERT_EQ(tracker->SetMaxNumFaces(2), kvo_success);
  // Faces that are registered but not yet confirmed count as active here.
  const std::vector<DetectedFace> kept = tracker->GetActiveFaces();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, 0);
  EXPECT_EQ(kept[1].id, 1);
  EXPECT_EQ(tracker->SetMaxNumFaces(0), kvo_err_invalid_argument);
  // Registering when full succeeds without adding a face. It also shows that the refused limit of
  // 0 left the 2 in force.
  ASSERT_EQ(tracker->Register(gray.image, {.rect = {400, 200, 480, 280}}), kvo_success);
  EXPECT_EQ(tracker->GetActiveFaces().size(), 2u);  // full
}

}  // namespace
}  // namespace kvo
