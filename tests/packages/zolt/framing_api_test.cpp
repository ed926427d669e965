// Face framing through the C API, on frames of a real face: the output centres it, in both modes.
#include <gmock/gmock.h>

#include <cstdlib>

#include "tests/fixtures/portrait.h"
#include "zolt/zolt.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// The face record 0 after some frames of a face left of centre: the face as the output shows it.
ZoltFaceResult Framed(const char* zoom, std::vector<uint8_t>* output, float size = 110, int frames = 60) {
  setenv("FaceFramerCropSizeRatio", zoom, 1);
  MediaDevice* device = media_create_device();
  ZoltContext* context = zolt_create_context(kWidth, kHeight, device, 1);
  EXPECT_NE(context, nullptr);
  zolt_toggle_face_centering(context, 1);
  context->waitMs = 600000;  // the first frame waits for framing to be built, however long that takes
  GkSurface2D* surface = media_create_surface(context->deviceHandle, kWidth, kHeight);
  const std::vector<uint8_t> picture =
      fixtures::PortraitFrame(kWidth, kHeight, {{.center = {200, 230}, .size = size}});
  std::vector<ZoltFaceResult> results(ZOLT_MAX_FACES);
  for (int i = 0; i < frames; ++i) {
    media_write_surface(surface, picture.data(), picture.size());
    EXPECT_EQ(zolt_process_frame2(&context, surface, surface), 0);
    context->waitMs = 5000;
  }
  zolt_get_face_result(context, results.data());
  output->resize(picture.size());
  media_read_surface(surface, output->data(), output->size());
  EXPECT_NE(*output, picture);  // framing wrote the frame
  media_destroy_surface(context->deviceHandle, surface);
  zolt_destroy_context(context);
  media_release(device);
  unsetenv("FaceFramerCropSizeRatio");
  return results[0];
}

TEST(FramingApi, CropModeCentresTheFace) {
  std::vector<uint8_t> output;
  const ZoltFaceResult face = Framed("1.5", &output);
  EXPECT_EQ(face.valid, 1);
  // Scaled by 1.5 and moved right from x = 200 to the middle.
  EXPECT_GT(face.width, 120);                            // the detector gives it about 93 wide
  EXPECT_NEAR(face.x + face.width / 2, kWidth / 2, 30);  // unframed it is 74 left of it
}

TEST(FramingApi, RegionModeShowsTheRegionAroundTheFace) {
  std::vector<uint8_t> output;
  const ZoltFaceResult face = Framed("0", &output);
  // The display region is centred on the face and scaled up to the frame.
  EXPECT_GT(face.width, 120);
  EXPECT_NEAR(face.x + face.width / 2, kWidth / 2, 30);
  // The whole width of the output is picture, none of it black or left as it was.
  int dark = 0;
  for (int x = 0; x < kWidth; ++x) dark += output[size_t(kHeight / 2) * kWidth + x] < 16;
  EXPECT_LT(dark, kWidth / 20);
}

// With super resolution the network's face is pasted under its soft edge: it changes the face and nothing far
// from it, against the same road with a feathering that pastes nothing.
TEST(FramingApi, RegionModeWithSuperResolutionPastesTheNetworksFace) {
  setenv("FaceFramerSR", "1", 1);
  std::vector<uint8_t> pasted, unpasted;
  const ZoltFaceResult face = Framed("0", &pasted, 70, 6);
  setenv("SrFeathering", "1", 1);
  Framed("0", &unpasted, 70, 6);
  unsetenv("SrFeathering");
  unsetenv("FaceFramerSR");
  ASSERT_EQ(face.valid, 1);
  EXPECT_NEAR(face.x + face.width / 2, kWidth / 2, 30);
  int changed = 0;
  for (int y = face.y + face.height / 4; y < face.y + face.height * 3 / 4; ++y)
    for (int x = face.x + face.width / 4; x < face.x + face.width * 3 / 4; ++x)
      changed += pasted[size_t(y) * kWidth + x] != unpasted[size_t(y) * kWidth + x];
  EXPECT_GT(changed, face.width * face.height / 8);
  for (int y : {0, kHeight - 1})
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(pasted[size_t(y) * kWidth + x], unpasted[size_t(y) * kWidth + x]);
}

}  // namespace
