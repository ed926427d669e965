// The kernels of background concealment. Each writes its whole result in one launch, so its buffer never
// needs clearing between frames.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gk4nn/ops/half.h"
#include "packages/background_concealment/program.h"
#include "platform/runtime/program.h"

namespace bc {
namespace {

using gkrt::Launch;
using gkrt::Memory;
using gkrt::Plane;

// A pixel of a matte counts as the person above this.
constexpr float kForeground = 0.5f;

// Eight 32-bit words into a result buffer, as far as it holds them.
void WriteWords(const Memory& buffer, const int32_t (&words)[8]) {
  if (buffer.data) std::memcpy(buffer.data, words, std::min(sizeof words, buffer.size));
}

// A sum as its whole part and its fraction in units of 1/10000.
void SplitSum(double sum, int32_t& whole, int32_t& fraction) {
  const double floor = std::floor(sum);
  whole = static_cast<int32_t>(std::min(floor, 2.0e9));
  fraction = static_cast<int32_t>((sum - floor) * 10000);
}

// The mean absolute difference of B, G and R between the snapshot and the frame, summed apart over the
// pixels that the matte calls foreground and the others. Bands of rows add whole numbers, so the sums do not
// depend on how the rows are shared out.
void PixelDiff(const Launch& launch, Plane<const uint8_t> snapshot, Plane<const uint8_t> frame,
               Plane<const float> matte, Memory result, int width, int height) {
  width = std::min({width, snapshot.width() / 4, frame.width() / 4, matte.width()});
  height = std::min({height, snapshot.height(), frame.height(), matte.height()});
  std::atomic<int64_t> fore = 0, back = 0, count = 0;
  launch.ParallelFor(height, width * 0.8, [&](int begin, int end) {
    int64_t band_fore = 0, band_back = 0, band_count = 0;
    for (int y = begin; y < end; ++y) {
      const uint8_t* a = snapshot.Row(y);
      const uint8_t* b = frame.Row(y);
      const float* m = matte.Row(y);
      // Whole rows in integers, without branches, so that the compiler can use vectors.
      int32_t row_fore = 0, row_back = 0, row_count = 0;
      for (int x = 0; x < width; ++x) {
        const int32_t d = std::abs(a[4 * x] - b[4 * x]) + std::abs(a[4 * x + 1] - b[4 * x + 1]) +
                          std::abs(a[4 * x + 2] - b[4 * x + 2]);
        const int32_t person = m[x] > kForeground;
        row_fore += person * d;
        row_back += (1 - person) * d;
        row_count += person;
      }
      band_fore += row_fore;
      band_back += row_back;
      band_count += row_count;
    }
    fore += band_fore;
    back += band_back;
    count += band_count;
  });
  int32_t words[8] = {};
  SplitSum(static_cast<double>(fore) / 3, words[0], words[1]);
  SplitSum(static_cast<double>(back) / 3, words[2], words[3]);
  words[4] = static_cast<int32_t>(count);
  words[5] = std::max(width, 0);
  words[6] = std::max(height, 0);
  WriteWords(result, words);
}

// Intersection and union of the foreground of two mattes.
template <class T>
void MatteDiff(const Launch& /*launch*/, Plane<const T> a, Plane<const T> b, Memory result, int width,
               int height) {
  width = std::min({width, a.width(), b.width()});
  height = std::min({height, a.height(), b.height()});
  int32_t words[8] = {};
  float ra[1024], rb[1024];
  for (int y = 0; y < height; ++y) {
    for (int x0 = 0; x0 < width; x0 += 1024) {
      const int n = std::min(1024, width - x0);
      gk::Convert(a.Row(y) + x0, n, ra);
      gk::Convert(b.Row(y) + x0, n, rb);
      for (int x = 0; x < n; ++x) {
        const bool in_a = ra[x] > kForeground, in_b = rb[x] > kForeground;
        words[0] += in_a && in_b;
        words[1] += in_a || in_b;
      }
    }
  }
  WriteWords(result, words);
}

// Averages factor x factor blocks of an NV12 frame into (Y, U, V, 255) pixels, which the colour conversion
// from that layout turns into colour.
void BinningDownscale(const Launch& launch, Memory source, Memory target, int factor) {
  const Plane<const uint8_t> luma(source);
  const Plane<const uint8_t> chroma = Plane<const uint8_t>::Chroma(source);
  const Plane<uint8_t> out(target);
  if (factor < 1 || luma.empty() || chroma.empty()) return;
  const int width = std::min(out.width() / 4, luma.width() / factor);
  const int height = std::min(out.height(), luma.height() / factor);
  const int half = factor / 2;
  launch.ParallelFor(height, 20.0 * width * factor, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      uint8_t* row = out.Row(y);
      for (int x = 0; x < width; ++x) {
        int sum_y = 0, sum_u = 0, sum_v = 0;
        for (int dy = 0; dy < factor; ++dy) {
          const uint8_t* l = luma.Row(y * factor + dy) + x * factor;
          for (int dx = 0; dx < factor; ++dx) sum_y += l[dx];
        }
        for (int dy = 0; dy < half; ++dy) {
          const uint8_t* c = chroma.ClampedRow(y * half + dy) + x * factor;
          for (int dx = 0; dx < half; ++dx) {
            sum_u += c[2 * dx];
            sum_v += c[2 * dx + 1];
          }
        }
        const int n = factor * factor, m = std::max(half * half, 1);
        row[4 * x] = static_cast<uint8_t>((sum_y + n / 2) / n);
        row[4 * x + 1] = static_cast<uint8_t>((sum_u + m / 2) / m);
        row[4 * x + 2] = static_cast<uint8_t>((sum_v + m / 2) / m);
        row[4 * x + 3] = 255;
      }
    }
  });
}

}  // namespace

const gkrt::KernelTable& Program() {
  static const gkrt::KernelTable table{{
      gkrt::MakeKernel<PixelDiff>("PixelDiff"),
      gkrt::MakeKernel<MatteDiff<float>>("MatteDiff"),
      gkrt::MakeKernel<MatteDiff<gk::Half>>("MatteDiff_FP16"),
      gkrt::MakeKernel<BinningDownscale>("BinningDownscale"),
  }};
  return table;
}

}  // namespace bc
