// The 8-bit mean binary pattern of a gray plane, which the cascades read.
#pragma once

#include <cstdint>

namespace kvo {

// Around (x, y) the eight pixels at distance 2, clockwise from the upper left: bit i is set when pixel i is
// brighter than the mean of the eight. `map` points at code (0, 0) of a map with `kMlbpPad` more columns and
// rows on every side; codes closer than 2 to the plane's edge, and the border, are 0.
inline constexpr int kMlbpPad = 3;

void GenerateMlbp(const uint8_t* image, int width, int height, int image_stride, uint8_t* map,
                  int map_stride);

}  // namespace kvo
