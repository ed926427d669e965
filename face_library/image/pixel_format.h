// How each pixel format lies in memory.
#pragma once

#include <array>
#include <cstddef>

#include "face_library/common/kvo_types.h"

namespace kvo {

enum class Chroma { kNone, kPairs, kPlanes };  // what follows the first plane, at half its size both ways

struct PixelFormat {
  int bits_per_pixel;
  int pixel_bytes;  // in the first plane
  Chroma chroma;
};

// Null for a value that is no format.
const PixelFormat* FindPixelFormat(int format);

struct Plane {
  uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int pixel_bytes = 1;

  uint8_t* At(int x, int y) const { return data + ptrdiff_t{y} * stride + ptrdiff_t{x} * pixel_bytes; }
};

// The planes of an image of a known format; those it lacks are empty.
std::array<Plane, 3> Planes(const kvo_image& image);

// Whether the image has data and all its planes lie inside it.
bool PlanesFitBuffer(const kvo_image& image);

// Whether the first plane is 8-bit luma that the detectors read in place.
constexpr bool StartsWithGrayPlane(int format) {
  return format == kvo_format_nv12 || format == kvo_format_gray || format == kvo_format_nv21;
}

}  // namespace kvo
