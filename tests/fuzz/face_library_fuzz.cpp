// The face library's C interface with images, parameters, rectangles and angles as a careless caller might
// give them, on a video of a few frames or on still images.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "face_library/kvo_face_detection.h"
#include "face_library/kvo_facial_landmark_detection.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// Aborts so that the fuzzer records the input; an assert would vanish from builds with NDEBUG.
void Check(bool condition) {
  if (!condition) std::abort();
}

// The bytes of an image whose first plane has rows of `stride` bytes; the chroma of the 4:2:0 formats
// follows.
size_t ImageBytes(int32_t format, int64_t stride, int64_t height) {
  // Chroma has half the rows, rounded up: a height of 5 gives 5 + 3 = 8 rows.
  const int64_t rows = format == kvo_format_nv12 || format == kvo_format_nv21 || format == kvo_format_yuv420p
                           ? height + (height + 1) / 2
                           : height;
  // The 64-bit product cannot overflow for the clamped heights passed in. Negative strides give 0
  // bytes, and 4 MiB is the ceiling, so a huge claimed size does not exhaust memory.
  return static_cast<size_t>(std::clamp<int64_t>(stride * rows, 0, 1 << 22));
}

// Of the first plane.
int32_t BytesPerPixel(int32_t format) {
  switch (format) {
    case kvo_format_rgba:
      return 4;
    case kvo_format_yuyv:
      return 2;
    case kvo_format_rgb24:
    case kvo_format_bgr24:
      return 3;
    // Planar formats have one byte per pixel in their first plane; unknown format numbers are
    // treated alike.
    default:
      return 1;
  }
}

// Made once and shared by all inputs. A landmark handle that stays null is skipped later, whereas
// a missing detector stops the run.
struct Handles {
  kvo_face_detection* detector = nullptr;
  kvo_facial_landmark_detection* landmarks[4] = {};

  Handles() {
    kvo_face_detection_create(nullptr, &detector);
    const int32_t points[] = {27, 50, 78, 33};
    for (int i = 0; i < 4; ++i) kvo_facial_landmark_detection_create(nullptr, &landmarks[i], points[i]);
  }
};

void CheckFaces(const kvo_face_detection_result* faces, int32_t count, int32_t most) {
  // A negative count passes and leaves the loop with nothing to inspect.
  Check(count <= most);
  for (int32_t i = 0; i < count; ++i) {
    const kvo_rect& rect = faces[i].rect;
    Check(rect.right >= rect.left && rect.bottom >= rect.top);
    Check(faces[i].confidence <= 100);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Handles handles;
  Check(handles.detector != nullptr);
  fuzz::Input input(data, size);

  kvo_face_detection_parameters parameters{};
  kvo_face_detection_default_parameters(static_cast<int32_t>(input.Below(4)), &parameters);
  if (input.Flag()) {
    parameters.max_num_faces = input.Int();
    parameters.min_face_ratio = input.Float();
    parameters.rip_range = static_cast<uint16_t>(input.Int());
    parameters.rop_range = static_cast<uint16_t>(input.Int());
    parameters.num_rollover_frames = input.Int();
  }
  // The detector outlives each input, so faces tracked in the previous one must go, or a failure
  // would depend on the inputs before it.
  kvo_face_detection_reset(handles.detector);
  kvo_face_detection_set_parameters(handles.detector, &parameters);
  kvo_face_detection_parameters held{};
  Check(kvo_face_detection_get_parameters(handles.detector, &held) == kvo_success);
  // The result of setting is ignored, as bad parameters may be refused. Whatever is held
  // afterwards must be in range, and a NaN ratio fails these comparisons too.
  Check(held.max_num_faces > 0 && held.min_face_ratio > 0 && held.min_face_ratio < 1);

  // The image: a size, a format and a layout, mostly sound, sometimes not.
  kvo_image image{};
  image.width = input.Flag() ? input.Int() : static_cast<int32_t>(1 + input.Below(200));
  image.height = input.Flag() ? input.Int() : static_cast<int32_t>(1 + input.Below(160));
  image.format = input.Below(8) == 0 ? input.Int() : static_cast<int32_t>(input.Below(8));
  image.rotation = input.Below(4) == 0 ? input.Int() : static_cast<int32_t>(90 * input.Below(4));
  const int64_t packed = int64_t{BytesPerPixel(image.format)} * std::clamp(image.width, 0, 1 << 16);
  // Usually the packed row plus 0, 16 or 32 bytes: 50 pixels of rgb24 give 150, 166 or 182.
  image.stride = input.Below(4) == 0 ? input.Int() : static_cast<int32_t>(packed + input.Below(3) * 16);
  const size_t bytes =
      ImageBytes(image.format, std::max<int64_t>(image.stride, packed), std::clamp(image.height, 0, 1 << 16));
  // At least one byte, so that data() points at real storage even for an empty image.
  std::vector<uint8_t> pixels(std::max<size_t>(bytes, 1));
  // The claimed size may be too small or negative but never exceeds the buffer, since the library
  // could not detect such a lie.
  image.size = input.Below(8) == 0 ? std::min<int32_t>(input.Int(), static_cast<int32_t>(pixels.size()))
                                   : static_cast<int32_t>(pixels.size());
  image.data = pixels.data();

  const bool still = input.Flag();
  const int frames = 1 + static_cast<int>(input.Below(3));
  const int32_t most = std::max(1, std::min(held.max_num_faces, 32));
  const int32_t asked = input.Below(4) == 0 ? input.Int() : most;
  const uint8_t seed = input.Byte();
  // The rest of the input is the picture, repeated.
  const size_t picture = input.remaining();
  // Without picture bytes a ramp from the seed fills the buffer, in steps of 7 that wrap at 256.
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = picture ? input.rest()[i % picture] : static_cast<uint8_t>(seed + i * 7);

  kvo_face_detection_result faces[32];
  for (int frame = 0; frame < frames; ++frame) {
    const int32_t count = still ? kvo_face_detection_run_in_image(handles.detector, &image, faces, asked)
                                : kvo_face_detection_run_in_preview(handles.detector, &image, faces, asked);
    // A negative request allows no faces at all.
    CheckFaces(faces, count, std::max(asked, 0));
    // Shifts by one byte in place, so image.data stays valid.
    if (picture) std::rotate(pixels.begin(), pixels.begin() + 1, pixels.end());  // a moving picture
  }

  // Landmarks in a rectangle of the caller's choosing, found or not.
  fuzz::Input tail(data, std::min<size_t>(size, 24));
  // Braces evaluate from left to right, so the same bytes always give the same rectangle.
  const kvo_rect region = {tail.Int(), tail.Int(), tail.Int(), tail.Int()};
  const int32_t angle = tail.Int();
  for (kvo_facial_landmark_detection* landmarks : handles.landmarks) {
    if (!landmarks) continue;
    kvo_facial_landmark_detection_result result;
    const kvo_rect face = tail.Flag() ? region : kvo_rect{0, 0, image.width, image.height};
    // Refusing an odd rectangle or angle is fine; only a success promises finite x, y pairs.
    if (kvo_facial_landmark_detection_run(landmarks, &image, face, angle, &result) == kvo_success) {
      for (int p = 0; p < 2 * landmarks->num_points; ++p) Check(std::isfinite(result.points[p]));
    }
  }
  return 0;
}
