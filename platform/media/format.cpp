#include "platform/media/format.h"

namespace platform {

int BytesPerPixel(Format format) {
  switch (format) {
    case Format::kRgba:
    case Format::kR32Float:
    case Format::kBgra:
      return 4;
    case Format::kA8:
    case Format::kNv12:
      return 1;
    default:
      return 0;
  }
}

std::optional<ImageLayout> LayoutOf(int width, int height, Format format) {
  int64_t pitch = int64_t{width} * BytesPerPixel(format);
  int64_t rows = height;
  if (pitch <= 0 || rows <= 0) return {};
  if (format == Format::kNv12) {
    pitch += pitch % 2;
    rows += (rows + 1) / 2;
  }
  if (pitch > INT32_MAX / rows) return {};
  return ImageLayout{static_cast<int>(pitch), static_cast<uint32_t>(pitch * rows)};
}

}  // namespace platform
