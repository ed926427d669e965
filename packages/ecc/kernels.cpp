// The kernels of eye contact correction. The motion fields and the sharpening weights of both eyes lie side
// by side in one float surface, each plane W wide and H + 2 x margin high, its own rows in the middle.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "packages/ecc/program.h"
#include "platform/runtime/program.h"
#include "platform/runtime/scratch.h"

namespace ecc {
namespace {

using gkrt::Launch;
using gkrt::Memory;
using gkrt::Plane;

constexpr double kPixelNs = 2.0;
constexpr float kMostGain = 1.5f;  // the largest factor that a motion limit applies

// face::LimitsToWeight over {x0, x1, y0, y1} with its slope found once: the same values.
class Ramp {
 public:
  Ramp(float x0, float x1, float y0, float y1)
      : flat_(x0 >= x1),
        slope_(flat_ ? 0 : (y1 - y0) / (x1 - x0)),
        start_(y0 - x0 * slope_),
        low_(std::min(y0, y1)),
        high_(std::max(y0, y1)) {}
  float operator()(float x) const {
    if (flat_) return 0.0f;
    const float value = start_ + slope_ * x;
    return std::isnan(value) ? 0.0f : std::clamp(value, low_, high_);
  }

 private:
  bool flat_;
  float slope_, start_, low_, high_;
};

// The factor of a seven-value limit {x0, x1, x2, x3, y0, y1, y2} at a magnitude: y0 to y1 over [x0, x1],
// then y1 to y2 over [x2, x3].
class Curve {
 public:
  explicit Curve(const float* l)
      : knee_(l[1]), first_(l[0], l[1], l[4], l[5]), second_(l[2], l[3], l[5], l[6]) {}
  float operator()(float v) const { return v <= knee_ ? first_(v) : second_(v); }

 private:
  float knee_;
  Ramp first_, second_;
};

// A value that is not a number moves nothing.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// The four W x H planes into their places in the unified field, each value scaled by `scale(k, v, x, y)`.
template <class Scale>
void Unify(const Launch& launch, const Plane<const float> (&in)[4], Plane<float> out, int width, int height,
           int margin, const Scale& scale) {
  margin = std::max(margin, 0);
  if (width < 1 || height < 1) return;
  launch.ParallelFor(4 * height, kPixelNs * width, [&](int begin, int end) {
    const gkrt::Scratch<float> values(width);
    for (int job = begin; job < end; ++job) {
      const int k = job / height, y = job % height;
      const int row = margin + y;
      if (row >= out.height()) continue;
      float* to = out.Row(row);
      const int first = k * width, last = std::min(first + width, out.width());
      in[k].ReadRow(0, y, width, values.data());
      for (int x = 0; first + x < last; ++x) to[first + x] = scale(k, Finite(values[x]), x, y);
    }
  });
}

// Fills `margin` rows above and below each plane's own rows, across `columns` columns, from its first and
// last row: row d away from them is blend(edge value, d / (margin + 1)).
template <class Blend>
void Expand(const Launch& launch, Plane<const float> in, Plane<float> out, int columns, int margin,
            int height, const Blend& blend) {
  if (margin < 1 || height < 1) return;
  columns = std::min({columns, in.width(), out.width()});
  launch.ParallelFor(margin, kPixelNs * 2 * columns, [&](int begin, int end) {
    for (int d = begin + 1; d <= end; ++d) {
      const float t = float(d) / float(margin + 1);
      const float* top = in.ClampedRow(margin);
      const float* bottom = in.ClampedRow(margin + height - 1);
      const int above = margin - d, below = margin + height - 1 + d;
      for (int x = 0; x < columns; ++x) {
        if (above >= 0 && above < out.height()) out.Row(above)[x] = blend(top[x], t);
        if (below < out.height()) out.Row(below)[x] = blend(bottom[x], t);
      }
    }
  });
}

// The plain unification: the four planes side by side.
void UnifyUv(const Launch& launch, Plane<const float> u0, Plane<const float> v0, Plane<const float> u1,
             Plane<const float> v1, Plane<float> out, int width, int height, int margin) {
  const Plane<const float> in[4] = {u0, v0, u1, v1};
  Unify(launch, in, out, width, height, margin, [](int, float v, int, int) { return v; });
}

// Each component scaled by its axis' limit at its magnitude (the glasses' limit where it is lower, by the
// glasses weight), between 0 and kMostGain, and, with the gradual mask on, by the mask, which fades the field
// towards the region's border.
void UnifyUvVersion2(const Launch& launch, Plane<const float> u0, Plane<const float> v0,
                     Plane<const float> u1, Plane<const float> v1, Plane<const float> mask, Plane<float> out,
                     Memory limits, int width, int height, int margin, int gradual, float glass) {
  if (limits.size < sizeof(float) * (kGlassesLimitsY + 7)) return;
  const float* l = reinterpret_cast<const float*>(limits.data);
  const float g = std::clamp(Finite(glass), 0.0f, 1.0f);
  const Plane<const float> in[4] = {u0, v0, u1, v1};
  const Curve plain_x(l + kLimitsX), plain_y(l + kLimitsY);
  const Curve glasses_x(l + kGlassesLimitsX), glasses_y(l + kGlassesLimitsY);
  Unify(launch, in, out, width, height, margin, [&](int k, float v, int x, int y) {
    const bool vertical = k % 2 == 1;
    const float plain = (vertical ? plain_y : plain_x)(std::abs(v));
    const float glasses = (vertical ? glasses_y : glasses_x)(std::abs(v));
    // A limit above 1 makes up for the network's shortfall on large movements; one of at most kMostGain
    // keeps a mistuned curve from throwing the iris past the lids, and one below 0 from reversing it.
    const float limit = std::clamp((1 - g) * plain + g * std::min(plain, glasses), 0.0f, kMostGain);
    return v * limit * (gradual ? mask.Clamped(x, y) : 1.0f);
  });
}

// The motion fades to nothing across the margin rows. In place.
void ExpandUv(const Launch& launch, Plane<const float> in, Plane<float> out, int margin, int height) {
  Expand(launch, in, out, in.width(), margin, height, [](float v, float t) { return v * (1 - t); });
}

// Per pixel of both eyes the share of the picture that keeps no sharpening: 1 - the limit curve at the
// length of the motion, so that pixels that moved get the sharpening that undoes the warp's softening. The
// first eye's weights at column 0, the second's at column W.
void CalculateSharpenRegionWeight(const Launch& launch, Plane<const float> u0, Plane<const float> v0,
                                  Plane<const float> u1, Plane<const float> v1, Plane<float> out, int width,
                                  int height, float x0, float x1, float y0, float y1) {
  const Ramp ramp(x0, x1, y0, y1);
  const Plane<const float> u[2] = {u0, u1}, v[2] = {v0, v1};
  if (width < 1 || height < 1) return;
  launch.ParallelFor(2 * height, kPixelNs * width, [&](int begin, int end) {
    const gkrt::Scratch<float> across(width), down(width);
    for (int job = begin; job < end; ++job) {
      const int eye = job / height, y = job % height;
      if (y >= out.height()) continue;
      float* to = out.Row(y);
      const int first = eye * width, last = std::min(first + width, out.width());
      u[eye].ReadRow(0, y, width, across.data());
      v[eye].ReadRow(0, y, width, down.data());
      for (int x = 0; first + x < last; ++x) {
        const float a = Finite(across[x]), b = Finite(down[x]);
        to[first + x] = 1 - std::clamp(ramp(std::sqrt(a * a + b * b)), 0.0f, 1.0f);
      }
    }
  });
}

// Moves both eyes' weights `margin` rows down, then fades them to 1 (no sharpening) across the margin rows.
// In place.
void ExpandSurface(const Launch& launch, Plane<const float> in, Plane<float> out, int margin, int height) {
  if (margin < 1 || height < 1) return;
  const int columns = std::min(in.width(), out.width());
  for (int y = height - 1; y >= 0; --y) {
    if (y + margin >= out.height() || y >= in.height()) continue;
    std::copy_n(in.Row(y), columns, out.Row(y + margin));
  }
  Expand(launch, out, out, columns, margin, height, [](float w, float t) { return w + (1 - w) * t; });
}

// A ring of the given radius, two pixels thick, in 0xRRGGBB, into an NV12 frame or a four-channel image.
void DrawCircle(const Launch& /*launch*/, Memory image, int colour, int radius, int cx, int cy) {
  const float r = float((colour >> 16) & 255), g = float((colour >> 8) & 255), b = float(colour & 255);
  const auto byte = [](float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
  const Plane<uint8_t> pixels(image);
  const Plane<uint8_t> chroma = Plane<uint8_t>::Chroma(image);
  const bool nv12 = image.format == platform::Format::kNv12;
  const int reach = std::max(radius, 0) + 1;
  for (int y = cy - reach; y <= cy + reach; ++y) {
    for (int x = cx - reach; x <= cx + reach; ++x) {
      const float d = std::hypot(float(x - cx), float(y - cy));
      if (std::abs(d - float(radius)) >= 1.0f || y < 0 || y >= pixels.height() || x < 0) continue;
      if (nv12) {
        if (x >= pixels.width()) continue;
        pixels.Row(y)[x] = byte(16 + 0.256788f * r + 0.504129f * g + 0.097906f * b);
        uint8_t* uv = chroma.Row(y / 2) + (x / 2) * 2;
        uv[0] = byte(128 - 0.148223f * r - 0.290993f * g + 0.439216f * b);
        uv[1] = byte(128 + 0.439216f * r - 0.367788f * g - 0.071427f * b);
      } else if (4 * x + 3 < pixels.width()) {
        uint8_t* p = pixels.Row(y) + 4 * x;
        p[0] = byte(b);
        p[1] = byte(g);
        p[2] = byte(r);
      }
    }
  }
}

}  // namespace

const gkrt::KernelTable& Program() {
  static const gkrt::KernelTable table{{
      gkrt::MakeKernel<UnifyUv>("unify_uv"),
      gkrt::MakeKernel<UnifyUvVersion2>("unify_uv_version2"),
      gkrt::MakeKernel<ExpandUv>("expand_uv"),
      gkrt::MakeKernel<CalculateSharpenRegionWeight>("calculateShapenRegionWeight"),
      gkrt::MakeKernel<ExpandSurface>("expandSurface"),
      gkrt::MakeKernel<DrawCircle>("draw_circle"),
  }};
  return table;
}

}  // namespace ecc
