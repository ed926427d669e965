// The landmark detectors with their trained models, through the C interface.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "embedded/landmarks_27.h"
#include "embedded/landmarks_50.h"
#include "embedded/landmarks_78.h"
#include "face_library/common/memory.h"
#include "face_library/common/rect.h"
#include "face_library/kvo_facial_landmark_detection.h"
#include "face_library/landmarks/landmark_model.h"
#include "tests/fixtures/portrait.h"

namespace kvo {
namespace {

// Runs the landmark detectors on drawn portraits in a 400 x 360 frame and checks accuracy,
// refusals and configuration. Create makes an owned detector, Picture holds the frame with its
// image record, and RoughBox stands in for a face detector's rectangle. The accuracy test also
// loads each embedded model itself, since the model's index tells which landmark each output point
// is.
constexpr int kWidth = 400, kHeight = 360;

using Handle = Owned<kvo_facial_landmark_detection, ReleaseWith<kvo_facial_landmark_detection_destroy>>;

// A null configuration is accepted. The point count is not checked here: a detector for 40 points
// is created and refuses only when run.
Handle Create(int points) {
  kvo_facial_landmark_detection* fld = nullptr;
  EXPECT_EQ(kvo_facial_landmark_detection_create(nullptr, &fld, points), kvo_success);
  return Handle(fld);
}

// The buffer holds the luma alone, so that a sanitizer sees any read beyond it.
struct Picture {
  explicit Picture(const std::vector<fixtures::Portrait>& portraits)
      : pixels(fixtures::PortraitFrame(kWidth, kHeight, portraits)) {
    pixels.resize(size_t{kWidth} * kHeight);
    pixels.shrink_to_fit();
    // Set last because shrink_to_fit may move the pixels. The record points into this object's
    // vector, so the Picture must outlive its use.
    image = {pixels.data(), kWidth * kHeight, kWidth, kHeight, kvo_format_gray, kWidth};
  }

  std::vector<uint8_t> pixels;
  kvo_image image;
};

// Off by a few percent, like a detector's.
kvo_rect RoughBox(const fixtures::Portrait& face) {
  const int x = static_cast<int>(face.center.x + 0.06f * face.size);
  const int y = static_cast<int>(face.center.y - 0.05f * face.size);
  const int half = static_cast<int>(0.55f * face.size);
  return Grow({x, y, x, y}, half, half);
}

TEST(LandmarkApi, EveryModelFindsTheFeaturesOfARealFace) {
  const struct {
    int points;
    std::span<const uint8_t> model;
    size_t weights;
  } models[] = {{27, embedded::landmarks_27(), 560196},
                {50, embedded::landmarks_50(), 6 * (48 * 3201 + 100 * 48)},
                {78, embedded::landmarks_78(), 72 * (18816 + 6) + 6 * 156 * 72}};
  // The angle passed to the detector is only near the true one, up to 18 degrees off in the third
  // scene (-8 against 10). The last two scenes put the face near the lower right and upper left
  // corners.
  const struct {
    fixtures::Portrait face;
    int rip;
  } scenes[] = {{{{200, 180}, 92, 0}, 0},    {{{200, 180}, 56, 12}, 0},    {{{180, 170}, 170, -8}, 10},
                {{{200, 180}, 110, 20}, 15}, {{{200, 180}, 80, -50}, -60}, {{{200, 180}, 100, 175}, 180},
                {{{330, 285}, 100, 0}, 0},   {{{70, 70}, 100, 30}, 30}};
  for (const auto& [points, bytes, weights] : models) {
    const LandmarkModel model(bytes, points);
    // Stops the test if the model did not load with the expected number of weights, before its
    // index is used.
    ASSERT_EQ(model.weights.size(), weights);
    const std::span index(model.shape_fld_index, points);
    // One detector serves all scenes, so a run must not depend on what an earlier face left
    // behind.
    const Handle fld = Create(points);
    for (const auto& [face, rip] : scenes) {
      const Picture picture({face});
      kvo_facial_landmark_detection_result result;
      ASSERT_EQ(kvo_facial_landmark_detection_run(fld.get(), &picture.image, RoughBox(face), rip, &result),
                kvo_success);
      // Finds the slot whose index entry is the wanted landmark and reads x and y at twice that
      // slot. The landmark must be in the model's index.
      const auto find = [&](int landmark) {
        const float* const point =
            &result.points[2 * (std::find(index.begin(), index.end(), landmark) - index.begin())];
        return fixtures::Position{point[0], point[1]};
      };
      EXPECT_LT(face.MarkError(find), 0.035f)
          << points << " points, face " << face.size << " at " << face.degrees;
    }
  }
}

TEST(LandmarkApi, RefusesFacesItCannotWorkOnAndLeavesTheResult) {
  const Handle fld = Create(78);
  const Picture face({{.center = {200, 180}}}), blank({});
  const kvo_rect box = {154, 134, 246, 226};
  // Both copies share the portrait's pixels; only the fields of the record differ.
  kvo_image short_buffer = face.image, packed_colour = face.image;
  short_buffer.size -= 1;
  packed_colour.format = kvo_format_yuyv;
  // YUYV takes two bytes per pixel, so 200 pixels fill the same 400-byte row. The record stays
  // consistent and only its format is left to refuse.
  packed_colour.width /= 2;
  // Bad arguments and unsupported formats have codes of their own, while well-formed input that
  // cannot be worked on, such as a 200 x 40 box or a flat picture, gives kvo_err_general. The
  // endless box has a width that does not fit in an int, and INT_MIN tries the extreme angle.
  const struct {
    const char* what;
    const kvo_image* image;
    kvo_rect rect;
    int rip, code;
  } cases[] = {
      {"no image", nullptr, box, 0, kvo_err_invalid_argument},
      {"short buffer", &short_buffer, box, 0, kvo_err_invalid_argument},
      {"no luma plane", &packed_colour, box, 0, kvo_err_not_supported},
      {"empty", &face.image, {10, 10, 10, 90}, 0, kvo_err_invalid_argument},
      {"beside the image", &face.image, Translate(box, 1000, 0), 0, kvo_err_invalid_argument},
      {"endless", &face.image, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 30, kvo_err_invalid_argument},
      {"too wide", &face.image, {100, 160, 300, 200}, 0, kvo_err_general},
      {"one pixel, tilted", &face.image, {200, 180, 201, 181}, INT_MIN, kvo_err_general},
      {"flat", &blank.image, box, 0, kvo_err_general},
  };
  for (const auto& c : cases) {
    // Sets the first coordinate to -1 and the rest to zero, so a refused run that wrote a first
    // point would show.
    kvo_facial_landmark_detection_result result{{-1}};
    EXPECT_EQ(kvo_facial_landmark_detection_run(fld.get(), c.image, c.rect, c.rip, &result), c.code)
        << c.what;
    EXPECT_EQ(result.points[0], -1) << c.what;
  }
  kvo_facial_landmark_detection_result result;
  // The temporary handle lives until the end of the full expression, so the detector exists during
  // the run.
  EXPECT_EQ(kvo_facial_landmark_detection_run(Create(40).get(), &face.image, box, 0, &result),
            kvo_err_not_supported);
}

TEST(LandmarkApi, CreationChecksTheConfiguration) {
  kvo_face_detection_config plain;
  ASSERT_EQ(kvo_facial_landmark_detection_get_default_config(&plain), kvo_success);
  auto newer = plain, gpu = plain, aux = plain;
  newer.version.patch = 1;
  gpu.acceleration.enable_gpu = aux.acceleration.enable_aux = kvo_true;
  // Copied after the GPU flag is set, so it differs from the refused gpu case only in
  // accel_option0: the flag is accepted with that option at 1 and refused with the default.
  auto gpu_with_option = gpu;
  gpu_with_option.accel_option0 = 1;
  const std::pair<kvo_face_detection_config, bool> cases[] = {
      {plain, true}, {gpu_with_option, true}, {newer, false}, {gpu, false}, {aux, false}};
  for (const auto& [config, supported] : cases) {
    // Starts at null so that the check below can tell that a refused creation handed out nothing.
    kvo_facial_landmark_detection* fld = nullptr;
    EXPECT_EQ(kvo_facial_landmark_detection_create(&config, &fld, 78),
              supported ? kvo_success : kvo_err_not_supported);
    // The temporary Handle also takes ownership, so a created detector is released at the end of
    // this statement.
    EXPECT_EQ(Handle(fld) != nullptr, supported);
  }
}

}  // namespace
}  // namespace kvo
