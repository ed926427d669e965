#include "gk4nn/ops/cv/blend.h"

#include <cmath>

#include "gk4nn/ops/cv/kernel.h"
#include "gk4nn/ops/cv/pixel_rows.h"
#include "gk4nn/ops/cv/scaling.h"

namespace gk::vis {
namespace {

float Unit(float value) { return std::isnan(value) ? 0 : std::clamp(value, 0.0f, 1.0f); }

// The largest value of a layout: white, or NV12's white luma.
float WhiteOf(Layout layout) { return layout == Layout::kFloat ? 1 : layout == Layout::kNv12 ? 235 : 255; }

// Every colour value c of the region becomes c + weight * mask * (white - c); alpha and NV12's chroma stay.
void Blend(const Launch& launch, Memory in, Memory out, Memory mask_memory, float weight, int width,
           int height, int x, int y, int /*extra*/) {
  const Layout layout = LayoutOf(out.format);
  const Plane<const float> mask(mask_memory);
  const float white = WhiteOf(layout);
  ForEachPlanePair(in, out, layout, [&](const auto& from, const auto& to) {
    using T = typename std::decay_t<decltype(to)>::Value;
    const Rect area = to.Clip(to.Cover({x, y, width, height}));
    const int colours = to.shift ? 0 : std::min(to.channels, 3);  // NV12's chroma is copied
    const int channels = to.channels;
    // Nothing to lift, in place: the region stays as it is.
    if ((colours == 0 || weight == 0) && in.data == out.data) return;
    launch.ParallelFor(area.height, area.width * kPixelNs, [&](int begin, int end) {
      const Scratch<T> spare(size_t(area.width) * channels);
      const Scratch<float> lift(area.width);
      for (int j = begin; j < end; ++j) {
        const int row = area.y + j;
        const T* source = PixelsAt(from, area.x, row, area.width, spare.data());
        T* target = to.values.Row(row) + area.x * channels;
        mask.ReadRow(area.x - x, row - y, area.width, lift.data());
        for (int i = 0; i < area.width; ++i) lift[i] = colours ? Unit(weight * lift[i]) : 0;
        for (int i = 0; i < area.width; ++i) {
          // All channels before any store: a byte store may alias everything read above.
          T pixel[4];
          for (int c = 0; c < channels; ++c) {
            const T v = source[i * channels + c];
            const float value = static_cast<float>(v);
            pixel[c] = c < colours ? Store<T>(value + lift[i] * (white - value)) : v;
          }
          std::copy_n(pixel, channels, target + i * channels);
        }
      }
    });
  });
}

// The top-left corner shows the weight map, shrunk to test_width x test_height, as grey.
void ShowWeights(const Memory& out, Layout layout, const Plane<const float>& weights, int test_width,
                 int test_height) {
  if (test_width <= 0 || test_height <= 0 || weights.empty()) return;
  const auto weight_at = [&](int i, int j) {
    return Unit(weights.Clamped(int64_t{i} * weights.width() / test_width,
                                int64_t{j} * weights.height() / test_height));
  };
  if (layout == Layout::kNv12) {
    const Plane<uint8_t> luma(out);
    const auto chroma = Plane<uint8_t>::Chroma(out);
    const Rect area = luma.Clip({0, 0, test_width, test_height});
    for (int j = 0; j < area.height; ++j) {
      for (int i = 0; i < area.width; ++i) luma.Row(j)[i] = Store<uint8_t>(16 + 219 * weight_at(i, j));
    }
    const Rect pairs = chroma.Clip({0, 0, 2 * CeilDiv(area.width, 2), CeilDiv(area.height, 2)});
    for (int j = 0; j < pairs.height; ++j) std::fill_n(chroma.Row(j), pairs.width, uint8_t{128});
  } else if (layout == Layout::kFourBytes) {
    const Plane<uint32_t> pixels(out);
    const Rect area = pixels.Clip({0, 0, test_width, test_height});
    for (int j = 0; j < area.height; ++j) {
      for (int i = 0; i < area.width; ++i)
        pixels.Row(j)[i] = Store<uint8_t>(255 * weight_at(i, j)) * 0x010101u | 0xff000000u;
    }
  }
}

// Working rows for MixRow, enough for `count` values of a row.
template <class T>
struct MixSpares {
  explicit MixSpares(int count) : a(count), b(count), w(2 * size_t(count)), expanded(count) {}
  Scratch<T> a, b;
  Scratch<float> w, expanded;
};

// Input 1's row, as it is or as it is made from two rows of floats: the rounded blend of upper and lower.
struct LerpedRow {
  const float* upper;
  const float* lower;
  float weight;
};

inline void MixValues(const PixelRows& routines, uint8_t* out, int count, const uint8_t* x, const uint8_t* y,
                      const float* w) {
  routines.mix_bytes(out, count, x, y, w);
}
inline void MixValues(const PixelRows& routines, uint8_t* out, int count, const uint8_t* x,
                      const LerpedRow& y, const float* w) {
  routines.mix_lerped_bytes(out, count, x, y.upper, y.lower, y.weight, w);
}
inline void MixValues(const PixelRows& /*routines*/, float* out, int count, const float* x, const float* y,
                      const float* w) {
  for (int e = 0; e < count; ++e) out[e] = y[e] + Unit(w[e]) * (x[e] - y[e]);
}
inline void MixPairs(const PixelRows& routines, uint8_t* out, int count, const uint8_t* x, const uint8_t* y,
                     const float* w0, const float* w1) {
  routines.mix_chroma(out, count, x, y, w0, w1);
}
inline void MixPairs(const PixelRows& routines, uint8_t* out, int count, const uint8_t* x, const LerpedRow& y,
                     const float* w0, const float* w1) {
  routines.mix_lerped_chroma(out, count, x, y.upper, y.lower, y.weight, w0, w1);
}

// Rows of the weight map as they stand, `count` values from column 0, the edge repeated beyond them.
struct PlainWeights {
  const Plane<const float>& map;

  const float* Row(int r, int count, float* spare) const { return RowAt(map, 0, r, count, spare); }
};

// Row j of a plane's area: y + w (x - y) with x from input 0, y input 1's row and w from the weight rows,
// clamped to [0, 1].
template <class T, class Y, class Weights>
void MixRow(const PixelRows& routines, const Channels<const T>& a, const Y& y, Weights& weights,
            const Channels<T>& to, const Rect& area, int j, const MixSpares<T>& spares) {
  const int count = area.width * to.channels;
  const T* x = PixelsAt(a, 0, j, area.width, spares.a.data());
  T* target = to.values.Row(j);
  if constexpr (std::is_same_v<T, uint8_t>) {
    if (to.shift == 1) {  // NV12's chroma: one weight for each pixel of its two rows
      const float* w0 = weights.Row(2 * j, count, spares.w.data());
      const float* w1 = weights.Row(2 * j + 1, count, spares.w.data() + count);
      return MixPairs(routines, target, count, x, y, w0, w1);
    }
  }
  const float* w = weights.Row(j, area.width, spares.w.data());
  if (const int channels = to.channels; channels > 1) {
    for (int i = 0; i < area.width; ++i) std::fill_n(spares.expanded.data() + i * channels, channels, w[i]);
    w = spares.expanded.data();
  }
  MixValues(routines, target, count, x, y, w);
}

template <class T>
void MixPlane(const Launch& launch, const PixelRows& routines, const Channels<const T>& a,
              const Channels<const T>& b, const Plane<const float>& weights, const Channels<T>& to, int width,
              int height) {
  const Rect area = to.Clip(to.Cover({0, 0, width, height}));
  if (area.empty()) return;
  const int count = area.width * to.channels;
  launch.ParallelFor(area.height, count * kPixelNs, [&](int begin, int end) {
    const MixSpares<T> spares(count);
    PlainWeights plain{weights};
    for (int j = begin; j < end; ++j) {
      const T* y = PixelsAt(b, 0, j, area.width, spares.b.data());
      MixRow(routines, a, y, plain, to, area, j, spares);
    }
  });
}

// Input 1's rows of one NV12 plane over the area: its own or, where it is smaller, enlarged to the area as
// the bilinear resize of the image to width x height makes them.
class SecondRows {
 public:
  SecondRows(const Channels<const uint8_t>& plane, const Rect& area, int width, int height)
      : plane_(plane), area_(area), columns_(area.width * plane.channels) {
    enlarged_ = !plane.values.empty() && (plane.width() < area.width || plane.height() < area.height);
    if (!enlarged_) return;
    scale_x_ = static_cast<double>(plane.width() << plane.shift) / width;
    scale_y_ = static_cast<double>(plane.height() << plane.shift) / height;
    columns_.Fill(area.width, plane.channels,
                  [&](int i) { return TapAt(0, scale_x_, i, plane.width(), true); });
  }

  // Mixes row j of the area: input 0's and input 1's under the weight map.
  class Mixer {
   public:
    Mixer(const SecondRows& rows, const PixelRows& routines)
        : rows_(rows),
          routines_(routines),
          gathered_(rows.plane_, rows.columns_, rows.area_.width * rows.plane_.channels, routines) {}

    template <class Weights>
    void Mix(const Channels<const uint8_t>& a, Weights& weights, const Channels<uint8_t>& to, int j,
             const MixSpares<uint8_t>& spares) {
      const Channels<const uint8_t>& plane = rows_.plane_;
      if (!rows_.enlarged_) {
        const uint8_t* y = PixelsAt(plane, 0, j, rows_.area_.width, spares.b.data());
        return MixRow(routines_, a, y, weights, to, rows_.area_, j, spares);
      }
      const Tap tap = TapAt(0, rows_.scale_y_, j, plane.height(), true);
      const auto [upper, lower] = gathered_.Rows(tap);
      MixRow(routines_, a, LerpedRow{upper, lower, tap.weight}, weights, to, rows_.area_, j, spares);
    }

   private:
    const SecondRows& rows_;
    const PixelRows& routines_;
    GatheredRows<uint8_t> gathered_;
  };

 private:
  const Channels<const uint8_t>& plane_;
  Rect area_;
  ColumnTaps columns_;
  bool enlarged_ = false;
  double scale_x_ = 1, scale_y_ = 1;
};

// The weight map's rows over `columns` pixels: its own or, where it is smaller than width x height, enlarged
// to that as the bilinear resize of the map makes it and then read with the edge repeated.
class WeightRows {
 public:
  WeightRows(const Plane<const float>& map, int columns, int width, int height)
      : map_{map, 1, 0}, columns_(columns), taps_(columns) {
    enlarged_ = !map.empty() && width > 0 && height > 0 && map.width() <= width && map.height() <= height &&
                (map.width() < width || map.height() < height);
    if (!enlarged_) return;
    scale_y_ = static_cast<double>(map.height()) / height;
    last_row_ = height - 1;
    const double scale_x = static_cast<double>(map.width()) / width;
    taps_.Fill(columns, 1,
               [&](int i) { return TapAt(0, scale_x, std::min(i, width - 1), map.width(), true); });
  }

  // One per thread: the latest two rows it made.
  class Reader {
   public:
    Reader(const WeightRows& rows, const PixelRows& routines)
        : rows_(rows),
          routines_(routines),
          gathered_(rows.map_, rows.taps_, rows.enlarged_ ? rows.columns_ : 0, routines),
          made_(rows.enlarged_ ? 2 * size_t(rows.columns_) : 0) {}

    // Row r of the weights, `count` values (no more than `columns`) from column 0.
    const float* Row(int r, int count, float* spare) {
      if (!rows_.enlarged_) return RowAt(rows_.map_.values, 0, r, count, spare);
      r = std::min(r, rows_.last_row_);
      for (int k = 0; k < 2; ++k) {
        if (held_[k] == r) return Slot(k);
      }
      const int k = held_[0] == r - 1 ? 1 : 0;  // rows come in ascending pairs: keep the one before
      const Tap tap = TapAt(0, rows_.scale_y_, r, rows_.map_.height(), true);
      const auto [upper, lower] = gathered_.Rows(tap);
      routines_.lerp_floats(Slot(k), rows_.columns_, upper, lower, tap.weight);
      held_[k] = r;
      return Slot(k);
    }

   private:
    float* Slot(int k) const { return made_.data() + k * size_t(rows_.columns_); }

    const WeightRows& rows_;
    const PixelRows& routines_;
    GatheredRows<float> gathered_;
    Scratch<float> made_;
    std::array<int, 2> held_{INT_MIN, INT_MIN};
  };

 private:
  Channels<const float> map_;
  int columns_;
  ColumnTaps taps_;
  bool enlarged_ = false;
  double scale_y_ = 1;
  int last_row_ = 0;
};

// NV12 in one pass: chroma row j with the two luma rows that it covers, which read the same weight rows.
void MixNv12(const Launch& launch, const PixelRows& routines, const Memory& in0, const Memory& in1,
             const Plane<const float>& weights, const Memory& out, int width, int height) {
  const Channels<const uint8_t> luma[2] = {{Plane<const uint8_t>(in0), 1, 0},
                                           {Plane<const uint8_t>(in1), 1, 0}};
  const Channels<const uint8_t> chroma[2] = {{Plane<const uint8_t>::Chroma(in0), 2, 1},
                                             {Plane<const uint8_t>::Chroma(in1), 2, 1}};
  const Channels<uint8_t> luma_out{Plane<uint8_t>(out), 1, 0}, chroma_out{Plane<uint8_t>::Chroma(out), 2, 1};
  const Rect luma_area = luma_out.Clip(luma_out.Cover({0, 0, width, height}));
  const Rect chroma_area = chroma_out.Clip(chroma_out.Cover({0, 0, width, height}));
  const SecondRows second_luma(luma[1], luma_area, width, height);
  const SecondRows second_chroma(chroma[1], chroma_area, width, height);
  const int rows = std::max(chroma_area.height, CeilDiv(luma_area.height, 2));
  const int count = std::max(luma_area.width, chroma_area.width * 2);
  const WeightRows weight_rows(weights, count, width, height);
  launch.ParallelFor(rows, 2 * count * kPixelNs, [&](int begin, int end) {
    const MixSpares<uint8_t> spares(count);
    SecondRows::Mixer luma_mixer(second_luma, routines), chroma_mixer(second_chroma, routines);
    WeightRows::Reader weight_reader(weight_rows, routines);
    for (int j = begin; j < end; ++j) {
      for (const int row : {2 * j, 2 * j + 1}) {
        if (row < luma_area.height && !luma_area.empty())
          luma_mixer.Mix(luma[0], weight_reader, luma_out, row, spares);
      }
      if (j < chroma_area.height && !chroma_area.empty())
        chroma_mixer.Mix(chroma[0], weight_reader, chroma_out, j, spares);
    }
  });
}

int MultiBlend(const Launch& launch, Memory in0, Memory in1, Memory weight_map, Memory out, int channel_type,
               int width, int height, uint32_t test_width, uint32_t test_height, int, int, int, int, int, int,
               int test_mode) {
  const Layout layout = LayoutOf(channel_type);
  const Plane<const float> weights(weight_map);
  const PixelRows routines = PixelRows::Best();
  // Input 1's plane that matches one of input 0.
  const auto second = [&]<class T>(const Channels<const T>& first) {
    Channels<const T> other = first;
    other.values = first.shift ? Plane<const T>::Chroma(in1) : Plane<const T>(in1);
    return other;
  };
  if (layout == Layout::kNv12) {
    MixNv12(launch, routines, in0, in1, weights, out, width, height);
  } else {
    const bool known = ForEachPlanePair(in0, out, layout, [&](const auto& from, const auto& to) {
      MixPlane(launch, routines, from, second(from), weights, to, width, height);
    });
    if (!known) return GK_INVALID_ARGUMENTS;
  }
  if (test_mode == 1) {
    ShowWeights(out, layout, weights, static_cast<int>(test_width), static_cast<int>(test_height));
  }
  return 0;
}

// Unsharp masking with a threshold: only differences above `condition` levels are sharpened. NV12's chroma
// and alpha are input 0's.
void ConditionalBlend(const Launch& launch, Memory in0, Memory in1, Memory out, float weight0, float weight1,
                      int condition, int channel_type, int x, int y) {
  const Layout layout = LayoutOf(channel_type);
  const Rect region{x, y, launch.width * 8, launch.height * 8};
  const float threshold = static_cast<float>(condition) / (layout == Layout::kFloat ? 255 : 1);
  ForEachPlanePair(in0, out, layout, [&](const auto& a, const auto& to) {
    using T = typename std::decay_t<decltype(to)>::Value;
    Channels<const T> b = a;
    b.values = a.shift ? Plane<const T>::Chroma(in1) : Plane<const T>(in1);
    const Rect area = to.Clip(to.Cover(region));
    const int colours = to.shift ? 0 : std::min(to.channels, 3);
    const int count = area.width * to.channels;
    const int channels = to.channels;
    const PixelRows routines = PixelRows::Best();
    launch.ParallelFor(area.height, count * kPixelNs, [&](int begin, int end) {
      const Scratch<T> spare_a(count), spare_b(count);
      for (int j = area.y + begin; j < area.y + end; ++j) {
        const T* first = PixelsAt(a, area.x, j, area.width, spare_a.data());
        const T* blurred = PixelsAt(b, area.x, j, area.width, spare_b.data());
        T* target = to.values.Row(j) + area.x * channels;
        if constexpr (std::is_same_v<T, uint8_t>) {
          routines.sharpen_bytes(target, count, first, blurred, weight0, weight1, threshold, channels,
                                 colours);
        } else {
          for (int i = 0; i < area.width; ++i) {
            for (int c = 0; c < channels; ++c) {
              const int e = i * channels + c;
              const float p = first[e], q = blurred[e];
              target[e] = c < colours && std::abs(p - q) > threshold ? weight0 * p + weight1 * q : p;
            }
          }
        }
      }
    });
  });
}

}  // namespace

Kernels BlendKernels() {
  return {
      MakeKernel<Blend>("blend"),
      MakeKernel<MultiBlend>("multi_blend"),
      MakeKernel<ConditionalBlend>("conditional_blend"),
  };
}

namespace module {

int ConditionalBlend::Build(const ConditionalBlendParameter& p) {
  ConditionalBlendParameter aligned = p;
  if (p.channel_type == kNv12) {
    aligned.x = p.x / 4 * 4;  // toward zero
    aligned.width = p.width / 4 * 4;
  }
  return PlaceLayer<layer::ConditionalBlend>(
      0, aligned, {"Failed to reset layer conditional_blend", "Fail to insert layer conditional_blend"});
}

}  // namespace module
}  // namespace gk::vis
