/*
 * Applies point-wise tone curves and a sharpening filter to the area covered by the thread space,
 * 8 x 8 pixels per thread, clipped to the output. Level, Brightness and Contrast each hand a small
 * formula to ToneEach, which deals with layouts, value types and planes; Sharp walks the planes
 * itself because it needs neighbouring pixels. The formulas get the layout's range, 1 for floats
 * and 255 otherwise, so one set of parameters means the same on either.
 */
#include "gk4nn/ops/cv/tone.h"

#include <array>

#include "gk4nn/ops/cv/kernel.h"

namespace gk::vis {
namespace {

// Calls tone(value, range) on every colour value of the thread space's 8 x 8 blocks of the image, range
// being the layout's whole range; alpha and NV12's chroma stay.
template <class Tone>
int ToneEach(const Launch& launch, const Memory& in, const Memory& out, int channel_type, const Tone& tone) {
  const Layout layout = LayoutOf(channel_type);
  const float range = layout == Layout::kFloat ? 1 : 255;
  const bool known = ForEachPlanePair(in, out, layout, [&](const auto& from, const auto& to) {
    using T = typename std::decay_t<decltype(to)>::Value;
    if (to.shift) {  // chroma keeps its colour
      // In place the chroma is already where it belongs; otherwise it has to be copied, or the
      // output would keep its old colours.
      if (from.values.Row(0) != to.values.Row(0)) {
        const Rect area = to.Clip(to.Cover({0, 0, launch.width * 8, launch.height * 8}));
        for (int j = 0; j < area.height; ++j) {
          const Scratch<T> spare(size_t(area.width) * to.channels);
          std::copy_n(PixelsAt(from, 0, j, area.width, spare.data()), area.width * to.channels,
                      to.values.Row(j));
        }
      }
      return;
    }
    const Rect area = to.Clip({0, 0, launch.width * 8, launch.height * 8});
    // With four channels the fourth is alpha and is copied; a single luma channel is toned.
    const int channels = to.channels, colours = std::min(channels, 3), count = area.width * channels;
    // Bytes take the tone from a table of all 256 values.
    std::array<uint8_t, 256> table{};
    // Calls the tone 256 times in all instead of once per value. The table is finished before the
    // parallel loop, which only reads it.
    if constexpr (std::is_same_v<T, uint8_t>) {
      for (int v = 0; v < 256; ++v) table[v] = Store<T>(tone(static_cast<float>(v), range));
    }
    const auto toned = [&](T value) {
      if constexpr (std::is_same_v<T, uint8_t>) {
        return table[value];
      } else {
        return Store<T>(tone(static_cast<float>(value), range));
      }
    };
    launch.ParallelFor(area.height, count * kPixelNs, [&](int begin, int end) {
      const Scratch<T> spare(count);
      for (int j = begin; j < end; ++j) {
        const T* source = PixelsAt(from, 0, j, area.width, spare.data());
        T* target = to.values.Row(j);
        for (int i = 0; i < area.width; ++i) {
          for (int c = 0; c < channels; ++c) {
            // Each result depends on the value at its own place alone, which is what lets input
            // and output be the same image.
            const T value = source[i * channels + c];
            target[i * channels + c] = c < colours ? toned(value) : value;
          }
        }
      }
    });
  });
  return known ? 0 : GK_INVALID_ARGUMENTS;
}

int Level(const Launch& launch, Memory in, Memory out, uint32_t low, int high, int channel_type) {
  // Both sides are widened to 64 bits because low is unsigned: compared directly, a high of -1
  // would turn into 4294967295 and pass. It also keeps the divisor below above zero.
  if (int64_t{high} <= int64_t{low}) return GK_INVALID_ARGUMENTS;
  const float first = static_cast<float>(low), gain = 255.0f / static_cast<float>(int64_t{high} - low);
  // low and high are on the 0 to 255 scale for floats too, so the value is scaled up first and
  // back down last. With low 51 and high 204 the gain is 255 / 153, and a float 0.6 becomes (153 -
  // 51) * 255 / 153 = 170, stored as 0.667.
  return ToneEach(launch, in, out, channel_type, [&](float value, float range) {
    return (value * (255 / range) - first) * gain * (range / 255);
  });
}

int Brightness(const Launch& launch, Memory in, Memory out, float amount, int channel_type) {
  return ToneEach(launch, in, out, channel_type,
                  [&](float value, float range) { return value + amount * range; });
}

// The pivot is the level that stays put. With factor 2 and pivot 0.5, byte 150 becomes (150 -
// 127.5) * 2 + 127.5 = 172.5 before Store.
int Contrast(const Launch& launch, Memory in, Memory out, float factor, float pivot, int channel_type) {
  return ToneEach(launch, in, out, channel_type,
                  [&](float value, float range) { return (value - pivot * range) * factor + pivot * range; });
}

// 5 x the pixel - its four neighbours, over the thread space's 8 x 8 blocks; NV12's chroma and alpha stay.
int Sharp(const Launch& launch, Memory in, Memory out) {
  const Layout layout = LayoutOf(out.format);
  // Each row needs the unchanged row above it, which would already be overwritten if both were the
  // same image.
  if (in.data == out.data) return GK_INVALID_ARGUMENTS;
  ForEachPlanePair(in, out, layout, [&](const auto& from, const auto& to) {
    using T = typename std::decay_t<decltype(to)>::Value;
    const Rect area = to.Clip(to.Cover({0, 0, launch.width * 8, launch.height * 8}));
    if (area.empty() || from.values.empty()) return;
    // Zero colours on the chroma plane makes the test in the inner loop fail for each value, so
    // chroma is copied.
    const int channels = to.channels, colours = to.shift ? 0 : std::min(channels, 3);
    const int count = area.width * channels;
    launch.ParallelFor(area.height, count * kPixelNs, [&](int begin, int end) {
      // Three buffers, since three source rows are in use at once.
      const Scratch<T> above(count + 2 * channels), here(count + 2 * channels), below(count + 2 * channels);
      for (int j = begin; j < end; ++j) {
        const T* up = PixelsAt(from, 0, j - 1, area.width, above.data());
        // Reads one pixel more on each side and then steps past the left one, so that row[e -
        // channels] and row[e + channels] are valid at both ends.
        const T* row = PixelsAt(from, -1, j, area.width + 2, here.data()) + channels;
        const T* down = PixelsAt(from, 0, j + 1, area.width, below.data());
        T* target = to.values.Row(j);
        for (int e = 0; e < count; ++e) {
          const float centre = static_cast<float>(row[e]);
          // The weights add up to 1, so flat areas keep their value. A centre of 100 among
          // neighbours of 90 gives 500 - 360 = 140.
          const float sharp = 5 * centre - static_cast<float>(row[e - channels]) -
                              static_cast<float>(row[e + channels]) - static_cast<float>(up[e]) -
                              static_cast<float>(down[e]);
          target[e] = e % channels < colours ? Store<T>(sharp) : row[e];
        }
      }
    });
  });
  return 0;
}

}  // namespace

Kernels ToneKernels() {
  return {
      MakeKernel<Level>("level"),
      MakeKernel<Brightness>("brightness"),
      MakeKernel<Contrast>("contrast"),
      MakeKernel<Sharp>("sharp"),
  };
}

}  // namespace gk::vis
