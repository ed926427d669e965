// Bilinear scaling with half-pixel centres, along each axis, as the resize and the blend share it.
#pragma once

#include <array>
#include <climits>

#include "gk4nn/ops/cv/kernel.h"
#include "gk4nn/ops/cv/pixel_rows.h"

namespace gk::vis {

// Where an output pixel reads along one axis: two source pixels and the second's weight.
struct Tap {
  int first;
  int second;
  float weight;
};

// The tap of output pixel i when output pixel centres map to origin + (i + 0.5) * scale, clamped to the
// source's `size` pixels.
inline Tap TapAt(double origin, double scale, int i, int size, bool linear) {
  const double centre = std::clamp(origin + (i + 0.5) * scale, -1.0, size + 1.0);
  if (!linear) {
    const int nearest = std::clamp(static_cast<int>(std::floor(centre)), 0, size - 1);
    return {nearest, nearest, 0};
  }
  const double position = centre - 0.5;
  const double left = std::floor(position);
  const int first = static_cast<int>(left);
  if (first < 0) return {0, 0, 0};
  if (first >= size - 1) return {size - 1, size - 1, 0};
  return {first, first + 1, static_cast<float>(position - left)};
}

// The column taps of a row of output elements, as offsets into the source elements from column `lo` on.
struct ColumnTaps {
  explicit ColumnTaps(int elements) : first(elements), second(elements), weight(elements) {}

  // Fills element e = i * channels + c from tap(i).
  template <class TapOf>
  void Fill(int pixels, int channels, const TapOf& tap_of) {
    const Scratch<Tap> taps(pixels);
    lo = INT32_MAX, hi = 0;
    for (int i = 0; i < pixels; ++i) {
      taps[i] = tap_of(i);
      lo = std::min(lo, taps[i].first);
      hi = std::max(hi, taps[i].second);
    }
    for (int i = 0; i < pixels; ++i) {
      for (int c = 0; c < channels; ++c) {
        const int e = i * channels + c;
        first[e] = (taps[i].first - lo) * channels + c;
        second[e] = (taps[i].second - lo) * channels + c;
        weight[e] = taps[i].weight;
      }
    }
  }

  Scratch<int32_t> first;
  Scratch<int32_t> second;
  Scratch<float> weight;
  int lo = 0;  // the source pixels that the taps span
  int hi = 0;
};

// Source rows of bytes or floats scaled along the row by the column taps into single precision, each gathered
// once while it is one of the latest two asked for. One per thread.
template <class T>
class GatheredRows {
 public:
  GatheredRows(const Channels<const T>& from, const ColumnTaps& columns, int count, const PixelRows& routines)
      : from_(from),
        columns_(columns),
        routines_(routines),
        count_(count),
        span_((columns.hi - columns.lo + 1) * from.channels),
        source_(span_ + kGatherSlack),
        gathered_(2 * size_t(count)) {}

  // Source row r, gathered unless it is held, into the slot that does not hold row `keep`.
  const float* Row(int r, int keep) {
    for (int k = 0; k < 2; ++k) {
      if (held_[k] == r) return Slot(k);
    }
    const int k = held_[0] == keep ? 1 : 0;
    const T* values = from_.values.ClampedRow(r) + columns_.lo * from_.channels;
    // The gather reads past the span: a copy in single precision has the room.
    if constexpr (std::is_same_v<T, float>) {
      std::copy_n(values, span_, source_.data());
    } else {
      routines_.lerp_bytes(source_.data(), span_, values, values, 0);
    }
    routines_.gather_floats(Slot(k), count_, source_.data(), columns_.first.data(), columns_.second.data(),
                            columns_.weight.data());
    held_[k] = r;
    return Slot(k);
  }

  // The two gathered rows of a row tap, upper then lower.
  std::array<const float*, 2> Rows(const Tap& tap) {
    return {Row(tap.first, tap.second), Row(tap.second, tap.first)};
  }

  // The output row of a row tap into `out`, bytes rounded.
  void Blend(const Tap& tap, T* out) {
    const auto [upper, lower] = Rows(tap);
    if constexpr (std::is_same_v<T, float>) {
      routines_.lerp_floats(out, count_, upper, lower, tap.weight);
    } else {
      routines_.lerp_to_bytes(out, count_, upper, lower, tap.weight);
    }
  }

 private:
  float* Slot(int k) const { return gathered_.data() + k * size_t(count_); }

  const Channels<const T>& from_;
  const ColumnTaps& columns_;
  const PixelRows& routines_;
  int count_;
  int span_;
  Scratch<float> source_, gathered_;
  std::array<int, 2> held_{INT_MIN, INT_MIN};
};

}  // namespace gk::vis
