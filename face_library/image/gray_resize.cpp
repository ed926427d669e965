// Nearest-neighbour resizing.
#include "face_library/image/gray_resize.h"

#include <cstddef>
#include <cstring>

#include "face_library/common/rect.h"

namespace kvo {
namespace {

// Picks one source pixel for every destination pixel, without blending. Each public function
// checks its arguments, turns both axes into a Run and hands the two to Sample, which copies
// bytes. The runs carry all the clipping, so Sample has no bounds test of its own and relies on
// them to stay inside both planes.
constexpr int kFractionBits = 10;

// Along one axis: `count` destination pixels from `first` on read the source from `origin` on, in steps.
struct Run {
  int64_t first, count, origin, step;
};

// The step is rounded down, which keeps the last index inside: 640 to 480 gives 655360 / 480 =
// 1365, and pixel 479 reads 638.
Run WholeRun(int64_t src_size, int dst_size) {
  return {.first = 0, .count = dst_size, .origin = 0, .step = (src_size << kFractionBits) / dst_size};
}

// The part of the source's span [low, high) that lies inside it.
Run ClippedRun(int64_t low, int64_t high, int64_t src_size, int dst_size) {
  const int64_t extent = high - low, origin = std::max<int64_t>(low, 0);
  const int64_t inside = std::min(high, src_size - 1) - origin;
  // A span that ends at 0 has `inside` == 0 yet covers no source pixel, hence the second test. The
  // empty run makes Sample write nothing.
  if (inside < 0 || high <= 0) return {};
  // With [-10, 30) of a source 100 wide onto 20 pixels, the first 10 * 20 / 40 = 5 are skipped and
  // the other 15 read 0, 2, up to 28.
  const int64_t first = (origin - low) * dst_size / extent;
  return {.first = first,
          .count = std::min(dst_size - first, 1 + inside * dst_size / extent),
          .origin = origin,
          .step = (extent << kFractionBits) / dst_size};
}

void Sample(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride, Run x, Run y) {
  for (int64_t row = 0; row < y.count; ++row) {
    const uint8_t* from = src + (y.origin + (row * y.step >> kFractionBits)) * src_stride + x.origin;
    uint8_t* to = dst + (y.first + row) * dst_stride + x.first;
#pragma GCC unroll 8
    for (int64_t column = 0; column < x.count; ++column) to[column] = from[column * x.step >> kFractionBits];
  }
}

}  // namespace

int resize_grayimage_nn(uint8_t* dst, int dst_width, int dst_height, int dst_stride, const uint8_t* src,
                        int src_width, int src_height, int src_stride) {
  if (!src || !dst || std::min({src_width, src_height, dst_width, dst_height}) < 1) {
    return kvo_err_invalid_argument;
  }
  Sample(src, src_stride ? src_stride : src_width, dst, dst_stride ? dst_stride : dst_width,
         WholeRun(src_width, dst_width), WholeRun(src_height, dst_height));
  return kvo_success;
}

int crop_resize_grayimage_nn(const uint8_t* src, int src_width, int src_height, int src_stride,
                             const kvo_rect* rect, uint8_t* dst, int dst_width, int dst_height,
                             int dst_stride) {
  if (!src || !dst || !rect || !IsValid(*rect) ||
      std::min({src_width, src_height, dst_width, dst_height}) < 1) {
    return kvo_err_invalid_argument;
  }
  const ptrdiff_t pitch = dst_stride ? dst_stride : dst_width;
  // Sample writes only the clipped runs, so the rest is cleared first. This spans the full stride
  // of the last row too, which the buffer must hold.
  std::memset(dst, 0, dst_height * pitch);
  Sample(src, src_stride ? src_stride : src_width, dst, pitch,
         ClippedRun(rect->left, rect->right, src_width, dst_width),
         ClippedRun(rect->top, rect->bottom, src_height, dst_height));
  return kvo_success;
}

}  // namespace kvo
