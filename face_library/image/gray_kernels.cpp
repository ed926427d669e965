// Bilinear and turned resampling, the two-point warp and the 9-bit pattern, in integer arithmetic.
#include "face_library/image/gray_kernels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "face_library/common/fixed_point.h"
#include "face_library/common/rect.h"

namespace kvo {
namespace {

// Resamples gray images by resizing, cropping, turning and warping, and codes 3 x 3 neighbourhoods
// into 9-bit patterns. Each resampler walks over the destination, maps every pixel back into the
// source and writes 0 where it falls outside. The plain crop and the warp blend four pixels
// through Bilinear, while the turned versions copy a single one. The functions share no state,
// reject bad arguments before writing anything, and take a stride of 0 as packed rows.
constexpr int kBits = 10;
constexpr int kOne = 1 << kBits;

// Bilinear at a position in 1/1024 pixel, inside [0, width) x [0, height).
uint8_t Bilinear(const uint8_t* src, ptrdiff_t stride, int width, int height, int64_t x, int64_t y) {
  const int64_t column = x >> kBits, row = y >> kBits;
  const int64_t fx = x & (kOne - 1), fy = y & (kOne - 1);
  // In the last column or row the pixel serves as its own neighbour, so nothing past the plane is
  // read. The position itself must already be inside, which the callers check.
  const int64_t right = column + 1 < width ? column + 1 : column, below = row + 1 < height ? row + 1 : row;
  const uint8_t* const top = src + row * stride;
  const uint8_t* const bottom = src + below * stride;
  const int64_t upper = top[column] * (kOne - fx) + top[right] * fx;
  const int64_t lower = bottom[column] * (kOne - fx) + bottom[right] * fx;
  // Both weightings total 1024, so the value carries 20 fraction bits, and adding 1 << 19 rounds
  // to nearest. Halfway between 10 and 21 in one row it is 15.5, which becomes 16.
  return static_cast<uint8_t>((upper * (kOne - fy) + lower * fy + (int64_t{1} << 19)) >> 20);
}

// Sizes of at least 1 also keep the divisions by the destination's size defined.
bool Valid(const void* a, const void* b, int w1, int h1, int w2, int h2) {
  return a && b && std::min({w1, h1, w2, h2}) >= 1;
}

}  // namespace

int resize_grayimage_bilinear(uint8_t* dst, int dst_width, int dst_height, int dst_stride, const uint8_t* src,
                              int src_width, int src_height, int src_stride) {
  // All checks are left to the crop, which takes the source first and the destination after it.
  const kvo_rect whole = {0, 0, src_width, src_height};
  return crop_resize_grayimage_bilinear(src, src_width, src_height, src_stride, &whole, dst, dst_width,
                                        dst_height, dst_stride);
}

int crop_resize_grayimage_bilinear(const uint8_t* src, int src_width, int src_height, int src_stride,
                                   const kvo_rect* rect, uint8_t* dst, int dst_width, int dst_height,
                                   int dst_stride) {
  if (!Valid(src, dst, src_width, src_height, dst_width, dst_height) || !rect || !IsValid(*rect)) {
    return kvo_err_invalid_argument;
  }
  const ptrdiff_t in = src_stride ? src_stride : src_width, out = dst_stride ? dst_stride : dst_width;
  // The step is cut to 1/1024 pixel: 100 columns onto 30 give 102400 / 30 = 3413. Samples start at
  // the rectangle's left edge, and the last one, at 29 * 3413 = 98977 or about 96.7, stays within
  // it.
  const int64_t xstep = (int64_t{Width(*rect)} << kBits) / dst_width;
  const int64_t ystep = (int64_t{Height(*rect)} << kBits) / dst_height;
  for (int r = 0; r < dst_height; ++r) {
    const int64_t y = (int64_t{rect->top} << kBits) + r * ystep;
    for (int c = 0; c < dst_width; ++c) {
      const int64_t x = (int64_t{rect->left} << kBits) + c * xstep;
      // The rectangle may reach beyond the source; those pixels become 0.
      const bool inside = x >= 0 && y >= 0 && (x >> kBits) < src_width && (y >> kBits) < src_height;
      dst[r * out + c] = inside ? Bilinear(src, in, src_width, src_height, x, y) : 0;
    }
  }
  return kvo_success;
}

int resize_grayimage_rotated_nn(uint8_t* dst, int dst_width, int dst_height, int dst_stride,
                                const uint8_t* src, int src_width, int src_height, int src_stride,
                                int degrees) {
  if (!Valid(src, dst, src_width, src_height, dst_width, dst_height)) return kvo_err_invalid_argument;
  int cosine, sine;  // in 1/1024
  switch (degrees) {
    case 0:
      cosine = kOne, sine = 0;
      break;
    case 90:
      cosine = 0, sine = kOne;
      break;
    case -90:
      cosine = 0, sine = -kOne;
      break;
    case 45:
      // 1024 times the sine of 45 degrees, rounded.
      cosine = 724, sine = 724;
      break;
    case -45:
      cosine = 724, sine = -724;
      break;
    case 180:
    case -180:
      cosine = -kOne, sine = 0;
      break;
    default:
      return kvo_err_invalid_argument;
  }
  const ptrdiff_t in = src_stride ? src_stride : src_width, out = dst_stride ? dst_stride : dst_width;
  // Destination pixels step through the source by the turned steps, about both centres.
  const int64_t sx = (int64_t{src_width} << kBits) / dst_width,
                sy = (int64_t{src_height} << kBits) / dst_height;
  for (int r = 0; r < dst_height; ++r) {
    for (int c = 0; c < dst_width; ++c) {
      // Distance of the pixel's centre from the destination's centre, in 1/1024 source pixel. From
      // 8 columns to 4, sx is 2048 and column 0 gives -3 * 2048 / 2 = -3072, or 3 pixels left of
      // the centre at 4: source column 1.
      const int64_t u = (2 * c + 1 - dst_width) * sx / 2, v = (2 * r + 1 - dst_height) * sy / 2;
      // At 90 degrees x follows v and y follows -u, which brings the source's upper left corner to
      // the upper right: a clockwise turn.
      const int64_t x = ((u * cosine + v * sine) >> kBits) + (int64_t{src_width} << (kBits - 1));
      const int64_t y = ((-u * sine + v * cosine) >> kBits) + (int64_t{src_height} << (kBits - 1));
      // The shift rounds down, so a position just below 0 gives -1 and counts as outside; a
      // division would make it 0.
      const int64_t column = x >> kBits, row = y >> kBits;
      const bool inside = column >= 0 && row >= 0 && column < src_width && row < src_height;
      dst[r * out + c] = inside ? src[row * in + column] : 0;
    }
  }
  return kvo_success;
}

int crop_rotated_grayimage_nn(const uint8_t* src, int src_width, int src_height, int src_stride,
                              const kvo_rect* rect, int degrees, int scale_divisor, uint8_t* dst,
                              int dst_width, int dst_height, int dst_stride) {
  if (!Valid(src, dst, src_width, src_height, dst_width, dst_height) || !rect || !IsValid(*rect) ||
      scale_divisor < 1) {
    return kvo_err_invalid_argument;
  }
  const int cosine = cos_q10(degrees), sine = sin_q10(degrees);
  const ptrdiff_t in = src_stride ? src_stride : src_width, out = dst_stride ? dst_stride : dst_width;
  const int64_t cx = rect->left + rect->right, cy = rect->top + rect->bottom;  // twice the centre
  for (int r = 0; r < dst_height; ++r) {
    for (int c = 0; c < dst_width; ++c) {
      // Twice the distance from the centre, to match cx and cy, with scale_divisor source pixels
      // per destination pixel. Unturned, a rectangle from 0 to 100 with 50 columns and a divisor
      // of 2 gives (-98 + 100) >> 1 = 1 for the first column and 99 for the last.
      const int64_t u = (2 * c + 1 - dst_width) * int64_t{scale_divisor},
                    v = (2 * r + 1 - dst_height) * int64_t{scale_divisor};
      // The sine terms have the opposite signs to those in resize_grayimage_rotated_nn, so the
      // same degrees turn the other way.
      const int64_t column = ((u * cosine - v * sine) / kOne + cx) >> 1;
      const int64_t row = ((u * sine + v * cosine) / kOne + cy) >> 1;
      const bool inside = column >= 0 && row >= 0 && column < src_width && row < src_height;
      dst[r * out + c] = inside ? src[row * in + column] : 0;
    }
  }
  return kvo_success;
}

int warp_grayimage_by_2_points(const uint8_t* src, int src_width, int src_height, int src_stride, int sx1,
                               int sy1, int sx2, int sy2, uint8_t* dst, int dst_width, int dst_height,
                               int dst_stride, int dx1, int dy1, int dx2, int dy2) {
  if (!Valid(src, dst, src_width, src_height, dst_width, dst_height)) return kvo_err_invalid_argument;
  const int64_t ex = dx2 - dx1, ey = dy2 - dy1, fx = sx2 - sx1, fy = sy2 - sy1;
  const int64_t d = ex * ex + ey * ey;
  // `d` is the squared distance of the destination points and the divisor below; points that
  // coincide define no warp.
  if (d < 1) return kvo_err_invalid_argument;
  // Rotation and scale in one, both multiplied by `d`. Destination points 10 apart in a row and
  // source points 20 apart in a row give d = 100, b = 200 and a = 0: two source pixels per step.
  const int64_t a = ey * fx - fy * ex, b = ey * fy + ex * fx;
  // The warp turns about the two midpoints, which map onto each other; half pixels round up.
  const int64_t mx = (sx1 + sx2 + 1) >> 1, my = (sy1 + sy2 + 1) >> 1, cx = (dx1 + dx2 + 1) >> 1,
                cy = (dy1 + dy2 + 1) >> 1;
  const ptrdiff_t in = src_stride ? src_stride : src_width, out = dst_stride ? dst_stride : dst_width;
  for (int r = 0; r < dst_height; ++r) {
    for (int c = 0; c < dst_width; ++c) {
      // Positions stay multiplied by `d` until the last step, so only one division loses
      // precision.
      const int64_t x = d * mx + b * (c - cx) + a * (r - cy), y = d * my - a * (c - cx) + b * (r - cy);
      // In 1/1024 pixel.
      const int64_t px = x * kOne / d, py = y * kOne / d;
      const bool inside = px >= 0 && py >= 0 && (px >> kBits) < src_width && (py >> kBits) < src_height;
      dst[r * out + c] = inside ? Bilinear(src, in, src_width, src_height, px, py) : 0;
    }
  }
  return kvo_success;
}

int mlbp9_grayimage(const uint8_t* src, int width, int height, int src_stride, uint16_t* dst,
                    int dst_stride) {
  if (!src || !dst || width < 1 || height < 1) return kvo_err_invalid_argument;
  const ptrdiff_t in = src_stride ? src_stride : width, out = dst_stride ? dst_stride : width;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint16_t code = 0;
      // Pixels on the edge lack a full neighbourhood and get 0, as does all of a plane less than 3
      // wide or high.
      if (x > 0 && y > 0 && x < width - 1 && y < height - 1) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) sum += src[(y + dy) * in + x + dx];
        }
        int bit = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          // Nine times the pixel against the sum compares it with the exact mean, without
          // rounding. Bits run row by row from the upper left, so the centre is bit 4: a centre of
          // 11 among tens has sum 91, only 99 exceeds it, and the code is 16.
          for (int dx = -1; dx <= 1; ++dx, ++bit) code |= (9 * src[(y + dy) * in + x + dx] > sum) << bit;
        }
      }
      dst[y * out + x] = code;
    }
  }
  return kvo_success;
}

}  // namespace kvo
