// What the fuzz targets of the C API share: pictures to process and the checks of every result.
#pragma once

#include <cmath>
#include <cstdlib>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "zolt/zolt.h"

namespace fuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

inline size_t FrameBytes(int width, int height) {
  size_t bytes = 0;
  media_surface_layout(width, height, nullptr, &bytes);
  return bytes;
}

// An NV12 picture: black, white, the extremes outside the limited range, noise, or a pattern that moves with
// `number`.
inline void Paint(std::vector<uint8_t>& frame, int width, int height, uint8_t kind, uint8_t seed,
                  int number) {
  const size_t luma = size_t(width) * height;
  uint32_t noise = 0x9E3779B9u ^ seed;
  for (size_t i = 0; i < frame.size(); ++i) {
    const bool chroma = i >= luma;
    switch (kind % 5) {
      case 0:
        frame[i] = chroma ? 128 : 16;
        break;
      case 1:
        frame[i] = chroma ? 128 : 235;
        break;
      case 2:
        frame[i] = (i / 7) % 2 ? 255 : 0;
        break;
      case 3:
        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
        frame[i] = static_cast<uint8_t>(noise);
        break;
      default:
        frame[i] = static_cast<uint8_t>(chroma ? 128 + (i % 31) : (i % width + i / width + 3 * number) * 2);
    }
  }
}

// Every result of the latest frame is a number in its range, and the reserved bytes stay untouched.
inline void CheckResults(ZoltContext* c) {
  float x = NAN, y = NAN;
  Check(zolt_get_eye_gaze(c, &x, &y) == 0);
  Check(std::isfinite(x) && std::isfinite(y));
  const float weight = zolt_get_weights(c);
  Check(weight >= 0 && weight <= 1);
  const int faces = zolt_get_face_number(c);
  Check(faces >= 0 && faces <= ZOLT_MAX_FACES);
  const int privacy = zolt_get_privacy_mode_status(c);
  Check(privacy == 0 || privacy == 1);
  ZoltFaceResult results[ZOLT_MAX_FACES];
  std::fill_n(reinterpret_cast<uint8_t*>(results), sizeof results, 0xA5);
  Check(zolt_get_face_result(c, results) == 0);
  for (const ZoltFaceResult& face : results) {
    Check(face.reserved[0] == 0xA5 && face.reserved[1] == 0xA5 && face.reserved[2] == 0xA5);
    if (face.valid != 1) continue;
    for (const auto& point : face.landmarks) Check(std::isfinite(point[0]) && std::isfinite(point[1]));
  }
}

}  // namespace fuzz
