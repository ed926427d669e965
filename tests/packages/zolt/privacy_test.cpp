// Privacy mode and the face results through the C API, on frames of real faces.
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>

#include "tests/fixtures/portrait.h"
#include "zolt/zolt.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

struct Frame {
  int faces;
  int privacy;
  std::vector<ZoltFaceResult> results;
};

// With the face back end that "FldImpl" names; returns the frames.
std::vector<Frame> RunPeople(const char* back_end) {
  setenv("FldImpl", back_end, 1);
  MediaDevice* device = media_create_device();
  ZoltContext* context = zolt_create_context(kWidth, kHeight, device, 1);
  unsetenv("FldImpl");
  if (!context) {
    ADD_FAILURE() << "no context";
    return {};
  }
  zolt_toggle_privacy_mode(context, 1);
  zolt_toggle_ecc(context, 1);  // which alone would look at the eyes of one face
  // The first frame waits for eye contact correction to be built, however long a loaded machine takes: a
  // frame that passed unprocessed would hold no faces.
  context->waitMs = 600000;
  GkSurface2D* surface = media_create_surface(context->deviceHandle, kWidth, kHeight);
  const fixtures::Portrait left{.center = {170, 220}, .size = 110}, right{.center = {470, 230}, .size = 100};
  const auto run = [&](const std::vector<fixtures::Portrait>& people) {
    const std::vector<uint8_t> picture = fixtures::PortraitFrame(kWidth, kHeight, people);
    media_write_surface(surface, picture.data(), picture.size());
    EXPECT_EQ(zolt_process_frame2(&context, surface, surface), 0);
    context->waitMs = 5000;
    Frame frame{zolt_get_face_number(context), zolt_get_privacy_mode_status(context),
                std::vector<ZoltFaceResult>(ZOLT_MAX_FACES)};
    zolt_get_face_result(context, frame.results.data());
    return frame;
  };

  std::vector<Frame> frames;
  for (int i = 0; i < 20; ++i) frames.push_back(run({left}));
  for (int i = 0; i < 40; ++i) frames.push_back(run({left, right}));
  for (int i = 0; i < 20; ++i) frames.push_back(run({left}));
  media_destroy_surface(context->deviceHandle, surface);
  zolt_destroy_context(context);
  media_release(device);
  return frames;
}

void ExpectOneRiseAndValidFaces(const std::vector<Frame>& frames) {
  ASSERT_EQ(frames.size(), 80u);
  int rises = 0, previous = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& frame = frames[i];
    EXPECT_EQ(frame.privacy, frame.faces > previous && frame.faces != 1 ? 1 : 0) << "frame " << i;
    rises += frame.privacy;
    previous = frame.faces;
    for (int f = 0; f < frame.faces; ++f) {
      const ZoltFaceResult& face = frame.results[f];
      EXPECT_EQ(face.valid, 1);
      EXPECT_GT(face.width, 40);
      EXPECT_TRUE(face.x >= 0 && face.y >= 0 && face.x + face.width <= kWidth &&
                  face.y + face.height <= kHeight);
    }
  }
  EXPECT_EQ(frames[19].faces, 1);
  EXPECT_EQ(frames[59].faces, 2);
  EXPECT_EQ(frames.back().faces, 1);
  EXPECT_GE(rises, 1);
}

TEST(Privacy, RisesInTheFrameOfASecondPerson) { ExpectOneRiseAndValidFaces(RunPeople("kvo")); }

// The tracker's power saving runs the back end on some frames only; the search of the back end itself runs at
// least every other time.
TEST(Privacy, RisesWithTheKernelBackEndSoonAfterTheSecondPersonArrives) {
  const std::vector<Frame> frames = RunPeople("qem");
  ExpectOneRiseAndValidFaces(frames);
  ASSERT_EQ(frames.size(), 80u);
  size_t found = 20;
  while (found < 40 && frames[found].faces < 2) ++found;
  EXPECT_LE(found, 25u);
  EXPECT_EQ(frames[found].privacy, 1);
}

}  // namespace
