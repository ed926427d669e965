// The two bilinear resamplers that bring a face to the regressors' size.
#include "face_library/landmarks/regression/fld_util.h"

#include "face_library/landmarks/regression/float4.h"
#include "face_library/landmarks/regression/shape.h"

namespace kvo::FldUtil {
namespace {

// Four bilinear samples. Beyond the edge the outermost pair of pixels stands in.
Int4 Sample4(const Plane& src, Float4 x, Float4 y) {
  // Rounding down, not towards zero, keeps both fractions from 0 up to 1 for negative positions
  // too.
  const Int4 floor_x = Floor(x), floor_y = Floor(y);
  const Float4 fx = x - ToFloat(floor_x), fy = y - ToFloat(floor_y);
  // Stops at the last but one column and row, because the gather also reads the next ones. The
  // fraction is kept: x = -3.25 has floor -4 and fraction 0.75, and so blends columns 0 and 1 with
  // weight 0.75 on column 1.
  const Int4 column = Clamp(floor_x, 0, src.width - 2), row = Clamp(floor_y, 0, src.height - 2);
  const uint8_t* const p[4] = {src.At(column[0], row[0]), src.At(column[1], row[1]),
                               src.At(column[2], row[2]), src.At(column[3], row[3])};
  const auto gather = [&](int offset) {
    return ToFloat(Int4{p[0][offset], p[1][offset], p[2][offset], p[3][offset]});
  };
  const Float4 top = gather(0) + (gather(1) - gather(0)) * fx;
  const Float4 bottom = gather(src.stride) + (gather(src.stride + 1) - gather(src.stride)) * fx;
  // The conversion truncates, so adding a half rounds to the nearest value.
  return __builtin_convertvector(top + (bottom - top) * fy + 0.5f, Int4);
}

}  // namespace

int CropResizeImageWhole(const Plane& crop, float scale, Plane* out) {
  // Written as a negation so that a NaN scale is refused as well.
  if (!crop.data || !out || !out->data || crop.width < 1 || crop.height < 1 || !(scale > 0)) {
    return kvo_err_invalid_argument;
  }
  const int width = RoundToPixel(crop.width * scale), height = RoundToPixel(crop.height * scale);
  // out->data must have room for kNormImageW squared bytes; this check comes before the first
  // write.
  if (width > kNormImageW || height > kNormImageW) return kvo_err_general;
  *out = {.data = out->data, .width = width, .height = height, .stride = width};

  // A scale of 0.75 gives 341, rounded down from 341.33. Output row 3 is then at 1023, which is
  // source row 3 with fraction 255.
  const int step = static_cast<int>(256 / scale);  // positions have 8 fraction bits
  for (int r = 0; r < height; ++r) {
    const uint8_t* const top = crop.At(0, r * step >> 8);
    const uint8_t* const bottom = top + crop.stride;
    const int fy = r * step & 255;
    uint8_t* const row = out->At(0, r);
    for (int c = 0; c < width; ++c) {
      const int x = c * step >> 8, fx = c * step & 255;
      const int upper = (256 - fx) * top[x] + fx * top[x + 1];
      const int lower = (256 - fx) * bottom[x] + fx * bottom[x + 1];
      // Each pair of weights adds up to 256, so the product carries 16 fraction bits: four pixels
      // of 200 give 13107200, and the shift returns 200. Even 255 stays well within an int.
      row[c] = static_cast<uint8_t>((upper * (256 - fy) + lower * fy) >> 16);
    }
  }
  return kvo_success;
}

int WarpImageBy2PointsF(const Plane& src, const Segment& from, const Plane& dst, const Segment& to) {
  const float mx = (from.x1 + from.x2) / 2.0f, my = (from.y1 + from.y2) / 2.0f;
  const float cx = (to.x1 + to.x2) / 2.0f, cy = (to.y1 + to.y2) / 2.0f;
  // Half of each segment, measured from its midpoint. The midpoints map onto each other, which
  // leaves only rotation and scale to find.
  const float a = to.x1 - cx, b = to.y1 - cy, w = from.x1 - mx, u = from.y1 - my;
  const float length_squared = a * a + b * b;
  if (!src.data || !dst.data || src.width < 2 || src.height < 2 || length_squared == 0)
    return kvo_err_general;

  // The map runs backwards, from a dst pixel to its place in src, so that no dst pixel is missed.
  // With (a, b) = (-32, -32) and (w, u) = (-64, -64), along is 4096 / 2048 = 2 and across is 0:
  // each step in dst moves two pixels in src.
  const float across = (w * b - u * a) / length_squared, along = (w * a + u * b) / length_squared;
  for (int r = 0; r < dst.height; ++r) {
    const float dy = r - cy;
    uint8_t* const row = dst.At(0, r);
    for (int c = 0; c + 4 <= dst.width; c += 4) {
      const Float4 dx = Float4{0, 1, 2, 3} + (c - cx);
      const Int4 values = Sample4(src, mx + along * dx + across * dy, my - across * dx + along * dy);
      for (int i = 0; i < 4; ++i) row[c + i] = static_cast<uint8_t>(values[i]);
    }
  }
  return kvo_success;
}

}  // namespace kvo::FldUtil
