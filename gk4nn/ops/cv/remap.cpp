/*
 * Moves pixels by displacement maps and mirrors regions, plane by plane. The `Call` methods at the
 * end bind surfaces and parameters in the order of the kernel functions' parameter lists, and
 * `RemapKernels` registers those functions by name. Remap turns each output pixel into a source
 * position, which Reader resolves once into offsets and weights and then samples per channel;
 * bilinear four-byte pixels go through a vector routine instead. Both flips share Mirror and
 * differ only in the index function they pass.
 */
#include "gk4nn/ops/cv/remap.h"

#include <cmath>
#include <cstring>

#include "gk4nn/ops/cv/kernel.h"
#include "gk4nn/ops/cv/pixel_rows.h"

namespace gk::vis {
namespace {

// Reads a plane at positions in pixel units, pixel centres at half pixels, reads clamped to the edge.
template <class T>
class Reader {
 public:
  // Only a reference to the plane is kept, so the plane must outlive the reader.
  explicit Reader(const Channels<const T>& plane)
      : plane_(plane), last_x_(plane.width() - 1), last_y_(plane.height() - 1) {}

  // Where (x, y) reads: the offsets of its four neighbours from the plane's first value and the weights
  // between them. Found once for all channels.
  struct Taps {
    ptrdiff_t top_left = 0, top_right = 0, bottom_left = 0, bottom_right = 0;
    float a = 0, b = 0;
  };
  Taps At(float x, float y, bool linear) const {
    // Beyond a few pixels past the edge every position reads the edge.
    const auto bound = [](float v, float last) {
      // Casting NaN or a huge float to int is undefined, and std::clamp alone would let NaN
      // through. The limits lie far enough out that both taps still land on the edge: with 10
      // columns the range is -2 to 12, and x = 12 reads columns 11 and 12, both clamped to 9.
      return std::isnan(v) ? 0.5f : std::clamp(v, -2.0f, last + 3.0f);
    };
    x = bound(x, static_cast<float>(last_x_)), y = bound(y, static_cast<float>(last_y_));
    Taps t;
    if (!linear) {
      t.top_left = Offset(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
      // Equal offsets and zero weights bring Sample down to this one value, so it needs no case
      // for nearest reading.
      t.top_right = t.bottom_left = t.bottom_right = t.top_left;
      return t;
    }
    // Taking off half a pixel measures from pixel centres: x = 2.75 gives left = 2 and a = 0.25.
    // The floor matters before the first centre: x = 0.25 gives column -1 and a weight of 0.75,
    // where a cast would truncate to column 0 and leave a weight of -0.25.
    const float left = std::floor(x - 0.5f), top = std::floor(y - 0.5f);
    t.a = x - 0.5f - left, t.b = y - 0.5f - top;
    const int i = static_cast<int>(left), j = static_cast<int>(top);
    t.top_left = Offset(i, j), t.top_right = Offset(i + 1, j);
    t.bottom_left = Offset(i, j + 1), t.bottom_right = Offset(i + 1, j + 1);
    return t;
  }

  float Sample(const Taps& t, int c) const {
    // The offsets count from the plane's first value, so moving the origin by c reads another
    // channel with the same taps.
    const T* origin = plane_.values.Row(0) + c;
    const auto v = [&](ptrdiff_t offset) { return static_cast<float>(origin[offset]); };
    const float upper = v(t.top_left) + t.a * (v(t.top_right) - v(t.top_left));
    const float lower = v(t.bottom_left) + t.a * (v(t.bottom_right) - v(t.bottom_left));
    return upper + t.b * (lower - upper);
  }

 private:
  ptrdiff_t Offset(int i, int j) const {
    // Each neighbour is clamped by itself, after the weights are found, so columns -1 and 0 both
    // read column 0.
    return (plane_.values.Row(std::clamp(j, 0, last_y_)) - plane_.values.Row(0)) +
           std::clamp(i, 0, last_x_) * plane_.channels;
  }

  const Channels<const T>& plane_;
  int last_x_, last_y_;
};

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
        // Reader::Offset would otherwise clamp to a range that ends at -1, which std::clamp does
        // not allow.
        if (from.values.empty()) return;
        const int shift = to.shift;
        const float scale = 1.0f / static_cast<float>(1 << shift);
        // Writing starts at the corner of the output; x and y move only the position that is read.
        const Rect area = to.Clip(to.Cover({0, 0, width, height}));
        const Reader<T> reader(from);
        const int channels = to.channels;
        const float left = static_cast<float>(x), top = static_cast<float>(y);
        // The position that output pixel (i, j) reads; a chroma sample moves with the pixel at its block's
        // corner.
        const auto position = [&](int i, int j) {
          const int mx = i << shift, my = j << shift;
          // Sums in full-size pixels, then scales to the plane and adds the half pixel of a
          // centre. With shift 1, x = 10, i = 3 and a scaled displacement of 4, that is (10 + 6 +
          // 4) * 0.5 + 0.5 = 10.5, the centre of chroma column 10.
          return std::pair{
              (left + static_cast<float>(mx) + scale_x * Shift(horizontal, mx, my)) * scale + 0.5f,
              (top + static_cast<float>(my) + scale_y * Shift(vertical, mx, my)) * scale + 0.5f};
        };
        if constexpr (std::is_same_v<T, uint8_t>) {
          if (channels == 4 && sampler.linear && from.values.stride() % 4 == 0) {  // four-byte pixels
            const PixelRows routines = PixelRows::Best();
            launch.ParallelFor(area.height, area.width * kPixelNs, [&](int begin, int end) {
              const Scratch<float> xs(area.width), ys(area.width);
              for (int j = begin; j < end; ++j) {
                horizontal.ReadRow(0, j, area.width, xs.data());
                vertical.ReadRow(0, j, area.width, ys.data());
                for (int i = 0; i < area.width; ++i) {
                  // This is position() for a shift of 0. NaN must become 0 before the sum, since
                  // sample_pixels takes a NaN position for 0.5 and not for the pixel's own place.
                  xs[i] = left + static_cast<float>(i) + scale_x * (std::isnan(xs[i]) ? 0.0f : xs[i]) + 0.5f;
                  ys[i] = top + static_cast<float>(j) + scale_y * (std::isnan(ys[i]) ? 0.0f : ys[i]) + 0.5f;
                }
                routines.sample_pixels(to.values.Row(j), area.width, from.values.Row(0), from.width(),
                                       from.height(), from.values.stride(), xs.data(), ys.data());
              }
            });
            // Ends the work on this plane only, as the lambda runs once per pair of planes.
            return;
          }
        }
        launch.ParallelFor(area.height, area.width * channels * 4 * kPixelNs, [&](int begin, int end) {
          for (int j = begin; j < end; ++j) {
            T* target = to.values.Row(j);
            for (int i = 0; i < area.width; ++i) {
              const auto [sx, sy] = position(i, j);
              const auto taps = reader.At(sx, sy, sampler.linear);
              // All channels before any store: a byte store may alias everything read above.
              T pixel[4];
              for (int c = 0; c < channels; ++c) pixel[c] = Store<T>(reader.Sample(taps, c));
              std::copy_n(pixel, channels, target + i * channels);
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
  // Mirroring within one buffer would read pixels already replaced: in a row of 4, column 0 takes
  // column 3, and column 3 would then get its own value back.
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
        // PixelsAt may return a pointer into the plane or fill the buffer it is given; only the
        // first case still needs the copy.
        if (row != copy.data() + count * j) std::copy_n(row, count, copy.data() + count * j);
      }
      image.values =
          Plane<const T>(copy.data(), static_cast<int>(count), part.height, static_cast<ptrdiff_t>(count));
      // The copy begins at the region's corner, so the region's offset must not be applied a
      // second time.
      place = {0, 0, part.width, part.height};
    }
    launch.ParallelFor(area.height, area.width * channels * kPixelNs, [&](int begin, int end) {
      const Scratch<T> spare(count);
      for (int j = begin; j < end; ++j) {
        // The row is fetched once for all columns, so the second value of `source` must depend on
        // j alone.
        const T* pixels =
            PixelsAt(image, place.x, place.y + source(0, j, part).second, part.width, spare.data());
        T* target = to.values.Row(j);
        for (int i = 0; i < area.width; ++i) {
          const T* pixel = pixels + source(i, j, part).first * channels;
          if (channels == 4) {  // a fixed size, so that the copy is inlined
            std::memcpy(target + i * 4, pixel, 4 * sizeof(T));
          } else {
            std::copy_n(pixel, channels, target + i * channels);
          }
        }
      }
    });
  });
  return known ? 0 : GK_INVALID_ARGUMENTS;
}

int FlipHorizontal(const Launch& launch, Sampler /*sampler*/, Memory in, Memory out, int x, int y, int width,
                   int height, int /*image_width*/, int /*image_height*/, int channel_type) {
  // Counts from the region's far edge, not the clipped output's: a region 4 wide written to 3
  // columns gives columns 3, 2, 1.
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
  // A size of 0 gives 0 instead of a division by zero. The Remap kernel above ignores both
  // inverses and the interpolator; its choice between linear and nearest comes from the sampler.
  const auto inverse = [](int size) { return size > 0 ? 1.0f / static_cast<float>(size) : 0.0f; };
  return Bind(sampler_, Sampled{0}, In{1}, In{2}, Out{0}, p_.x, p_.y, p_.width, p_.height,
              inverse(image.width), inverse(image.height), p_.scale_x, p_.scale_y, p_.channel_type,
              p_.interpolator);
}

int Flip::Call(const Surfaces& inputs, const Surfaces& /*outputs*/) {
  if (inputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  const Surface& image = inputs[0];
  // This order fits FlipHorizontal and FlipVertical alike, as their parameter lists are the same;
  // a change to one must be made to both and here.
  return Bind(sampler_, Sampled{0}, Out{0}, p_.x, p_.y, p_.width, p_.height, image.width, image.height,
              p_.channel_type);
}

}  // namespace layer
}  // namespace gk::vis
