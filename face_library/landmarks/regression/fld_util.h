// The two bilinear resamplers that bring a face to the regressors' size.
#pragma once

#include "face_library/image/pixel_format.h"

namespace kvo {

inline constexpr int kNormImageW = 320;  // the largest normalised image, both ways

// Two points in whole pixels.
struct Segment {
  int x1, y1, x2, y2;
};

namespace FldUtil {

// Resizes by `scale` into packed rows at out->data, and sets out's size. Reads one row and one column beyond
// the crop.
int CropResizeImageWhole(const Plane& crop, float scale, Plane* out);

// Fills dst, whose width is a multiple of 4, by the similarity that takes `from` to `to`.
int WarpImageBy2PointsF(const Plane& src, const Segment& from, const Plane& dst, const Segment& to);

}  // namespace FldUtil
}  // namespace kvo
