// The mean binary pattern, row by row, many codes at a time on the best instruction set at hand.
#include "face_library/detection/mlbp.h"

#undef HWY_TARGET_INCLUDE
// Turns a gray image into a map of 8-bit codes that tell which of eight pixels around a centre are
// brighter than their mean. Highway includes this file again for each instruction set, so the path
// here must stay the file's own; the part under HWY_ONCE is compiled once. There GenerateMlbp
// zeroes the border and edge codes and passes each inner row to the CodeRow chosen at run time.
// CodeRow works in whole vectors and leaves the rest of the row to Code.
#define HWY_TARGET_INCLUDE "face_library/detection/mlbp.cpp"
#include <hwy/foreach_target.h>

#include <hwy/highway.h>

#include <cstddef>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace kvo::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// `x` is the ring's left column, so the code belongs to the pixel at x + 2.
uint8_t Code(const uint8_t* above, const uint8_t* row, const uint8_t* below, int x) {
  const int p0 = above[x], p1 = above[x + 2], p2 = above[x + 4], p3 = row[x + 4];
  const int p4 = below[x + 4], p5 = below[x + 2], p6 = below[x], p7 = row[x];
  // Adding 1 rounds up only a remainder of 7. Eight pixels of 10 give 81 >> 3 = 10, none is
  // brighter, and the code is 0. CodeRow must use the same rounding, or codes would depend on the
  // vector size.
  const int mean = (p0 + p1 + p2 + p3 + p4 + p5 + p6 + p7 + 1) >> 3;
  return static_cast<uint8_t>((p0 > mean) | (p1 > mean) << 1 | (p2 > mean) << 2 | (p3 > mean) << 3 |
                              (p4 > mean) << 4 | (p5 > mean) << 5 | (p6 > mean) << 6 | (p7 > mean) << 7);
}

}  // namespace

// Code x of a row reads pixels x to x + 4 of the rows above (`above`), at and below it.
void CodeRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, int count, uint8_t* codes) {
  // Sums reach 8 * 255 + 1 = 2041, too much for a byte, hence lanes of 16 bits.
  const hn::ScalableTag<uint16_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const hn::Rebind<int16_t, decltype(d)> di;
  const int lanes = static_cast<int>(hn::Lanes(d));
  int x = 0;
  for (; x + lanes <= count; x += lanes) {
    const auto at = [&](const uint8_t* line, int dx)
                        HWY_ATTR { return hn::PromoteTo(d, hn::LoadU(d8, line + x + dx)); };
    const auto p0 = at(above, 0), p1 = at(above, 2), p2 = at(above, 4), p3 = at(row, 4);
    const auto p4 = at(below, 4), p5 = at(below, 2), p6 = at(below, 0), p7 = at(row, 0);
    const auto sum =
        hn::Add(hn::Add(hn::Add(p0, p1), hn::Add(p2, p3)), hn::Add(hn::Add(p4, p5), hn::Add(p6, p7)));
    const auto mean = hn::ShiftRight<3>(hn::Add(sum, hn::Set(d, 1)));
    const auto bit = [&](decltype(p0) p, int i) HWY_ATTR {
      return hn::IfThenElseZero(hn::Gt(p, mean), hn::Set(d, static_cast<uint16_t>(1 << i)));
    };
    const auto code = hn::Or(hn::Or(hn::Or(bit(p0, 0), bit(p1, 1)), hn::Or(bit(p2, 2), bit(p3, 3))),
                             hn::Or(hn::Or(bit(p4, 4), bit(p5, 5)), hn::Or(bit(p6, 6), bit(p7, 7))));
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, code)), d8, codes + x);  // codes fit in a byte
  }
  // With 8 lanes and a count of 100, the vectors cover 96 codes and this loop the last 4.
  for (; x < count; ++x) codes[x] = Code(above, row, below, x);
}

}  // namespace kvo::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kvo {
namespace {

constexpr int kReach = 2;  // distance of the ring from the centre
constexpr int kCleared = kMlbpPad + kReach;

HWY_EXPORT(CodeRow);

}  // namespace

void GenerateMlbp(const uint8_t* image, int width, int height, int image_stride, uint8_t* map,
                  int map_stride) {
  const size_t row_bytes = static_cast<size_t>(width) + 2 * kMlbpPad;
  const auto padded_row = [&](int y) { return map + ptrdiff_t{y} * map_stride - kMlbpPad; };
  for (int y = -kMlbpPad; y < kReach && y < height + kMlbpPad; ++y) std::memset(padded_row(y), 0, row_bytes);
  // On a plane less than 4 high, the first loop has already cleared some of these rows, and the
  // test skips them.
  for (int y = height - kReach; y < height + kMlbpPad; ++y) {
    if (y >= kReach) std::memset(padded_row(y), 0, row_bytes);
  }
  const int count = width - 2 * kReach;
  for (int y = kReach; y < height - kReach; ++y) {
    uint8_t* const codes = map + ptrdiff_t{y} * map_stride;
    std::memset(codes - kMlbpPad, 0, kCleared);
    std::memset(codes + width - kReach, 0, kCleared);
    // A plane narrower than 5 has no complete ring, and the two clears above already cover its
    // whole row.
    if (count < 1) continue;
    const uint8_t* const row = image + ptrdiff_t{y} * image_stride;
    HWY_DYNAMIC_DISPATCH(CodeRow)
    (row - kReach * ptrdiff_t{image_stride}, row, row + kReach * ptrdiff_t{image_stride}, count,
     codes + kReach);
  }
}

}  // namespace kvo
#endif
