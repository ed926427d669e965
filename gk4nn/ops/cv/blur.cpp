#include "gk4nn/ops/cv/blur.h"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "gk4nn/ops/cv/kernel.h"
#include "gk4nn/ops/cv/pixel_rows.h"

namespace gk::vis {
namespace {

constexpr int kTaps = 9;
constexpr int kHalfTaps = 5;
// What a value costs per tap and pass of BlurPlane, in nanoseconds, as measured: an eye's region stays on the
// calling thread, a frame's is shared.
constexpr double kTapNs = 0.06;

// The taps of a plane: 9 at full resolution, 5 at half.
std::span<const float> TapsOf(const float* weights, int shift) {
  return shift == 0 ? std::span<const float>(weights, kTaps)
                    : std::span<const float>(weights + kTaps, kHalfTaps);
}

// The guide in [0, 1] at the pixels of a plane; empty without a guide.
class Guide {
 public:
  Guide() = default;
  Guide(const Memory& memory, int shift) : shift_(shift) {
    switch (memory.format) {
      case platform::Format::kR32Float:
        floats_ = Plane<const float>(memory);
        break;
      case platform::Format::kBgra:
      case platform::Format::kRgba:
        bytes_ = Plane<const uint8_t>(memory), channels_ = 4, channel_ = 1;
        break;
      default:
        bytes_ = Plane<const uint8_t>(memory);
        break;
    }
  }
  explicit operator bool() const { return !floats_.empty() || !bytes_.empty(); }
  float At(int x, int y) const {
    x <<= shift_, y <<= shift_;
    if (!floats_.empty()) return floats_.Clamped(x, y);
    const int column = std::clamp(x, 0, bytes_.width() / channels_ - 1);
    return bytes_.ClampedRow(y)[column * channels_ + channel_] * (1.0f / 255);
  }
  // `count` values from (x, y) on.
  void Row(int x, int y, int count, float* out) const {
    if (!floats_.empty() && shift_ == 0) return floats_.ReadRow(x, y, count, out);
    for (int i = 0; i < count; ++i) out[i] = At(x + i, y);
  }

 private:
  Plane<const float> floats_;
  Plane<const uint8_t> bytes_;
  int channels_ = 1;
  int channel_ = 0;
  int shift_ = 0;
};

// out[e] = sum over k of taps[k] * row(k)[e]
template <class RowOf>
void AddTaps(const PixelRows& routines, float* out, int count, std::span<const float> taps,
             const RowOf& row_of) {
  std::array<const float*, kTaps> rows;
  for (size_t k = 0; k < taps.size(); ++k) rows[k] = row_of(static_cast<int>(k));
  routines.weighted_rows(out, count, rows.data(), taps.data(), static_cast<int>(taps.size()));
}

template <class T>
void StoreRow(const PixelRows& routines, const float* values, int count, T* out) {
  if constexpr (std::is_same_v<T, float>) {
    std::copy_n(values, count, out);
  } else {
    routines.to_bytes(out, count, values);
  }
}

// One pass over a plane's region, first along rows into single precision, then down columns. Taps that fall
// outside the region take its edge.
template <class T>
void BlurPlane(const Launch& launch, const Channels<const T>& from, const Channels<T>& to, const Rect& region,
               std::span<const float> taps) {
  const int channels = to.channels, reach = static_cast<int>(taps.size()) / 2;
  const int count = region.width * channels;
  const Scratch<float> across(size_t(count) * region.height);
  const PixelRows routines = PixelRows::Best();
  const double row_ns = count * taps.size() * kTapNs;
  launch.ParallelFor(region.height, row_ns, [&](int begin, int end) {
    const Scratch<float> padded(size_t(region.width + 2 * reach) * channels);
    for (int j = begin; j < end; ++j) {
      const T* row = from.values.Row(region.y) + size_t(j) * from.values.stride() + region.x * channels;
      float* inside = padded.data() + reach * channels;
      for (int e = 0; e < count; ++e) inside[e] = row[e];
      for (int i = 1; i <= reach; ++i) {  // the edge pixels repeated
        std::copy_n(inside, channels, inside - i * channels);
        std::copy_n(inside + count - channels, channels, inside + count + (i - 1) * channels);
      }
      AddTaps(routines, across.data() + size_t(j) * count, count, taps,
              [&](int k) { return padded.data() + k * channels; });
    }
  });
  launch.ParallelFor(region.height, row_ns, [&](int begin, int end) {
    const Scratch<float> sums(count);
    for (int j = begin; j < end; ++j) {
      AddTaps(routines, sums.data(), count, taps, [&](int k) {
        return across.data() + size_t(std::clamp(j + k - reach, 0, region.height - 1)) * count;
      });
      StoreRow(routines, sums.data(), count, to.values.Row(region.y + j) + region.x * channels);
    }
  });
}

// The value that the last of four byte channels holds all over a region, if it holds one: the filter leaves
// it as it is, since a weighted mean of equal values rounds back to them.
template <class T>
std::optional<int> EvenLastChannel(const Channels<const T>& from, const Rect& region) {
  if constexpr (!std::is_same_v<T, uint8_t>) {
    return std::nullopt;
  } else {
    if (from.channels != 4) return std::nullopt;
    const uint8_t value = from.values.Row(region.y)[region.x * 4 + 3];
    const uint32_t pattern = uint32_t{value} << 24;  // the fourth byte is the highest of a little-endian word
    for (int j = 0; j < region.height; ++j) {
      const uint8_t* row = from.values.Row(region.y + j) + region.x * 4;
      uint32_t differ = 0;
      for (int i = 0; i < region.width; ++i) {
        uint32_t pixel;
        std::memcpy(&pixel, row + size_t(i) * 4, 4);
        differ |= (pixel ^ pattern) & 0xff000000u;
      }
      if (differ != 0) return std::nullopt;
    }
    return value;
  }
}

// The same, each tap weighed also by Similarity of the guide at it and at the centre, and the weights
// normalised. The channels are worked on as planes, so that the loops run along contiguous values. Two
// pixels count for each other alike, so each similarity is worked out once for both.
template <class T>
void GuidedBlurPlane(const Launch& launch, const Channels<const T>& from, const Channels<T>& to,
                     const Rect& region, std::span<const float> taps, const Guide& guide) {
  const int channels = to.channels, reach = static_cast<int>(taps.size()) / 2, width = region.width;
  const int tap_count = static_cast<int>(taps.size()), height = region.height;
  const std::optional<int> even = EvenLastChannel(from, region);
  const int blurred = even ? channels - 1 : channels;  // the channels filtered
  const size_t area = size_t(width) * height;
  const Scratch<float> guides(area), across(area * channels);
  const auto guide_row = [&](int j) { return guides.data() + size_t(j) * width; };
  const auto plane_row = [&](int c, int j) { return across.data() + c * area + size_t(j) * width; };
  const double cost = double(width) * taps.size() * (channels + 2) * 0.05;
  const PixelRows routines = PixelRows::Best();
  launch.ParallelFor(height, cost, [&](int begin, int end) {
    const size_t padded_width = width + 2 * reach;
    const Scratch<float> padded(padded_width * (channels + 1)), similar(size_t(width + reach) * reach);
    float* const padded_guide = padded.data() + padded_width * channels;
    std::array<const float*, kTaps> near{};
    std::array<const float*, kTaps * 4> values;
    std::array<float*, 4> out;
    for (int k = 0; k < tap_count; ++k) {
      for (int c = 0; c < blurred; ++c) values[k * blurred + c] = padded.data() + c * padded_width + k;
    }
    // similar[n] at m: between the pixels m - 1 - n and m of the row, for the taps n + 1 to either side.
    for (int n = 0; n < reach; ++n) {
      float* row = similar.data() + size_t(n) * (width + reach);
      near[reach - 1 - n] = row;
      near[reach + 1 + n] = row + n + 1;
    }
    std::array<float*, 4> planes;
    for (int c = 0; c < channels; ++c) planes[c] = padded.data() + c * padded_width + reach;
    for (int j = begin; j < end; ++j) {
      guide.Row(region.x, region.y + j, width, guide_row(j));  // the second pass reads it too
      const T* row = from.values.Row(region.y + j) + region.x * channels;
      if constexpr (std::is_same_v<T, uint8_t>) {
        routines.split_bytes(planes.data(), channels, width, row);
      } else {
        for (int c = 0; c < channels; ++c) {
          for (int i = 0; i < width; ++i) planes[c][i] = row[i * channels + c];
        }
      }
      std::copy_n(guide_row(j), width, padded_guide + reach);
      for (int c = 0; c <= channels; ++c) {  // the edge pixels repeated, and the guide's
        float* plane = padded.data() + c * padded_width + reach;
        std::fill(plane - reach, plane, plane[0]);
        std::fill(plane + width, plane + width + reach, plane[width - 1]);
      }
      for (int n = 0; n < reach; ++n) {
        routines.similarity(similar.data() + size_t(n) * (width + reach), width + n + 1,
                            padded_guide + reach - 1 - n, padded_guide + reach);
      }
      for (int c = 0; c < blurred; ++c) out[c] = plane_row(c, j);
      routines.guided_taps(out.data(), blurred, width, guide_row(j), nullptr, near.data(), values.data(),
                           taps.data(), tap_count);
    }
  });
  launch.ParallelFor(height, cost, [&](int begin, int end) {
    // The similarities of each row to the `reach` rows below it, kept while rows above may read them, and
    // those of a top row to the first, which the edge repeats.
    constexpr int kKept = 8;
    static_assert(kKept > kTaps / 2);
    const Scratch<float> sum(size_t(width) * channels), below(size_t(width) * reach * kKept),
        top(size_t(width) * reach);
    const auto below_of = [&](int j, int n) {
      return below.data() + size_t((j % kKept) * reach + n) * width;
    };
    const auto find_below = [&](int j) {
      for (int n = 0; n < reach; ++n) {
        routines.similarity(below_of(j, n), width, guide_row(j), guide_row(std::min(j + 1 + n, height - 1)));
      }
    };
    for (int j = std::max(begin - reach, 0); j < begin; ++j) find_below(j);
    std::array<const float*, kTaps> near{};
    std::array<const float*, kTaps * 4> values;
    std::array<float*, 4> out;
    for (int c = 0; c < channels; ++c) out[c] = sum.data() + size_t(c) * width;
    if (even) std::fill_n(out[blurred], width, static_cast<float>(*even));
    for (int j = begin; j < end; ++j) {
      find_below(j);
      for (int k = 0; k < tap_count; ++k) {
        const int source = std::clamp(j + k - reach, 0, height - 1);
        for (int c = 0; c < blurred; ++c) values[k * blurred + c] = plane_row(c, source);
      }
      for (int n = 0; n < reach; ++n) {
        near[reach + 1 + n] = below_of(j, n);
        if (j - 1 - n >= 0) {
          near[reach - 1 - n] = below_of(j - 1 - n, n);
        } else {
          float* edge = top.data() + size_t(n) * width;
          routines.similarity(edge, width, guide_row(0), guide_row(j));
          near[reach - 1 - n] = edge;
        }
      }
      routines.guided_taps(out.data(), blurred, width, guide_row(j), nullptr, near.data(), values.data(),
                           taps.data(), tap_count);
      T* target = to.values.Row(region.y + j) + region.x * channels;
      if constexpr (std::is_same_v<T, uint8_t>) {
        routines.join_bytes(target, channels, width, out.data());
      } else {
        for (int c = 0; c < channels; ++c) {
          for (int i = 0; i < width; ++i) target[i * channels + c] = sum[size_t(c) * width + i];
        }
      }
    }
  });
}

int BlurImage(const Launch& launch, const Memory& in, const Memory* guide, const Memory& out,
              const Memory& weights, int format, const Rect& region) {
  if (weights.size < sizeof(BlurWeights)) return GK_INVALID_ARGUMENTS;
  const auto* taps = reinterpret_cast<const float*>(weights.data);
  const bool known = ForEachPlanePair(in, out, LayoutOf(format), [&](const auto& from, const auto& to) {
    const Rect part = from.Clip(to.Clip(to.Cover(region)));
    if (part.empty()) return;
    if (guide)
      return GuidedBlurPlane(launch, from, to, part, TapsOf(taps, to.shift), Guide(*guide, to.shift));
    BlurPlane(launch, from, to, part, TapsOf(taps, to.shift));
  });
  return known ? 0 : GK_INVALID_ARGUMENTS;
}

int GaussianBlur(const Launch& launch, Memory in, Memory out, Memory weights, int format, int x, int y,
                 int width, int height) {
  return BlurImage(launch, in, nullptr, out, weights, format, {x, y, width, height});
}

// The region is the thread space's blocks of 8 x 8 pixels.
int JointBilateralBlur(const Launch& launch, Memory in, Memory guide, Memory out, Memory weights, int format,
                       int x, int y) {
  return BlurImage(launch, in, &guide, out, weights, format, {x, y, launch.width * 8, launch.height * 8});
}

}  // namespace

BlurWeights ComputeBlurWeights(float radius, int iterations, int blur_type) {
  BlurWeights w{};
  const auto normalise = [&](int first, int count) {
    float sum = 0;
    for (int k = first; k < first + count; ++k) sum += w[k];
    for (int k = first; k < first + count; ++k) w[k] /= sum;
  };
  if (blur_type != BlurParameter::kBox) {
    const float s = radius * radius / 9 + 1e-6f;
    for (int k = -4; k <= 4; ++k) w[k + 4] = std::exp(static_cast<float>(k * k) * -0.5f / s);
    for (int k = -2; k <= 2; ++k) w[k + 11] = std::exp(static_cast<float>(k * k) * -2.0f / s);
    normalise(0, kTaps);
    normalise(kTaps, kHalfTaps);
    return w;
  }
  const float v = radius * radius / static_cast<float>(std::max(iterations, 1));
  const float l = std::floor((std::sqrt(12 * v + 1) - 1) * 0.5f);
  const float below = (v - (l + 1) * (l + 1)) * 6;
  const float wide = below != 0 ? (l * (l + 1) - 3 * v) * (2 * l + 1) / below + l : l;
  const int h = std::clamp(static_cast<int>(wide), 0, 4), h2 = h / 2;
  for (int k = -h; k <= h; ++k) w[k + 4] = 1.0f / static_cast<float>(2 * h + 1);
  for (int k = -h2; k <= h2; ++k) w[k + 11] = 1.0f / static_cast<float>(2 * h2 + 1);
  return w;
}

Kernels BlurKernels() {
  return {
      MakeKernel<GaussianBlur>("gaussian_blur"),
      MakeKernel<JointBilateralBlur>("joint_bilateral_blur"),
  };
}

namespace layer {

int Blur::Check(const BlurParameter& p) const {
  if (p.blur_type < BlurParameter::kGaussian || p.blur_type > BlurParameter::kBox) return GK_NOT_IMPLEMENTED;
  if (!(p.radius >= 0 && p.radius <= BlurParameter::kLargestRadius)) {  // NaN too
    GK_LOG(kError, "Radius should be in [0, 100], radius=%f", p.radius);
    return GK_INVALID_ARGUMENTS;
  }
  return 0;
}

// New weights only for a new radius or pass count; the old ones stay until the new are in place.
int Blur::Update() {
  if (weights_ && p_.radius == weights_radius_ && p_.iterations == weights_iterations_) return 0;
  const BlurWeights weights = ComputeBlurWeights(p_.radius, p_.iterations, p_.blur_type);
  OwnedSurface buffer = UploadBuffer(context_.device, std::as_bytes(std::span(weights)));
  if (!buffer) return GK_SURFACE_ALLOCATION_FAILURE;
  weights_ = std::move(buffer);
  weights_radius_ = p_.radius;
  weights_iterations_ = p_.iterations;
  return 0;
}

int Blur::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  if (p_.blur_type == BlurParameter::kJointBilateral) {
    return Bind(In{0}, In{1}, Out{0}, weights_, p_.format, p_.x, p_.y);
  }
  return Bind(In{0}, Out{0}, weights_, p_.format, p_.x, p_.y, p_.width, p_.height);
}

}  // namespace layer

namespace module {

int Blur::Build(const BlurParameter& record) {
  BlurParameter p = record;
  if (p.format == kBytePlane || p.format == kNv12) {
    p.x = p.x / 4 * 4;  // toward zero
    p.width = p.width / 4 * 4;
  }
  // Another filter needs other kernels: the layers are made anew, and so is their count.
  if (!layers_.empty() && p.blur_type != p_.blur_type) Clear();
  if (layers_.empty()) {
    if (p.iterations > BlurParameter::kMostIterations) {
      GK_LOG(kWarning, "blur iteration exceeded max kernel limit: %d", p.iterations);
      return GK_EXCEED_MAX_KERNEL_PER_ENQUEUE;
    }
    if (p.iterations < 1) {
      GK_LOG(kWarning, "blur iteration invalid: %d", p.iterations);
      return GK_INVALID_ARGUMENTS;
    }
    GK_LOG(kDebug, "blur iteration: %d, blur type: %d", p.iterations, p.blur_type);
  }
  const size_t passes = layers_.empty() ? static_cast<size_t>(p.iterations) : layers_.size();
  for (size_t pass = 0; pass < passes; ++pass) {
    GK_RETURN_IF_FAILED(
        PlaceLayer<layer::Blur>(pass, p, {"Failed to reset layer blur", "Fail to insert layer blur"}));
  }
  intermediate_count_ = passes == 1 ? 0 : 2;
  p_ = p;
  return 0;
}

// Passes ping-pong between the first two intermediates; the joint bilateral filter's keep their guide.
int Blur::Call(const Surfaces& inputs, const Surfaces& intermediates, const Surfaces& outputs) {
  const size_t passes = layers_.size();
  const bool guided = p_.blur_type == BlurParameter::kJointBilateral;
  if (guided && inputs.size() < 2) return GK_NOT_ENOUGH_SURFACE;
  for (size_t pass = 0; pass < passes; ++pass) {
    Surfaces from = pass == 0 ? inputs : Surfaces{intermediates[(pass - 1) % 2]};
    if (pass > 0 && guided) from.push_back(inputs[1]);
    const Surfaces to = pass + 1 == passes ? outputs : Surfaces{intermediates[pass % 2]};
    GK_RETURN_IF_FAILED(PushInLayer(pass, true, from, to));
  }
  return 0;
}

}  // namespace module
}  // namespace gk::vis
