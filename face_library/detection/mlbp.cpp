// The mean binary pattern, row by row; the compiler vectorises the inner loop.
#include "face_library/detection/mlbp.h"

#include <cstddef>
#include <cstring>

namespace kvo {
namespace {

constexpr int kReach = 2;  // distance of the ring from the centre
constexpr int kCleared = kMlbpPad + kReach;

void CodeRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, int count, uint8_t* codes) {
  for (int x = 0; x < count; ++x) {
    const int p0 = above[x], p1 = above[x + 2], p2 = above[x + 4], p3 = row[x + 4];
    const int p4 = below[x + 4], p5 = below[x + 2], p6 = below[x], p7 = row[x];
    const int mean = (p0 + p1 + p2 + p3 + p4 + p5 + p6 + p7 + 1) >> 3;
    codes[x] =
        static_cast<uint8_t>((p0 > mean) | (p1 > mean) << 1 | (p2 > mean) << 2 | (p3 > mean) << 3 |
                             (p4 > mean) << 4 | (p5 > mean) << 5 | (p6 > mean) << 6 | (p7 > mean) << 7);
  }
}

}  // namespace

void GenerateMlbp(const uint8_t* image, int width, int height, int image_stride, uint8_t* map,
                  int map_stride) {
  const size_t row_bytes = static_cast<size_t>(width) + 2 * kMlbpPad;
  const auto padded_row = [&](int y) { return map + ptrdiff_t{y} * map_stride - kMlbpPad; };
  for (int y = -kMlbpPad; y < kReach && y < height + kMlbpPad; ++y) std::memset(padded_row(y), 0, row_bytes);
  for (int y = height - kReach; y < height + kMlbpPad; ++y) {
    if (y >= kReach) std::memset(padded_row(y), 0, row_bytes);
  }
  const int count = width - 2 * kReach;
  for (int y = kReach; y < height - kReach; ++y) {
    uint8_t* const codes = map + ptrdiff_t{y} * map_stride;
    std::memset(codes - kMlbpPad, 0, kCleared);
    std::memset(codes + width - kReach, 0, kCleared);
    if (count < 1) continue;
    const uint8_t* const row = image + ptrdiff_t{y} * image_stride;
    CodeRow(row - kReach * ptrdiff_t{image_stride}, row, row + kReach * ptrdiff_t{image_stride}, count,
            codes + kReach);
  }
}

}  // namespace kvo
