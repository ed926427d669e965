// The scheduler's pyramid and budgets, and the detection interface over a real face.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include "face_library/common/rect.h"
#include "face_library/common/report.h"
#include "face_library/context/context.h"
#include "face_library/context/scheduler.h"
#include "face_library/kvo_face_detection.h"
#include "tests/fixtures/portrait.h"

namespace kvo {
namespace {

// The setters are checked with EXPECT rather than ASSERT because an ASSERT cannot return from a
// function that has a result. A refused value is therefore recorded as a failure and the build
// still goes on, so a test that relies on the scheduler checks the returned pointer itself.
Owned<Scheduler> MakeScheduler(uint64_t flags, int min_face, int rollover, int width, int height) {
  Scheduler::Builder builder;
  EXPECT_EQ(builder.SetRopRipFlags(flags), kvo_success);
  EXPECT_EQ(builder.SetNumRolloverFrames(rollover), kvo_success);
  EXPECT_EQ(builder.SetInitialImageSize(width, height), kvo_success);
  EXPECT_EQ(builder.SetMinFaceSize(min_face), kvo_success);
  return Scheduler::Create(builder);
}

// The search window is 32 pixels wide, so the largest level is the one where a face of the
// smallest size has shrunk to about 32 pixels. Levels come sorted from the smallest to the
// largest, which is why back() is the finest one.
TEST(Scheduler, ThePyramidMakesTheSmallestFace32Pixels) {
  const std::vector<LevelSize> levels = ImagePyramidSizes(640, 360, 36, 1.259921f);
  ASSERT_FALSE(levels.empty());
  // The exact width is 568.9 and the fraction is dropped, not rounded.
  EXPECT_EQ(levels.back().first, 568);  // 640 x 32 / 36
  // Integer arithmetic again: 568 * 9 / 16 is 319.5, cut down to 319.
  EXPECT_EQ(levels.back().second, 568 * 9 / 16);
  // The coarsest level must still hold one whole window along its shorter side, here the height.
  EXPECT_GE(levels.front().second, 32);
  for (size_t i = 1; i < levels.size(); ++i) EXPECT_LT(levels[i - 1].first, levels[i].first);
  const std::vector<LevelSize> tall = ImagePyramidSizes(360, 640, 36, 1.259921f);
  // Swapping the image's sides has to swap the level's sides and nothing else, so the tall image
  // ends in a level of 319 x 568.
  EXPECT_EQ(tall.back(), LevelSize(levels.back().second, 568));
  EXPECT_TRUE(ImagePyramidSizes(0, 10, 36, 1.26f).empty());
}

// Each view is one bit of the flags, so the popcount is the number of views. Tilts go in steps of
// 30 degrees: a range of 90 gives -90 to 90, which is 7 views, and the full 180 gives 12 tilts for
// each of 3 rop angles, 36 in all.
TEST(Scheduler, TheRangesChooseTheViews) {
  const auto count = [](uint64_t flags) { return __builtin_popcountll(flags); };
  EXPECT_EQ(count(RopRipFlags({.rip_range = 90, .rop_range = 30})), 7);
  EXPECT_EQ(count(RopRipFlags({.rip_range = 180, .rop_range = 90})), 36);
  // A range between two steps is cut down to the lower one, so 135 takes in no more tilts than
  // 120.
  EXPECT_EQ(RopRipFlags({.rip_range = 135, .rop_range = 90}),
            RopRipFlags({.rip_range = 120, .rop_range = 90}));
  // One tilt in three rop angles: 46 is enough to bring in both side views, while the range of 30
  // above kept the frontal one alone.
  EXPECT_EQ(count(RopRipFlags({.rip_range = 0, .rop_range = 46})), 3);
  // The ratio applies to the shorter side: 0.1 of 360 is 36. An image without a width gives 0.
  EXPECT_EQ(CalculateMinFaceSize(640, 360, 0.1f), 36);
  EXPECT_EQ(CalculateMinFaceSize(0, 360, 0.1f), 0);
}

// Plays whole frames, each from Prepare to Finish, until every view has been scanned to the bottom
// of every pyramid level. The number of frames this takes must be the rollover count, give or take
// one.
TEST(Scheduler, ASweepTakesTheRolloverFrames) {
  for (const int rollover : {1, 5}) {
    auto scheduler = MakeScheduler(RopRipFlags({.rip_range = 90, .rop_range = 90}), 36, rollover, 640, 360);
    ASSERT_TRUE(scheduler);
    const int views = static_cast<int>(scheduler->rop_rip_angles().size());
    int frames = 0, scanned_views = 0;
    // The bound of 50 frames turns a sweep that does not complete into a failed expectation
    // instead of an endless loop.
    while (scanned_views < views * static_cast<int>(scheduler->pyramid_sizes().size()) && frames < 50) {
      ASSERT_EQ(scheduler->Prepare(), kvo_success);
      std::vector<TrackingJob> tracking;
      ASSERT_EQ(scheduler->GetCurrentTrackingJobs(&tracking), kvo_success);
      std::vector<DetectionJob> jobs;
      ASSERT_EQ(scheduler->GetCurrentDetectionJobs(&jobs), kvo_success);
      for (const DetectionJob& job : jobs) {
        // A view's rows on a level may be split between frames. Counting just the range that ends
        // at the job's height counts each view once per level, however many pieces it came in.
        for (const auto& [first, end] : job.row_start_ends) scanned_views += end == job.GetHeight();
      }
      // Between Prepare and Finish a frame is open, and a reset must be refused without disturbing
      // it: the Finish that follows still succeeds.
      EXPECT_EQ(scheduler->Reset(false), kvo_err_invalid_status);
      ASSERT_EQ(scheduler->Finish(), kvo_success);
      ++frames;
    }
    EXPECT_NEAR(frames, rollover, 1) << rollover;
  }
}

// The views expected are those within 30 degrees of the face's tilt and 90 degrees of its rop
// angle. A tilt of -45 spans -75 to -15 and so takes -60 and -30; a rop angle of -45 takes -90 and
// 0 but not 90.
TEST(Scheduler, TrackingJobsLookAroundTheFaceInNearbyViewsAndTheSameTurnedHalfACircle) {
  auto scheduler = MakeScheduler(kEntireRopRipFlags, 36, 5, 640, 360);
  const struct {
    int rop, rip;
    std::vector<std::pair<int, int>> views;
  } cases[] = {
      {0, 0, {{-90, -30}, {-90, 0}, {-90, 30}, {0, -30}, {0, 0}, {0, 30}, {90, -30}, {90, 0}, {90, 30}}},
      {0, -45, {{-90, -60}, {-90, -30}, {0, -60}, {0, -30}, {90, -60}, {90, -30}}},
      {90, 15, {{0, 0}, {0, 30}, {90, 0}, {90, 30}}},
      {-90, 0, {{-90, -30}, {-90, 0}, {-90, 30}, {0, -30}, {0, 0}, {0, 30}}},
      {-45, 30, {{-90, 0}, {-90, 30}, {-90, 60}, {0, 0}, {0, 30}, {0, 60}}}};
  for (const auto& c : cases) {
    ASSERT_EQ(scheduler->Prepare(), kvo_success);
    scheduler->SetTrackedFaces(
        {{.rect = {200, 100, 300, 200}, .rop_angle = c.rop, .rip_angle = c.rip, .id = 3},
         {.rect = {-500, -500, -400, -400}, .id = 4}},  // outside: no job
        0);
    std::vector<TrackingJob> jobs;
    ASSERT_EQ(scheduler->GetCurrentTrackingJobs(&jobs), kvo_success);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].tracking_id, 3);
    // The 100-pixel face is widened by 35 pixels on each side, so 200 becomes 165 and 300 becomes
    // 335.
    EXPECT_EQ(jobs[0].region, (kvo_rect{165, 65, 335, 235}));
    ASSERT_FALSE(jobs[0].jobs.empty());
    // The views are read from the first of the face's detection jobs.
    std::vector<std::pair<int, int>> views(jobs[0].jobs[0].rop_rip_angles.begin(),
                                           jobs[0].jobs[0].rop_rip_angles.end());
    std::vector<std::pair<int, int>> expected = c.views;
    // Adds the half-turned partner of each listed view, brought back into the signed range: a tilt
    // of -30 gives 150. The table above therefore lists one half of the views.
    for (const auto& [rop, rip] : c.views) expected.emplace_back(rop, NormalizeAngle180(rip + 180));
    // Which views are chosen matters here, not their order, so both lists are sorted before they
    // are compared.
    std::sort(views.begin(), views.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(views, expected) << c.rop << "/" << c.rip;
    ASSERT_EQ(scheduler->Finish(), kvo_success);
    // The scheduler is shared by all cases, so each one closes its frame and then resets. The
    // reset has to come after Finish, since it is refused while a frame is open.
    ASSERT_EQ(scheduler->Reset(true), kvo_success);
  }
}

// A view turned half a circle from a face can pass a few windows on it and report it standing on its head; a
// new face is looked for again around its place before it is followed, and the upright windows set its angle.
TEST(Scheduler, ANewFaceIsCheckedInTheViewsTurnedHalfACircle) {
  auto scheduler = MakeScheduler(kEntireRopRipFlags, 36, 5, 640, 360);
  auto detector = FaceDetector::Create(kEntireRopRipFlags, 8);
  // The tracker is given a plain pointer and the detector stays owned here. Being declared first,
  // the detector is destroyed after the tracker.
  auto tracker = FaceTracker::Create(detector.get(), 8);
  tracker->SetImageProperties(640, 360, 0);
  for (const int tilt : {-20, 0, 25}) {
    const std::vector<uint8_t> pixels =
        fixtures::PortraitFrame(640, 360, {{.center = {300, 180}, .size = 100, .degrees = float(tilt)}});
    const kvo_image image = {const_cast<uint8_t*>(pixels.data()), 640 * 360, 640, 360, kvo_format_gray, 640};
    // The rectangle is right but the tilt is half a circle off the portrait's: for a tilt of -20
    // the reported angle is 160.
    const DetectedFace upside_down = {.rect = {255, 135, 345, 225},
                                      .rop_angle = 0,
                                      .rip_angle = NormalizeAngle180(tilt + 180),
                                      .score = 990};
    TrackingJob check;
    int64_t price = 0;
    ASSERT_TRUE(scheduler->MakeTrackingJob(upside_down, &check, &price));
    // Faces of earlier registrations would otherwise still be in the list, and the size checks
    // below expect just this one.
    tracker->Clear();
    ASSERT_EQ(tracker->Register(image, upside_down, &check), kvo_success);
    const std::vector<DetectedFace> faces = tracker->GetNewFaces();
    ASSERT_EQ(faces.size(), 1u) << tilt;
    EXPECT_NEAR(faces[0].rip_angle, tilt, 20) << tilt;
    EXPECT_NEAR((faces[0].rect.left + faces[0].rect.right) / 2, 300, 15) << tilt;
    // A score that differs from the 990 handed in shows that it was measured again by the check
    // and not carried over.
    EXPECT_LT(faces[0].score, upside_down.score) << tilt;
    // Found the right way up, the face stays as the search found it.
    const DetectedFace upright = {.rect = {250, 135, 340, 225}, .rip_angle = tilt, .score = 990};
    ASSERT_TRUE(scheduler->MakeTrackingJob(upright, &check, &price));
    tracker->Clear();
    ASSERT_EQ(tracker->Register(image, upright, &check), kvo_success);
    ASSERT_EQ(tracker->GetNewFaces().size(), 1u) << tilt;
    // The rectangle handed in is centred on 295 while the portrait is at 300. An exact match thus
    // proves that the search's own rectangle was kept, not one that the check measured.
    EXPECT_EQ(tracker->GetNewFaces()[0].rect, upright.rect) << tilt;
    EXPECT_EQ(tracker->GetNewFaces()[0].score, upright.score) << tilt;
  }
  // Where the check finds nothing, the face is not followed; without a check it is taken as it is.
  const std::vector<uint8_t> blank(640 * 360, 128);
  const kvo_image empty = {const_cast<uint8_t*>(blank.data()), 640 * 360, 640, 360, kvo_format_gray, 640};
  for (const int rip : {0, 150}) {
    const DetectedFace found = {.rect = {255, 135, 345, 225}, .rip_angle = rip, .score = 990};
    TrackingJob check;
    int64_t price = 0;
    ASSERT_TRUE(scheduler->MakeTrackingJob(found, &check, &price));
    tracker->Clear();
    ASSERT_EQ(tracker->Register(empty, found, &check), kvo_success);
    EXPECT_TRUE(tracker->GetNewFaces().empty()) << rip;
    // No Clear is needed before this call, because the refused face left the list empty. The
    // missing check is what lets the same face through on a blank image.
    ASSERT_EQ(tracker->Register(empty, found), kvo_success);
    EXPECT_EQ(tracker->GetNewFaces().size(), 1u) << rip;
  }
}

using Handle = Owned<kvo_face_detection, ReleaseWith<kvo_face_detection_destroy>>;

// Passes no configuration, so the handle runs with the defaults. The owner destroys it at the end
// of its scope, which also gives back its place among the limited number of handles.
Handle Create() {
  kvo_face_detection* fd = nullptr;
  EXPECT_EQ(kvo_face_detection_create(nullptr, &fd), kvo_success);
  return Handle(fd);
}

TEST(FaceDetectionApi, CreationRefusesAcceleratorsAndASixtyFifthHandle) {
  kvo_face_detection_config config;
  ASSERT_EQ(kvo_face_detection_get_default_config(&config), kvo_success);
  config.acceleration.enable_gpu = kvo_true;
  // Starts from a pointer that is not null and is not dereferenced, so that the null check below
  // proves that a failed creation clears the output.
  kvo_face_detection* fd = reinterpret_cast<kvo_face_detection*>(1);
  EXPECT_EQ(kvo_face_detection_create(&config, &fd), kvo_err_not_supported);
  EXPECT_EQ(fd, nullptr);

  std::vector<Handle> handles;
  for (int i = 0; i < kMaxNumContexts; ++i) handles.push_back(Create());
  EXPECT_EQ(kvo_face_detection_create(nullptr, &fd), kvo_err_general);
  EXPECT_EQ(fd, nullptr);
  // Dropping one handle frees its place, so the next creation must succeed. This shows that the
  // limit counts living handles, not creations.
  handles.pop_back();
  handles.push_back(Create());
  EXPECT_NE(handles.back(), nullptr);
  kvo_face_detection_destroy(nullptr);
}

TEST(FaceDetectionApi, ParametersAreCheckedAndKept) {
  Handle fd = Create();
  kvo_face_detection_parameters params;
  ASSERT_EQ(kvo_face_detection_default_parameters(1, &params), kvo_success);
  EXPECT_EQ(params.max_num_faces, 1);
  ASSERT_EQ(kvo_face_detection_default_parameters(0, &params), kvo_success);
  params.max_num_faces = 8;
  // One above the largest range accepted. The same structure with 90 passes just below, so the
  // refusal comes from this field.
  params.rop_range = 91;
  EXPECT_EQ(kvo_face_detection_set_parameters(fd.get(), &params), kvo_err_invalid_argument);
  params.rop_range = 90;
  ASSERT_EQ(kvo_face_detection_set_parameters(fd.get(), &params), kvo_success);
  kvo_face_detection_parameters got;
  ASSERT_EQ(kvo_face_detection_get_parameters(fd.get(), &got), kvo_success);
  EXPECT_EQ(got.max_num_faces, 8);
  // A structure that did not come from the create call must be recognised as foreign and refused,
  // although its pointer is not null.
  kvo_face_detection stranger{};
  EXPECT_EQ(kvo_face_detection_get_parameters(&stranger, &got), kvo_err_general);
}

// The reporting function's name is cut out of its full signature: the return type, the namespace
// and the arguments go, and the class and method stay.
TEST(FaceDetectionApi, WithoutACallbackAReportIsOneLineCutToItsBuffer) {
  const std::string detail(2000, 'x');
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReportException("int kvo::Scheduler::Reset(bool)", 12, kvo_err_invalid_status, detail.c_str()),
            kvo_err_invalid_status);
  const std::string printed = testing::internal::GetCapturedStderr();
  const std::string start = "[Scheduler::Reset:12] KVO_EXCEPTION(kvo_err_invalid_status) xxx";
  EXPECT_EQ(printed.substr(0, start.size()), start);
  // The 2000 characters of detail do not fit. The line is cut so that the newline still has its
  // place as the last of the 1024 characters.
  EXPECT_EQ(printed.size(), 1024u);
  EXPECT_EQ(printed.back(), '\n');
}

// The log callback receives a format and its arguments but no pointer to a caller's data, so the
// lines gather in a static list. It lives as long as the process, and a test clears it before
// counting.
std::vector<std::string>& Reports() {
  static std::vector<std::string> lines;
  return lines;
}

// Has the shape of printf, as the library's log hook expects. Lines longer than 1023 characters
// are cut by vsnprintf, which keeps the terminating zero.
void Collect(const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  Reports().emplace_back(line);
}

// Each failure is one line that names the reporting function without its namespace or signature, the code and
// the condition or the call that failed; the checks that both runs share are reported as the run's.
TEST(FaceDetectionApi, FailuresAreReportedThroughTheErrorLog) {
  EXPECT_STREQ(kvo_error_name(kvo_err_nomem), "kvo_err_nomem");
  for (const int code : {-9, 1}) EXPECT_STREQ(kvo_error_name(code), "kvo_err_unknown");
  kvo_face_detection_config config;
  ASSERT_EQ(kvo_face_detection_get_default_config(&config), kvo_success);
  config.error_log = Collect;
  kvo_face_detection* created = nullptr;
  ASSERT_EQ(kvo_face_detection_create(&config, &created), kvo_success);
  const Handle fd(created);
  // Drops whatever creation may have logged, so that the count below covers the failing calls
  // alone.
  Reports().clear();

  kvo_face_detection_result results[1];
  EXPECT_EQ(kvo_face_detection_run_in_preview(fd.get(), nullptr, results, 1), kvo_err_invalid_argument);
  kvo_face_detection_parameters params;
  ASSERT_EQ(kvo_face_detection_get_parameters(fd.get(), &params), kvo_success);
  params.max_num_faces = 0;
  EXPECT_EQ(kvo_face_detection_set_parameters(fd.get(), &params), kvo_err_invalid_argument);
  // Two failing calls give three lines: the refused parameters are reported once where the
  // condition fails and once more by the interface function that passes the error on.
  const char* const expected[] = {
      R"(\[kvo_face_detection_run_in_preview:\d+\] KVO_EXCEPTION\(kvo_err_invalid_argument\) image != nullptr)",
      R"(\[Context::SetParameters:\d+\] KVO_EXCEPTION\(kvo_err_invalid_argument\) parameters\.max_num_faces > 0 && .*)",
      R"(\[kvo_face_detection_set_parameters:\d+\] KVO_EXCEPTION\(kvo_err_invalid_argument\) )"
      R"(from context->SetParameters\(\*params\))"};
  ASSERT_EQ(Reports().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    // The match covers the whole line, so the callback must get its text without a trailing
    // newline. The line numbers are left open as digits.
    EXPECT_TRUE(std::regex_match(Reports()[i], std::regex(expected[i]))) << Reports()[i];
  }
}

struct Frame {
  // The image points into this object's own pixels, which are filled before the body runs. A
  // copied Frame would still point at the pixels of the original, so frames are built where they
  // are used.
  Frame(int width, int height, const std::vector<fixtures::Portrait>& faces)
      : pixels(fixtures::PortraitFrame(width, height, faces)) {
    image = {pixels.data(), static_cast<int32_t>(pixels.size()), width, height, kvo_format_nv12, width};
  }
  std::vector<uint8_t> pixels;
  kvo_image image;
};

TEST(FaceDetectionApi, APreviewFindsAndFollowsARealFace) {
  Handle fd = Create();
  kvo_face_detection_parameters params;
  kvo_face_detection_default_parameters(0, &params);
  params = {
      .max_num_faces = 8, .min_face_ratio = 0.1f, .rip_range = 90, .rop_range = 90, .num_rollover_frames = 5};
  ASSERT_EQ(kvo_face_detection_set_parameters(fd.get(), &params), kvo_success);
  kvo_face_detection_result results[8];
  int id = -1;
  // The face moves 2 pixels to the right with each frame, from 300 to 322, slowly enough for one
  // face to be followed under one number.
  for (int frame = 0; frame < 12; ++frame) {
    Frame picture(640, 360, {{.center = {300.0f + 2 * frame, 180}, .size = 100}});
    const int count = kvo_face_detection_run_in_preview(fd.get(), &picture.image, results, 8);
    ASSERT_GE(count, 0);
    // The search is spread over 5 frames, so the first 6 are not judged on what they find, only on
    // not failing.
    if (frame < 6) continue;
    ASSERT_EQ(count, 1) << frame;
    // The first judged frame sets the number that all later ones must repeat.
    if (id < 0) id = results[0].tracking_id;
    EXPECT_EQ(results[0].tracking_id, id);
    EXPECT_NEAR((results[0].rect.left + results[0].rect.right) / 2, 300 + 2 * frame, 12);
    EXPECT_GT(results[0].confidence, 45);
    EXPECT_LT(std::abs(results[0].rop_angle), 30);
  }
  Frame picture(640, 360, {});
  // Both 33 and 9 exceed the 8 faces set above, and the array holds 8 entries as well, so these
  // calls must be refused before anything is written to it.
  EXPECT_EQ(kvo_face_detection_run_in_preview(fd.get(), &picture.image, results, 33),
            kvo_err_invalid_argument);
  EXPECT_EQ(kvo_face_detection_run_in_preview(fd.get(), &picture.image, results, 9),
            kvo_err_invalid_argument);
  // Not a quarter turn, so it is refused before the search.
  picture.image.rotation = 45;
  EXPECT_EQ(kvo_face_detection_run_in_preview(fd.get(), &picture.image, results, 8),
            kvo_err_invalid_argument);
}

TEST(FaceDetectionApi, AStillImageAndAFailingFrameLeaveNothingBehind) {
  Handle fd = Create();
  Frame picture(640, 360, {{.center = {200, 170}, .size = 110, .degrees = 25}});
  kvo_face_detection_result results[4];
  const int count = kvo_face_detection_run_in_image(fd.get(), &picture.image, results, 4);
  ASSERT_EQ(count, 1);
  EXPECT_NEAR((results[0].rect.left + results[0].rect.right) / 2, 200, 15);
  // A still image is not followed from frame to frame, so its face carries -1 instead of a
  // tracking number.
  EXPECT_EQ(results[0].tracking_id, -1);
  EXPECT_NEAR(results[0].rip_angle, 25, 16);

  // An image too small for the search fails, and the next frame runs as usual.
  Frame tiny(24, 24, {});
  // At 24 x 24 not even one window of 32 x 32 fits.
  EXPECT_LT(kvo_face_detection_run_in_preview(fd.get(), &tiny.image, results, 4), 0);
  EXPECT_GE(kvo_face_detection_run_in_preview(fd.get(), &picture.image, results, 4), 0);
  EXPECT_EQ(kvo_face_detection_reset(fd.get()), kvo_success);
}

// The smallest face follows the image's size: an image narrower than the smallest face of the one before is
// searched too, as a tall frame scaled down for the search is.
TEST(FaceDetectionApi, ANarrowImageAfterAWideOne) {
  Handle fd = Create();
  kvo_face_detection_result results[4];
  // With a ratio of 0.1, for example, the smallest face here would be 108 pixels, wider than the
  // whole 64-pixel image that follows. A size kept from this frame would leave nothing to search.
  Frame wide(1920, 1080, {});
  ASSERT_GE(kvo_face_detection_run_in_preview(fd.get(), &wide.image, results, 1), 0);
  int count = -1;
  // The search may take several frames, so each one must succeed but only the last count is
  // checked.
  for (int frame = 0; frame < 8; ++frame) {
    Frame narrow(64, 160, {{.center = {32, 76}, .size = 44}});
    count = kvo_face_detection_run_in_preview(fd.get(), &narrow.image, results, 1);
    ASSERT_GE(count, 0) << frame;
  }
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace kvo
