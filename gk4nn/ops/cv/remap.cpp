#include "gk4nn/ops/cv/remap.h"

#include <cmath>

#include "gk4nn/ops/cv/kernel.h"

namespace gk::vis {
namespace {

// Channel c of the plane at (x, y) in pixel units, pixel centres at half pixels, reads clamped.
template <class T>
float Sample(const Channels<const T>& plane, float x, float y, int c, bool linear) {
  const int last_x = plane.width() - 1, last_y = plane.height() - 1;
  const auto at = [&](int i, int j) {
    return static_cast<float>(
        plane.values.Row(std::clamp(j, 0, last_y))[std::clamp(i, 0, last_x) * plane.channels + c]);
  };
  // Beyond a few pixels past the edge every position reads the edge.
  const auto bound = [](float v, float last) {
    return std::isnan(v) ? 0.5f : std::clamp(v, -2.0f, last + 3.0f);
  };
  x = bound(x, static_cast<float>(last_x)), y = bound(y, static_cast<float>(last_y));
  if (!linear) return at(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
  const float left = std::floor(x - 0.5f), top = std::floor(y - 0.5f);
  const float a = x - 0.5f - left, b = y - 0.5f - top;
  const int i = static_cast<int>(left), j = static_cast<int>(top);
  const float upper = at(i, j) + a * (at(i + 1, j) - at(i, j));
  const float lower = at(i, j + 1) + a * (at(i + 1, j + 1) - at(i, j + 1));
  return upper + b * (lower - upper);
}

// A displacement that is not a number moves nothing.
float Shift(const Plane<const float>& map, int x, int y) {
  const float shift = map.Clamped(x, y);
  return std::isnan(shift) ? 0 : shift;
}

int Remap(const Launch& launch, Sampler sampler, Memory image, Memory map_x, Memory map_y, Memory out, int x,
          int y, int width, int height, float /*inverse_width*/, float /*inverse_height*/, float scale_x,
          float scale_y, int channel_type, int /*interpolator*/) {
  const Plane<const float> horizontal(map_x), vertical(map_y);
  const bool known =
      ForEachPlanePair(image, out, LayoutOf(channel_type), [&](const auto& from, const auto& to) {
        using T = typename std::decay_t<decltype(to)>::Value;
        if (from.values.empty()) return;
        const int shift = to.shift;
        const float scale = 1.0f / static_cast<float>(1 << shift);
        const Rect area = to.Clip(to.Cover({0, 0, width, height}));
        launch.ParallelFor(area.height, area.width * to.channels * 4 * kPixelNs, [&](int begin, int end) {
          for (int j = begin; j < end; ++j) {
            T* target = to.values.Row(j);
            for (int i = 0; i < area.width; ++i) {
              // A chroma sample moves with the pixel at its block's corner.
              const int mx = i << shift, my = j << shift;
              const float sx =
                  (static_cast<float>(x) + static_cast<float>(mx) + scale_x * Shift(horizontal, mx, my)) *
                  scale;
              const float sy =
                  (static_cast<float>(y) + static_cast<float>(my) + scale_y * Shift(vertical, mx, my)) *
                  scale;
              for (int c = 0; c < to.channels; ++c) {
                target[i * to.channels + c] = Store<T>(Sample(from, sx + 0.5f, sy + 0.5f, c, sampler.linear));
              }
            }
          }
        });
      });
  return known ? 0 : GK_INVALID_ARGUMENTS;
}

// Output pixel (i, j) of each plane takes the pixel (column, row) = source(i, j) of the plane's part of the
// region.
template <class Source>
int Mirror(const Launch& launch, const Memory& in, const Memory& out, const Rect& region, int channel_type,
           const Source& source) {
  const bool in_place = in.data == out.data;
  const bool known = ForEachPlanePair(in, out, LayoutOf(channel_type), [&](const auto& from, const auto& to) {
    using T = typename std::decay_t<decltype(to)>::Value;
    const Rect part = from.Cover(region);
    const Rect area = to.Clip({0, 0, part.width, part.height});
    if (area.empty() || from.values.empty()) return;
    const int channels = to.channels;
    // In place, the region is read whole before anything is written.
    const size_t count = size_t(part.width) * channels;
    const Scratch<T> copy(in_place ? count * part.height : 0);
    Channels<const T> image = from;
    Rect place = part;
    if (in_place) {
      for (int j = 0; j < part.height; ++j) {
        const T* row = PixelsAt(from, part.x, part.y + j, part.width, copy.data() + count * j);
        if (row != copy.data() + count * j) std::copy_n(row, count, copy.data() + count * j);
      }
      image.values =
          Plane<const T>(copy.data(), static_cast<int>(count), part.height, static_cast<ptrdiff_t>(count));
      place = {0, 0, part.width, part.height};
    }
    launch.ParallelFor(area.height, area.width * channels * kPixelNs, [&](int begin, int end) {
      const Scratch<T> spare(count);
      for (int j = begin; j < end; ++j) {
        const T* pixels =
            PixelsAt(image, place.x, place.y + source(0, j, part).second, part.width, spare.data());
        T* target = to.values.Row(j);
        for (int i = 0; i < area.width; ++i) {
          std::copy_n(pixels + source(i, j, part).first * channels, channels, target + i * channels);
        }
      }
    });
  });
  return known ? 0 : GK_INVALID_ARGUMENTS;
}

int FlipHorizontal(const Launch& launch, Sampler /*sampler*/, Memory in, Memory out, int x, int y, int width,
                   int height, int /*image_width*/, int /*image_height*/, int channel_type) {
  return Mirror(launch, in, out, {x, y, width, height}, channel_type, [](int i, int j, const Rect& part) {
    return std::pair{part.width - 1 - i, j};
  });
}

int FlipVertical(const Launch& launch, Sampler /*sampler*/, Memory in, Memory out, int x, int y, int width,
                 int height, int /*image_width*/, int /*image_height*/, int channel_type) {
  return Mirror(launch, in, out, {x, y, width, height}, channel_type, [](int i, int j, const Rect& part) {
    return std::pair{i, part.height - 1 - j};
  });
}

}  // namespace

Kernels RemapKernels() {
  return {
      MakeKernel<Remap>("remap"),
      MakeKernel<FlipHorizontal>("flip_h"),
      MakeKernel<FlipVertical>("flip_v"),
  };
}

namespace layer {

int Remap::Call(const Surfaces& inputs, const Surfaces& /*outputs*/) {
  if (inputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  const Surface& image = inputs[0];
  const auto inverse = [](int size) { return size > 0 ? 1.0f / static_cast<float>(size) : 0.0f; };
  return Bind(sampler_, Sampled{0}, In{1}, In{2}, Out{0}, p_.x, p_.y, p_.width, p_.height,
              inverse(image.width), inverse(image.height), p_.scale_x, p_.scale_y, p_.channel_type,
              p_.interpolator);
}

int Flip::Call(const Surfaces& inputs, const Surfaces& /*outputs*/) {
  if (inputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  const Surface& image = inputs[0];
  return Bind(sampler_, Sampled{0}, Out{0}, p_.x, p_.y, p_.width, p_.height, image.width, image.height,
              p_.channel_type);
}

}  // namespace layer
}  // namespace gk::vis
