// Image records: creation, copies, gray conversion, quarter turns, mirroring and the two-point warp.
#include "face_library/image/kvo_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "face_library/common/rect.h"
#include "face_library/common/report.h"
#include "face_library/image/pixel_format.h"

namespace {

using kvo::Plane;

// Creates, copies and transforms image records whose pixels sit in one malloc'd buffer. Copies,
// turns, mirroring and cropping loop over kvo::Planes, so half-size chroma is handled in its own
// coordinates, while gray conversion and the warp use the first plane alone. Source buffers pass
// PlanesFitBuffer before their pixels are read, which also proves the format known, as Planes
// requires. A record must start zeroed or created: kvo_image_create refuses one that has data, and
// kvo_image_destroy brings it back to the empty state.
int RowBytes(int format, int width) {
  const kvo::PixelFormat* f = kvo::FindPixelFormat(format);
  return f ? width * f->pixel_bytes : 0;
}

// The format must be known, since the lookup is not tested here. Chroma at half size both ways
// adds half the luma: stride 640 and height 480 take 307200 bytes as gray and 460800 as NV12.
int64_t BufferSize(int format, int64_t stride, int64_t height) {
  const kvo::PixelFormat* f = kvo::FindPixelFormat(format);
  return f->chroma == kvo::Chroma::kNone ? stride * height : stride * height * 3 / 2;
}

bool Usable(const kvo_image* image) { return image && image->data && kvo::PlanesFitBuffer(*image); }

// Strides and buffer sizes may differ, because the copy goes row by row.
int validate_image_copy(const kvo_image* src, const kvo_image* dst) {
  if (!Usable(src) || !Usable(dst)) return kvo_err_invalid_argument;
  if (src->width != dst->width || src->height != dst->height || src->format != dst->format) {
    return kvo_err_invalid_argument;
  }
  return kvo_success;
}

// Only pixel bytes are copied; the padding at the end of the target's rows keeps its content.
void CopyPlane(const Plane& from, const Plane& to) {
  const size_t bytes = size_t(from.width) * from.pixel_bytes;
  for (int y = 0; y < from.height; ++y) std::memcpy(to.At(0, y), from.At(0, y), bytes);
}

// Moves whole pixels of each plane: `place` gives the target of (x, y) in a plane of w x h.
template <typename Place>
void MovePixels(const kvo_image& src, const kvo_image& dst, Place place) {
  const auto from = kvo::Planes(src), to = kvo::Planes(dst);
  for (size_t p = 0; p < from.size(); ++p) {
    const Plane& a = from[p];
    if (!a.data) continue;
    // For RGBA only the three colour bytes move; the target's fourth byte stays as it was.
    const int bytes = std::min(a.pixel_bytes, src.format == kvo_format_rgba ? 3 : a.pixel_bytes);
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        const auto [tx, ty] = place(x, y, a.width, a.height);
        std::memcpy(to[p].At(tx, ty), a.At(x, y), bytes);
      }
    }
  }
}

bool Rotatable(int format) {
  return format == kvo_format_gray || format == kvo_format_rgba || format == kvo_format_nv12 ||
         format == kvo_format_nv21;
}

// The target must hold the turned image: its own buffer, checked against the size it will be given.
int PrepareTurn(const kvo_image* src, kvo_image* dst, bool quarter) {
  if (!Usable(src) || !dst || !dst->data) return kvo_err_invalid_argument;
  if (!Rotatable(src->format)) return kvo_err_not_supported;
  if (dst->format != src->format) return kvo_err_invalid_argument;
  // A half turn keeps the shape, so dst must already have it, with a stride of its own. A quarter
  // turn ignores dst's old shape and needs only a large enough buffer.
  if (!quarter) {
    if (dst->width != src->width || dst->height != src->height || !kvo::PlanesFitBuffer(*dst)) {
      return kvo_err_invalid_argument;
    }
    return kvo_success;
  }
  // The new shape is tried on a copy, so a buffer that is too small leaves dst unchanged. Rows
  // become packed: 640 x 480 RGBA turns into 480 x 640 with stride 1920.
  kvo_image turned = *dst;
  turned.width = src->height;
  turned.height = src->width;
  turned.stride = src->height * kvo::FindPixelFormat(src->format)->pixel_bytes;
  if (!kvo::PlanesFitBuffer(turned)) return kvo_err_invalid_argument;
  dst->width = turned.width, dst->height = turned.height, dst->stride = turned.stride;
  return kvo_success;
}

}  // namespace

int32_t kvo_image_create(kvo_image* image, int32_t width, int32_t height, int32_t stride, int32_t format,
                         int32_t rotation) {
  // Existing data is refused rather than overwritten, which would leak it.
  KVO_FAIL_UNLESS(image && !image->data, kvo_err_invalid_argument, "");
  const kvo::PixelFormat* const pixel = kvo::FindPixelFormat(format);
  // Formats with interleaved chroma get even dimensions, as one pair serves 2 x 2 pixels. Stride
  // and size still follow the requested numbers: an NV12 width of 641 is stored as 640, with a
  // default stride of 656.
  const bool paired = pixel && pixel->chroma == kvo::Chroma::kPairs;
  image->width = paired ? width & ~1 : width;
  image->height = paired ? height & ~1 : height;
  image->format = format;
  KVO_FAIL_UNLESS(pixel != nullptr, kvo_err_invalid_argument, "");
  KVO_FAIL_UNLESS(width > 0 && height > 0, kvo_err_invalid_argument, "");
  const int row = RowBytes(format, width);  // of the requested width
  // A stride too short for a row's bytes becomes the row's length.
  image->stride = stride > 0 ? (stride >= row ? stride : row) : (row + 15) / 16 * 16;
  // Computed in 64 bits so that the range test below sees the true size before it is narrowed to
  // 32 bits.
  const int64_t size = BufferSize(format, image->stride, height);
  KVO_FAIL_UNLESS(size > 0 && size <= INT32_MAX, kvo_err_invalid_argument, "");
  image->size = static_cast<int32_t>(size);
  KVO_CHECK_ALLOC(image->data = (uint8_t*)malloc(image->size));
  image->rotation = rotation;
  return kvo_success;
}

int32_t kvo_image_recreate(kvo_image* image, int32_t width, int32_t height, int32_t stride, int32_t format) {
  KVO_CHECK_ARG(image != nullptr);
  // A kept buffer also keeps its pixels and its rotation, whereas a new one starts with rotation
  // 0. A stride of 0 or less accepts whatever stride is there.
  if (image->data && image->width == width && image->height == height && image->format == format &&
      (stride <= 0 || stride == image->stride)) {
    return kvo_success;
  }
  const int32_t rotation = 0;
  kvo_image_destroy(image);
  KVO_CHECK(kvo_image_create(image, width, height, stride, format, rotation));
  return kvo_success;
}

void kvo_image_destroy(kvo_image* image) {
  if (!image) return;
  // Clearing the record after the free makes a second call harmless and lets kvo_image_create
  // accept the record again.
  free(image->data);
  *image = {};
}

int32_t kvo_image_copy(const kvo_image* src, kvo_image* dst) {
  KVO_CHECK(validate_image_copy(src, dst));
  const auto from = kvo::Planes(*src), to = kvo::Planes(*dst);
  for (size_t p = 0; p < from.size(); ++p) {
    if (from[p].data) CopyPlane(from[p], to[p]);
  }
  dst->rotation = src->rotation;
  return kvo_success;
}

// dst must be zeroed or hold an image from kvo_image_create, because a different shape makes
// kvo_image_recreate free its data.
int32_t kvo_image_clone(const kvo_image* src, kvo_image* dst) {
  KVO_CHECK_ARG(src != nullptr && src->data != nullptr);
  KVO_CHECK(kvo_image_recreate(dst, src->width, src->height, src->stride, src->format));
  KVO_CHECK(kvo_image_copy(src, dst));
  return kvo_success;
}

int32_t kvo_image_bits_per_pixel(const kvo_image* image) {
  const kvo::PixelFormat* const f = image ? kvo::FindPixelFormat(image->format) : nullptr;
  return f ? f->bits_per_pixel : kvo_err_not_supported;
}

// The division rounds down, so the 12-bit formats give 1, the bytes per pixel of their luma. An
// error code passes through undivided.
int32_t kvo_image_bytes_per_pixel(const kvo_image* image) {
  const int32_t bits = kvo_image_bits_per_pixel(image);
  return bits < 0 ? bits : bits / 8;
}

int32_t kvo_image_to_gray(kvo_image* dst, const kvo_image* src, int32_t scale) {
  KVO_CHECK_ARG(dst != nullptr && src != nullptr && src->data != nullptr && scale >= 1);
  KVO_CHECK_ARG(kvo::PlanesFitBuffer(*src));
  if (src->format == kvo_format_rgb24 || src->format == kvo_format_bgr24) return kvo_err_not_supported;
  // Rounding down keeps each sampled position inside: width 641 at scale 2 gives 320 pixels, the
  // last of which reads column 638.
  const int width = src->width / scale, height = src->height / scale;
  KVO_CHECK_ARG(width > 0 && height > 0);
  if (dst->width != width || dst->height != height || dst->format != kvo_format_gray || !dst->data) {
    kvo_image_destroy(dst);
    KVO_CHECK(kvo_image_create(dst, width, height, 0, kvo_format_gray, 0));
  }
  // Set after the possible creation, which resets it to 0.
  dst->rotation = src->rotation;
  const Plane first = kvo::Planes(*src)[0];
  const Plane out = kvo::Planes(*dst)[0];
  if (src->format == kvo_format_rgba) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* const from = first.At(0, y * scale);
      uint8_t* const to = out.At(0, y);
      for (int x = 0; x < width; ++x) {
        // The first weights sum to 256, so white gives 255 and black 0. The others sum to 219 and
        // get an offset of 16: black gives 16 and white (55845 + 128 >> 8) + 16 = 234.
        const uint8_t* const p = from + 4 * x * scale;
        // Full range at scale 1; the video range otherwise.
        to[x] = scale == 1
                    ? static_cast<uint8_t>(std::min(255, (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8))
                    : static_cast<uint8_t>(((66 * p[0] + 128 * p[1] + 25 * p[2] + 128) >> 8) + 16);
      }
    }
    return kvo_success;
  }
  // Luma bytes: every byte of the first plane, or the even bytes of packed YUYV.
  const int step = src->format == kvo_format_yuyv ? 2 * scale : scale;
  for (int y = 0; y < height; ++y) {
    const uint8_t* const from = first.data + ptrdiff_t{y} * scale * first.stride;
    uint8_t* const to = out.At(0, y);
    for (int x = 0; x < width; ++x) to[x] = from[x * step];
  }
  return kvo_success;
}

// Like the quarter turns, this moves pixels only and leaves dst's rotation field alone.
int32_t kvo_image_rotate180(const kvo_image* src, kvo_image* dst) {
  KVO_CHECK(PrepareTurn(src, dst, false));
  MovePixels(*src, *dst, [](int x, int y, int w, int h) { return std::pair(w - 1 - x, h - 1 - y); });
  return kvo_success;
}

// The top right pixel (w - 1, 0) lands on (0, 0), and the top left one on (0, w - 1), the bottom
// of the first column.
int32_t kvo_image_rotate_ccw90(const kvo_image* src, kvo_image* dst) {
  KVO_CHECK(PrepareTurn(src, dst, true));
  MovePixels(*src, *dst, [](int x, int y, int w, int) { return std::pair(y, w - 1 - x); });
  return kvo_success;
}

// The top left pixel lands on (h - 1, 0), the top right corner of a target that is h wide.
int32_t kvo_image_rotate_cw90(const kvo_image* src, kvo_image* dst) {
  KVO_CHECK(PrepareTurn(src, dst, true));
  MovePixels(*src, *dst, [](int x, int y, int, int h) { return std::pair(h - 1 - y, x); });
  return kvo_success;
}

// Works in place by swapping the two halves of each row, so the middle column of an odd width
// stays put. Whole pixels are swapped, including the fourth byte of RGBA, unlike in the turns.
int32_t kvo_image_mirror(kvo_image* image) {
  KVO_CHECK_ARG(Usable(image));
  KVO_FAIL_UNLESS(Rotatable(image->format), kvo_err_not_supported, "");
  for (const Plane& plane : kvo::Planes(*image)) {
    if (!plane.data) continue;
    for (int y = 0; y < plane.height; ++y) {
      for (int x = 0; x < plane.width / 2; ++x) {
        std::swap_ranges(plane.At(x, y), plane.At(x, y) + plane.pixel_bytes,
                         plane.At(plane.width - 1 - x, y));
      }
    }
  }
  return kvo_success;
}

int32_t kvo_image_crop_resize(const kvo_image* src, const kvo_rect* rect, kvo_image* dst) {
  KVO_CHECK_ARG(Usable(src) && Usable(dst) && rect != nullptr && kvo::IsValid(*rect));
  if (src->format != dst->format || (src->format != kvo_format_nv12 && src->format != kvo_format_rgba)) {
    return kvo_err_not_supported;
  }
  const auto from = kvo::Planes(*src), to = kvo::Planes(*dst);
  // The fourth byte of RGBA is neither blended nor written in dst.
  const int channels = src->format == kvo_format_rgba ? 3 : 1;
  for (size_t p = 0; p < from.size(); ++p) {
    if (!from[p].data) continue;
    const int shift = p == 0 ? 0 : 1;  // chroma pairs stand at even positions of the luma
    const int per_pixel = p == 0 ? channels : 2;
    const Plane& a = from[p];
    const Plane& b = to[p];
    // Positions are in 1/1024 pixel of the plane at hand. A left edge of 101 starts luma at 101
    // and chroma at 50; a width of 200 onto 100 gives step 2048 in both, as chroma halves both
    // numbers.
    const int64_t left = int64_t{rect->left} >> shift << 10, top = int64_t{rect->top} >> shift << 10;
    const int64_t xstep = (int64_t{kvo::Width(*rect)} << 10 >> shift) / b.width;
    const int64_t ystep = (int64_t{kvo::Height(*rect)} << 10 >> shift) / b.height;
    for (int r = 0; r < b.height; ++r) {
      // The rectangle may reach beyond the source: clamping repeats the border pixels there. The
      // upper limit keeps `row` at the last row at most.
      const int64_t y = std::clamp<int64_t>(top + r * ystep, 0, (int64_t{a.height} << 10) - 1);
      const int64_t row = y >> 10, below = std::min<int64_t>(row + 1, a.height - 1), fy = y & 1023;
      for (int c = 0; c < b.width; ++c) {
        const int64_t x = std::clamp<int64_t>(left + c * xstep, 0, (int64_t{a.width} << 10) - 1);
        const int64_t column = x >> 10, right = std::min<int64_t>(column + 1, a.width - 1), fx = x & 1023;
        for (int k = 0; k < per_pixel; ++k) {
          const int64_t p00 = a.At(column, row)[k], p10 = a.At(right, row)[k];
          const int64_t p01 = a.At(column, below)[k], p11 = a.At(right, below)[k];
          const int64_t upper = p00 * (1024 - fx) + p10 * fx, lower = p01 * (1024 - fx) + p11 * fx;
          // The weights multiply to 2^20 in total, and 1 << 19 rounds to nearest. Neighbours 10
          // and 20 at fx = 512, fy = 0 give 15360 * 1024, which comes out as 15.
          b.At(c, r)[k] = static_cast<uint8_t>((upper * (1024 - fy) + lower * fy + (1 << 19)) >> 20);
        }
      }
    }
  }
  return kvo_success;
}

int32_t kvo_image_warp_by_2_points(const kvo_image* src, int32_t sx1, int32_t sy1, int32_t sx2, int32_t sy2,
                                   kvo_image* dst, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2) {
  KVO_CHECK_ARG(Usable(src) && dst && dst->data && dst->width > 0 && dst->height > 0);
  const int f = src->format;
  if (f != kvo_format_nv12 && f != kvo_format_gray && f != kvo_format_nv21 && f != kvo_format_yuyv) {
    return kvo_err_not_supported;
  }
  const int64_t ex = dx2 - dx1, ey = dy2 - dy1, fx2 = sx2 - sx1, fy2 = sy2 - sy1;
  const int64_t d = ex * ex + ey * ey;
  // Coinciding target points define no scale or direction, and d is the divisor below.
  KVO_CHECK_COND(d >= 1, kvo_err_invalid_status);
  // b / d and a / d are the cosine and sine parts of the map from target back to source. Source
  // points (10,10), (30,10) and target points (0,0), (10,0) give d = 100, b = 200, a = 0: two
  // source pixels per target pixel.
  const int64_t a = ey * fx2 - fy2 * ex, b = ey * fy2 + ex * fx2;
  const int64_t mx = (sx1 + sx2 + 1) >> 1, my = (sy1 + sy2 + 1) >> 1;
  const int64_t cx = (dx1 + dx2 + 1) >> 1, cy = (dy1 + dy2 + 1) >> 1;
  const int pixel_step = f == kvo_format_yuyv ? 2 : 1;
  const auto sample = [&](int64_t x, int64_t y) {
    return int64_t{src->data[y * src->stride + x * pixel_step]};
  };
  const int dst_stride = dst->stride > 0 ? dst->stride : dst->width;
  // dst gets one byte per pixel, and its last row needs no padding: 100 x 50 with stride 112 takes
  // 112 * 49 + 100 = 5588 bytes.
  KVO_CHECK_ARG(int64_t{dst_stride} * (dst->height - 1) + dst->width <= dst->size);
  for (int r = 0; r < dst->height; ++r) {
    for (int c = 0; c < dst->width; ++c) {
      // The midpoints of the two pairs correspond, and positions stay multiplied by d to remain
      // exact. In the example above, pixel (6, 0) gives big_x = 100 * 20 + 200 * 1 = 2200, so x =
      // 22 with remainder 0.
      const int64_t big_x = d * mx + b * (c - cx) + a * (r - cy),
                    big_y = d * my - a * (c - cx) + b * (r - cy);
      const int64_t x = big_x / d, fx = big_x % d, y = big_y / d, fy = big_y % d;
      int64_t value = 0;
      // Target pixels that map outside the source stay 0.
      if (x >= 0 && x < src->width && y >= 0 && y < src->height) {
        const int64_t x0 = x == src->width - 1 ? std::max<int64_t>(x - 1, 0) : x;
        const int64_t y0 = y == src->height - 1 ? std::max<int64_t>(y - 1, 0) : y;
        const int64_t x1 = std::min<int64_t>(x0 + 1, src->width - 1),
                      y1 = std::min<int64_t>(y0 + 1, src->height - 1);
        const int64_t p00 = sample(x0, y0), p10 = sample(x1, y0), p01 = sample(x0, y1), p11 = sample(x1, y1);
        // Exact in 64 bits: (D x D) >> 4 would be 0 for short segments and overflow for long ones.
        value = p00 + ((p10 - p00) * fx + (p01 - p00) * fy) / d +
                static_cast<int64_t>(static_cast<double>(p11 - p10 - p01 + p00) * fx * fy / (double(d) * d));
      }
      dst->data[ptrdiff_t{r} * dst_stride + c] = static_cast<uint8_t>(value & 255);
    }
  }
  return kvo_success;
}
