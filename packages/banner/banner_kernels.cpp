// The banner's kernels.
#include "packages/banner/banner_kernels.h"

#include <algorithm>
#include <cmath>

#include "platform/runtime/program.h"

namespace internal {
namespace {

using gkrt::Launch;
using gkrt::Memory;
using gkrt::Plane;

constexpr double kRowNs = 4000;  // roughly what a row of a wide frame takes

// B, G, R, A pixels.
struct Pixel {
  uint8_t b, g, r, a;
};
// Rows of surfaces are read and written directly as Pixel, so the struct must be exactly four
// bytes, without padding.
static_assert(sizeof(Pixel) == 4);

// Where output position i samples a source of `size` scaled to `scaled`: the left neighbour and its weight's
// complement, with half-pixel centres.
struct Tap {
  int first;
  float far;  // the weight of first + 1
};
// Scaling 4 pixels to 8, output 3 lands at 3.5 * 4 / 8 - 0.5 = 1.25, which is first 1 and far
// 0.25. Output 0 lands at -0.25 and is clamped to 0; output 7 lands at 3.25 and is clamped to 3
// with no weight on a neighbour.
Tap TapOf(int i, int size, int scaled) {
  const float at = std::clamp((i + 0.5f) * size / scaled - 0.5f, 0.0f, float(size - 1));
  const int first = std::min(static_cast<int>(at), size - 1);
  return {first, at - first};
}

void ResizeKernel(const Launch& launch, Memory image, Memory work, int width, int height) {
  const Plane<const Pixel> from(image);
  const Plane<Pixel> to = Plane<Pixel>(work).Sub({0, 0, width, height});
  if (from.empty() || to.empty()) return;
  launch.ParallelFor(to.height(), kRowNs, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      // Taps use the height and width passed in, while the loops stop at the plane's own extent,
      // so the scale does not depend on the plane.
      const Tap row = TapOf(y, from.height(), height);
      const Pixel* upper = from.ClampedRow(row.first);
      const Pixel* lower = from.ClampedRow(row.first + 1);
      Pixel* out = to.Row(y);
      for (int x = 0; x < to.width(); ++x) {
        const Tap column = TapOf(x, from.width(), width);
        // On the last column first + 1 would lie outside the row; ClampedRow does the same for
        // rows.
        const int right = std::min(column.first + 1, from.width() - 1);
        const auto mix = [&](uint8_t Pixel::*channel) {
          const float top = upper[column.first].*channel +
                            column.far * (upper[right].*channel - upper[column.first].*channel);
          const float bottom = lower[column.first].*channel +
                               column.far * (lower[right].*channel - lower[column.first].*channel);
          // A mix of bytes with weights from 0 to 1 stays within 0 to 255, so rounding is enough
          // and no clamp is needed.
          return static_cast<uint8_t>(std::lround(top + row.far * (bottom - top)));
        };
        out[x] = {mix(&Pixel::b), mix(&Pixel::g), mix(&Pixel::r), mix(&Pixel::a)};
      }
    }
  });
}

// BT.601, limited range.
float Luma(const Pixel& p) { return 16 + (65.481f * p.r + 128.553f * p.g + 24.966f * p.b) / 255; }
// The weights of each chroma sum to zero, so any grey gives 128.
float ChromaU(const Pixel& p) { return 128 + (-37.797f * p.r - 74.203f * p.g + 112.0f * p.b) / 255; }
float ChromaV(const Pixel& p) { return 128 + (112.0f * p.r - 93.786f * p.g - 18.214f * p.b) / 255; }

uint8_t ToByte(float value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

void StitchKernel(const Launch& launch, Memory banner, Memory frame, int width, int height, int top) {
  const Plane<const Pixel> image = Plane<const Pixel>(banner).Sub({0, 0, width, height});
  const Plane<uint8_t> luma(frame);
  const Plane<uint8_t> chroma = Plane<uint8_t>::Chroma(frame);
  // An odd top would make a pair of luma rows straddle two chroma rows, so the frame is then left
  // untouched.
  if (image.empty() || luma.empty() || top % 2 != 0) return;
  const int columns = std::min(image.width(), luma.width());
  const gkrt::Rect rows = luma.Clip({0, top, columns, image.height()});
  // Luma pixel by pixel; chroma over each 2 x 2 block of the image, weighted by alpha.
  launch.ParallelFor((rows.height + 1) / 2, 2 * kRowNs, [&](int begin, int end) {
    // Work is split by pairs of rows, so no two workers write the same chroma row.
    for (int pair = begin; pair < end; ++pair) {
      const int y0 = rows.y + 2 * pair;
      // An odd number of rows leaves a last pair with one row: 35 rows make 18 pairs.
      const int count = std::min(2, rows.y + rows.height - y0);
      for (int dy = 0; dy < count; ++dy) {
        // Subtracting top turns a frame row back into an image row, also when clipping moved the
        // first row.
        const Pixel* source = image.Row(y0 + dy - top);
        uint8_t* target = luma.Row(y0 + dy);
        for (int x = 0; x < columns; ++x) {
          const float alpha = source[x].a / 255.0f;
          target[x] = ToByte(target[x] + alpha * (Luma(source[x]) - target[x]));
        }
      }
      uint8_t* uv = chroma.Row(y0 / 2);
      for (int cx = 0; 2 * cx < columns; ++cx) {
        float alpha = 0, u = 0, v = 0;
        int samples = 0;
        for (int dy = 0; dy < count; ++dy) {
          const Pixel* source = image.Row(y0 + dy - top);
          for (int x = 2 * cx; x < std::min(2 * cx + 2, columns); ++x, ++samples) {
            const float a = source[x].a / 255.0f;
            alpha += a;
            u += a * ChromaU(source[x]);
            v += a * ChromaV(source[x]);
          }
        }
        // An edge block has 2 samples or 1 instead of 4, never 0. The sums u and v already carry
        // alpha, so they are only averaged: one opaque pixel of four with U 200 over a chroma of
        // 100 gives 100 * 0.75 + 200 / 4 = 125.
        alpha /= samples;
        uv[2 * cx] = ToByte(uv[2 * cx] * (1 - alpha) + u / samples);
        uv[2 * cx + 1] = ToByte(uv[2 * cx + 1] * (1 - alpha) + v / samples);
      }
    }
  });
}

}  // namespace

// The table is built on the first call and shared afterwards. Its names must match the kKernel
// strings of the layers that bind these kernels.
const gkrt::KernelTable& BannerProgram() {
  static const gkrt::KernelTable table{{
      gkrt::MakeKernel<ResizeKernel>("banner_resize"),
      gkrt::MakeKernel<StitchKernel>("banner_stitch"),
  }};
  return table;
}

}  // namespace internal
