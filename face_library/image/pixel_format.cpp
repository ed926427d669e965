// How each pixel format lies in memory.
#include "face_library/image/pixel_format.h"

#include "face_library/image/image_check.h"

namespace kvo {
namespace {

// Maps a format value to its memory layout, derives plane pointers from it and checks them against
// the buffer. The value is the index into this table, so the entries must keep the order of the
// format constants. PlanesFitBuffer should come before Planes on a caller's image, since Planes
// does not test the format.
constexpr std::array<PixelFormat, 8> kFormats = {{
    {12, 1, Chroma::kPairs},   // nv12
    {12, 1, Chroma::kPlanes},  // yuv420p
    {8, 1, Chroma::kNone},     // gray
    {32, 4, Chroma::kNone},    // rgba
    {16, 2, Chroma::kNone},    // yuyv
    {12, 1, Chroma::kPairs},   // nv21
    {24, 3, Chroma::kNone},    // rgb24
    {24, 3, Chroma::kNone},    // bgr24
}};

// An unknown format counts as one byte per pixel, so RowsFitBuffer works without a format check.
int64_t RowBytes(const kvo_image& image) {
  const PixelFormat* format = FindPixelFormat(image.format);
  return int64_t{image.width} * (format ? format->pixel_bytes : 1);
}

int64_t Stride(const kvo_image& image) { return image.stride != 0 ? image.stride : RowBytes(image); }

}  // namespace

const PixelFormat* FindPixelFormat(int format) {
  // The cast turns negative values into huge ones, so one comparison rejects both ends.
  return static_cast<size_t>(format) < kFormats.size() ? &kFormats[format] : nullptr;
}

std::array<Plane, 3> Planes(const kvo_image& image) {
  const PixelFormat& format = *FindPixelFormat(image.format);
  const int stride = static_cast<int>(Stride(image)), width = image.width / 2, height = image.height / 2;
  const Plane first = {image.data, image.width, image.height, stride, format.pixel_bytes};
  if (format.chroma == Chroma::kNone) return {first};
  const ptrdiff_t luma_bytes = ptrdiff_t{stride} * image.height;
  uint8_t* const chroma = image.data + luma_bytes;
  if (format.chroma == Chroma::kPairs) return {first, {chroma, width, height, stride, 2}};
  // For 640 x 480 with stride 640, chroma starts at 307200 and its second plane 76800 bytes later,
  // each with stride 320.
  return {first, {chroma, width, height, stride / 2}, {chroma + luma_bytes / 4, width, height, stride / 2}};
}

bool RowsFitBuffer(const kvo_image& image) {
  // The last row needs only its pixels, not the full stride.
  return RowBytes(image) <= image.size && Stride(image) >= RowBytes(image) &&
         Stride(image) * (image.height - int64_t{1}) + RowBytes(image) <= image.size;
}

bool PlanesFitBuffer(const kvo_image& image) {
  if (!image.data || image.width < 1 || image.height < 1 || !FindPixelFormat(image.format)) return false;
  if (!RowsFitBuffer(image)) return false;
  for (const Plane& plane : Planes(image)) {
    // Measures one past the plane's last pixel; absent planes have height 0 and are skipped.
    if (plane.height > 0 && plane.At(plane.width, plane.height - 1) - image.data > image.size) return false;
  }
  return true;
}

}  // namespace kvo
