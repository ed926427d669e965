// Pixel formats, and how their images lie in memory.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

enum class Format : uint32_t {
  kNone = 0,
  kRgba = 28,
  kR32Float = 41,
  kA8 = 65,
  kBgra = 87,
  kNv12 = 103,  // luma rows, then half as many rows of (U, V) pairs at the same pitch
};

// Bytes per pixel of a row (of luma, in NV12); 0 for an unknown format.
int BytesPerPixel(Format format);

// Rows follow each other without gaps. Chroma of odd sizes rounds up, so an NV12 pitch is always even.
struct ImageLayout {
  int pitch = 0;
  uint32_t size = 0;
};

// Nothing for an unknown format, an empty image or one of 2 GB or more.
std::optional<ImageLayout> LayoutOf(int width, int height, Format format);

}  // namespace platform
