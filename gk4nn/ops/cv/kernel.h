// What the kernels of the vision program share: the pixel layouts and their planes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "gk4nn/ops/cv/image.h"
#include "platform/runtime/program.h"

namespace gk::vis {

using gkrt::Kernels;
using gkrt::Launch;
using gkrt::MakeKernel;
using gkrt::Memory;
using gkrt::Plane;
using gkrt::Rect;
using gkrt::Sampler;
using gkrt::Scratch;

Kernels BlendKernels();
Kernels BlurKernels();
Kernels ColorKernels();
Kernels RemapKernels();
Kernels ResampleKernels();
Kernels StitchKernels();
Kernels ToneKernels();

// Rough costs of one value, for Launch::ParallelFor.
constexpr double kPixelNs = 0.5;
constexpr double kCopyNs = 0.05;

enum class Layout { kNone, kFloat, kByte, kNv12, kFourBytes };

constexpr Layout LayoutOf(int channel_type) {
  switch (channel_type) {
    case kFloatPlane:
      return Layout::kFloat;
    case kBytePlane:
      return Layout::kByte;
    case kNv12:
      return Layout::kNv12;
    case kBgra:
    case kYuva:
    case kGray4:
      return Layout::kFourBytes;
    default:
      return Layout::kNone;
  }
}

// The layout of a surface of this format; kernels that take no channel type go by it.
constexpr Layout LayoutOf(platform::Format format) {
  switch (format) {
    case platform::Format::kR32Float:
      return Layout::kFloat;
    case platform::Format::kA8:
      return Layout::kByte;
    case platform::Format::kNv12:
      return Layout::kNv12;
    case platform::Format::kBgra:
    case platform::Format::kRgba:
      return Layout::kFourBytes;
    default:
      return Layout::kNone;
  }
}

// Interleaved values, `channels` to a pixel, at the image's resolution divided by 2^shift.
template <class T>
struct Channels {
  using Value = T;

  Plane<T> values;
  int channels = 1;
  int shift = 0;

  int width() const { return values.width() / channels; }
  int height() const { return values.height(); }
  // The pixels of this plane that an image rectangle touches.
  Rect Cover(const Rect& image) const {
    const int round = (1 << shift) - 1;
    const int x = image.x >> shift, y = image.y >> shift;
    return {x, y, ((image.x + image.width + round) >> shift) - x,
            ((image.y + image.height + round) >> shift) - y};
  }
  // What of a rectangle of pixels lies inside.
  Rect Clip(const Rect& rect) const {
    const auto edge = [](int64_t value, int size) {
      return static_cast<int>(std::clamp<int64_t>(value, 0, size));
    };
    const int x = edge(rect.x, width()), y = edge(rect.y, height());
    return {x, y, edge(int64_t{rect.x} + rect.width, width()) - x,
            edge(int64_t{rect.y} + rect.height, height()) - y};
  }
  operator Channels<const T>() const requires(!std::is_const_v<T>) { return {values, channels, shift}; }
};

// Calls visit(Channels<T>) for each plane of a surface laid out so: luma, then chroma, of NV12. T is the
// plane's value type, made const when Const is. False for an unknown layout.
template <bool kConst = false, class Visit>
bool ForEachPlane(const Memory& memory, Layout layout, const Visit& visit) {
  using Byte = std::conditional_t<kConst, const uint8_t, uint8_t>;
  using Float = std::conditional_t<kConst, const float, float>;
  switch (layout) {
    case Layout::kFloat:
      visit(Channels<Float>{Plane<Float>(memory), 1, 0});
      return true;
    case Layout::kByte:
      visit(Channels<Byte>{Plane<Byte>(memory), 1, 0});
      return true;
    case Layout::kFourBytes:
      visit(Channels<Byte>{Plane<Byte>(memory), 4, 0});
      return true;
    case Layout::kNv12:
      visit(Channels<Byte>{Plane<Byte>(memory), 1, 0});
      visit(Channels<Byte>{Plane<Byte>::Chroma(memory), 2, 1});
      return true;
    case Layout::kNone:
      return false;
  }
  return false;
}

// The same over two surfaces of one layout, plane by plane: visit(Channels<const T> in, Channels<T> out).
template <class Visit>
bool ForEachPlanePair(const Memory& in, const Memory& out, Layout layout, const Visit& visit) {
  switch (layout) {
    case Layout::kFloat:
      visit(Channels<const float>{Plane<const float>(in), 1, 0}, Channels<float>{Plane<float>(out), 1, 0});
      return true;
    case Layout::kByte:
    case Layout::kFourBytes: {
      const int channels = layout == Layout::kByte ? 1 : 4;
      visit(Channels<const uint8_t>{Plane<const uint8_t>(in), channels, 0},
            Channels<uint8_t>{Plane<uint8_t>(out), channels, 0});
      return true;
    }
    case Layout::kNv12:
      visit(Channels<const uint8_t>{Plane<const uint8_t>(in), 1, 0},
            Channels<uint8_t>{Plane<uint8_t>(out), 1, 0});
      visit(Channels<const uint8_t>{Plane<const uint8_t>::Chroma(in), 2, 1},
            Channels<uint8_t>{Plane<uint8_t>::Chroma(out), 2, 1});
      return true;
    case Layout::kNone:
      return false;
  }
  return false;
}

// `count` values of row y from column x on, wherever that lies: the plane's own where it can, else a copy
// with the edge repeated in `spare`.
template <class T>
const T* RowAt(const Plane<const T>& plane, int x, int y, int count, T* spare) {
  if (x >= 0 && x + count <= plane.width() && y >= 0 && y < plane.height()) return plane.Row(y) + x;
  plane.ReadRow(x, y, count, spare);
  return spare;
}

// The same for `count` pixels of interleaved values, repeating the edge pixel.
template <class T>
const T* PixelsAt(const Channels<const T>& image, int x, int y, int count, T* spare) {
  const int channels = image.channels;
  if (x >= 0 && x + count <= image.width() && y >= 0 && y < image.height())
    return image.values.Row(y) + x * channels;
  if (image.width() <= 0 || image.height() <= 0) {
    std::fill_n(spare, size_t(count) * channels, T{});
    return spare;
  }
  const T* row = image.values.ClampedRow(y);
  for (int i = 0; i < count; ++i) {
    std::copy_n(row + std::clamp(x + i, 0, image.width() - 1) * channels, channels, spare + i * channels);
  }
  return spare;
}

// A value as stored: bytes round half up and saturate, and NaN is 0.
template <class T>
T Store(float value) {
  if constexpr (std::is_same_v<T, float>) {
    return value;
  } else {
    return static_cast<T>(std::min(value > 0 ? value : 0.0f, 255.0f) + 0.5f);
  }
}

}  // namespace gk::vis
