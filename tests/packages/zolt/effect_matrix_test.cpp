// Every effect at once on frames of awkward sizes and contents: black, white and noise, faces cut by each
// edge and corner, a face larger than the frame and more faces than the tracker keeps. The sanitizers watch
// the memory and the threads; each result must be a number in its range.
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "tests/fixtures/portrait.h"
#include "zolt/zolt.h"

namespace {

enum class Backdrop { kBlack, kWhite, kNoise };

struct Scene {
  const char* name;
  // The faces, in fractions of the frame's width and height, and sizes in fractions of its height.
  std::vector<fixtures::Portrait> (*faces)(int width, int height);
};

std::vector<fixtures::Portrait> EdgesAndCorners(int width, int height) {
  const float size = 0.3f * static_cast<float>(height);
  std::vector<fixtures::Portrait> faces;
  for (const float y : {0.0f, 0.5f, 1.0f})
    for (const float x : {0.0f, 0.5f, 1.0f})
      if (x != 0.5f || y != 0.5f)
        faces.push_back(
            {.center = {x * static_cast<float>(width), y * static_cast<float>(height)}, .size = size});
  return faces;
}

std::vector<fixtures::Portrait> FillingTheFrame(int width, int height) {
  return {{.center = {0.5f * static_cast<float>(width), 0.45f * static_cast<float>(height)},
           .size = 1.1f * static_cast<float>(std::min(width, height))}};
}

// Twelve faces in a grid, four to a row.
std::vector<fixtures::Portrait> Twelve(int width, int height) {
  std::vector<fixtures::Portrait> faces;
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 4; ++column)
      faces.push_back({.center = {(column + 0.5f) * static_cast<float>(width) / 4,
                                  (row + 0.5f) * static_cast<float>(height) / 3},
                       .size = 0.6f * std::min(static_cast<float>(width) / 4, static_cast<float>(height) / 3),
                       .degrees = static_cast<float>((row * 4 + column) % 3 - 1) * 10});
  return faces;
}

std::vector<fixtures::Portrait> Nobody(int, int) { return {}; }

const Scene kScenes[] = {{"edges and corners", EdgesAndCorners},
                         {"filling the frame", FillingTheFrame},
                         {"twelve faces", Twelve},
                         {"nobody", Nobody}};

size_t FrameBytes(int width, int height, int* pitch = nullptr) {
  size_t bytes = 0;
  media_surface_layout(width, height, pitch, &bytes);
  return bytes;
}

// An NV12 frame of the runtime's layout with the faces over the backdrop.
std::vector<uint8_t> Picture(int width, int height, Backdrop backdrop, const Scene& scene) {
  std::mt19937 random(7);
  const auto fill = [&](uint8_t plain) {
    return backdrop == Backdrop::kNoise ? static_cast<uint8_t>(random()) : plain;
  };
  std::vector<uint8_t> luma(size_t(width) * height);
  for (uint8_t& y : luma) y = fill(backdrop == Backdrop::kWhite ? 235 : 16);
  for (const fixtures::Portrait& face : scene.faces(width, height)) face.Draw(luma.data(), width, height);
  int pitch = 0;
  std::vector<uint8_t> frame(FrameBytes(width, height, &pitch));
  for (int row = 0; row < height; ++row)
    std::memcpy(&frame[size_t(row) * pitch], &luma[size_t(row) * width], width);
  for (size_t i = size_t(pitch) * height; i < frame.size(); ++i) frame[i] = fill(128);
  return frame;
}

// Every result of the latest frame is a number within its range, every face record a rectangle within the
// frame; the number of faces found.
int CheckResults(ZoltContext* context, int width, int height) {
  float x = NAN, y = NAN;
  EXPECT_EQ(zolt_get_eye_gaze(context, &x, &y), 0);
  EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << x << ", " << y;
  const float weight = zolt_get_weights(context);
  EXPECT_TRUE(weight >= 0 && weight <= 1) << weight;
  const int faces = zolt_get_face_number(context);
  EXPECT_TRUE(faces >= 0 && faces <= ZOLT_MAX_FACES) << faces;
  std::vector<ZoltFaceResult> results(ZOLT_MAX_FACES);
  zolt_get_face_result(context, results.data());
  // With face framing on, record 0 may be the crop window, and the faces' records are then left out.
  for (const ZoltFaceResult& face : results) {
    if (face.valid != 1) continue;
    // Framing's record too: the face where the output shows it, within the frame.
    EXPECT_TRUE(face.width > 0 && face.height > 0 && face.x >= 0 && face.y >= 0 &&
                face.x + face.width <= width && face.y + face.height <= height)
        << &face - results.data() << ": " << face.x << "," << face.y << " " << face.width << "x"
        << face.height;
    for (const auto& point : face.landmarks)
      EXPECT_TRUE(std::isfinite(point[0]) && std::isfinite(point[1])) << point[0] << ", " << point[1];
  }
  return faces;
}

struct Size {
  int width, height;
  int frames;  // per scene and backdrop
  // Whether the search finds some of the faces. It sees the frame after background replacement, which on the
  // tall frames covers the portraits, all but the one that fills the frame and is wider than it.
  bool found = true;
};

// Under the thread sanitizer a frame takes a hundred times as long: one frame of each picture still has every
// effect meet every picture, with the threads that build them and those that share the kernels' work.
#ifdef __SANITIZE_THREAD__
constexpr bool kThreadChecked = true;
#else
constexpr bool kThreadChecked = false;
#endif

class EffectMatrix : public testing::TestWithParam<Size> {};

TEST_P(EffectMatrix, EveryEffectOnAwkwardFrames) {
  const auto [width, height, frames_per_picture, findable] = GetParam();
  const int frames = kThreadChecked ? 1 : frames_per_picture;
  // Those of a million pixels and more would take most of an hour there; the address sanitizer sees them.
  if (kThreadChecked && width * height >= 1 << 20) GTEST_SKIP();
  // Background replacement with an image of another size than the frame.
  const std::string background = testing::TempDir() + "effect_matrix_400x300_" + std::to_string(getpid()) +
                                 "_" + std::to_string(width) + ".nv12";
  std::ofstream(background, std::ios::binary) << std::string(400 * 300 * 3 / 2, '\x60');
  setenv("Watermark", "1", 1);
  MediaDevice* device = media_create_device();
  ZoltContext* context = zolt_create_context(width, height, device, 1);
  unsetenv("Watermark");
  ASSERT_NE(context, nullptr);
  for (auto toggle : {zolt_toggle_background_concealment, zolt_toggle_background_replacement, zolt_toggle_ecc,
                      zolt_toggle_face_beautify, zolt_toggle_face_centering, zolt_toggle_face_detection,
                      zolt_toggle_face_framer_sr, zolt_toggle_face_framer_blur, zolt_toggle_privacy_mode})
    EXPECT_EQ(toggle(context, 1), 0);
  EXPECT_EQ(zolt_set_background_url(context, background.c_str()), 0);
  context->waitMs = 600000;  // the first frame waits for every effect to be built, however long that takes
  GkSurface2D* surface = media_create_surface(context->deviceHandle, width, height);
  ASSERT_NE(surface, nullptr);

  int found = 0;
  for (const Scene& scene : kScenes) {
    for (const Backdrop backdrop : {Backdrop::kBlack, Backdrop::kWhite, Backdrop::kNoise}) {
      const std::vector<uint8_t> picture = Picture(width, height, backdrop, scene);
      std::vector<uint8_t> output(picture.size());
      for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE(std::string(scene.name) + " on backdrop " + std::to_string(int(backdrop)) + ", frame " +
                     std::to_string(i));
        ASSERT_EQ(media_write_surface(surface, picture.data(), picture.size()), 0);
        ASSERT_EQ(zolt_process_frame2(&context, surface, surface), 0);
        context->waitMs = 5000;
        const int faces = CheckResults(context, width, height);
        if (scene.faces != Nobody) found = std::max(found, faces);
        ASSERT_EQ(media_read_surface(surface, output.data(), output.size()), 0);
      }
      if (testing::Test::HasFailure()) break;
    }
  }
  // The effects saw faces, not only empty frames, once the search had frames enough to find them.
  if (frames >= 2 && findable) {
    EXPECT_GE(found, 1);
  }

  media_destroy_surface(context->deviceHandle, surface);
  zolt_destroy_context(context);
  media_release(device);
  std::remove(background.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sizes, EffectMatrix,
                         testing::Values(Size{320, 240, 8}, Size{321, 243, 6}, Size{641, 359, 4},
                                         Size{360, 640, 6, false}, Size{1080, 1920, 4, false},
                                         Size{3840, 2160, 2}),
                         [](const testing::TestParamInfo<Size>& size) {
                           return std::to_string(size.param.width) + "x" + std::to_string(size.param.height);
                         });

}  // namespace
