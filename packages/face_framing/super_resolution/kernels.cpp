// The kernels of face super resolution: the network's input cut from the ring of display-region crops, and
// the paste of the network's picture into the canvas. Both cover their thread space's 8 x 8 blocks.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gk4nn/ops/half.h"
#include "packages/face_framing/super_resolution/program.h"
#include "platform/runtime/program.h"

namespace sr {
namespace {

using gkrt::Launch;
using gkrt::Memory;
using gkrt::Plane;
using gkrt::Rect;
using gkrt::Scratch;

constexpr int kBlock = 8;
// Network pixel (kSkipX + i, kSkipY + j) is pasted at canvas pixel (x + kSkipX + i, y + kSkipY + j): the
// columns and rows next to the output's edges see the convolutions' zero padding most.
constexpr int kSkipX = 16;
constexpr int kSkipY = 8;

Rect Area(const Launch& launch, int x, int y) {
  return {x, y, launch.width * kBlock, launch.height * kBlock};
}

// Luma bytes / 255 of the crop's block at (src_x, src_y), into the network input's block `area`.
template <class T>
void ReorderAs(const Launch& launch, const Plane<const uint8_t>& luma, const Plane<T>& input,
               const Rect& area, int src_x, int src_y) {
  const Rect inside = input.Clip(area);
  if (inside.empty()) return;
  const int64_t x = int64_t{src_x} + inside.x - area.x;
  const int64_t y = int64_t{src_y} + inside.y - area.y;
  launch.ParallelFor(inside.height, inside.width * 1.0, [&](int begin, int end) {
    Scratch<uint8_t> bytes(inside.width);
    Scratch<float> values(inside.width);
    for (int row = begin; row < end; ++row) {
      luma.ReadRow(x, y + row, inside.width, bytes.data());
      for (int i = 0; i < inside.width; ++i) values[i] = static_cast<float>(bytes[i]) / 255.0f;
      gk::Convert(values.data(), inside.width, input.Row(inside.y + row) + inside.x);
    }
  });
}

void Reorder(const Launch& launch, Memory crop, Memory input, int32_t src_x, int32_t src_y, int32_t dst_x,
             int32_t dst_y, uint32_t fp16) {
  const Plane<const uint8_t> luma(crop);
  const Rect area = Area(launch, dst_x, dst_y);
  if (fp16) {
    ReorderAs(launch, luma, Plane<gk::Half>(input), area, src_x, src_y);
  } else {
    ReorderAs(launch, luma, Plane<float>(input), area, src_x, src_y);
  }
}

// `count` values of a plane from (x, y) on, as floats.
template <class T>
void ReadFloats(const Plane<const T>& plane, int64_t x, int64_t y, int count, T* raw, float* out) {
  if constexpr (std::is_same_v<T, float>) {
    plane.ReadRow(x, y, count, out);
  } else {
    plane.ReadRow(x, y, count, raw);
    gk::Convert(raw, count, out);
  }
}

// luma = canvas + f clamp(m, 0, 1) (255 image - canvas), f the feathering weight and m the network's mask;
// a weight or picture that is not a number keeps the canvas. Chroma stays the canvas's.
template <class T>
void HighlightAs(const Launch& launch, const Plane<uint8_t>& canvas, const Plane<const T>& image,
                 const Plane<const T>& mask, const Plane<const float>& weights, int x, int y) {
  const Rect area = Area(launch, x + kSkipX, y + kSkipY);
  const Rect inside = canvas.Clip(area);
  if (inside.empty()) return;
  const int dx = inside.x - area.x, dy = inside.y - area.y;
  launch.ParallelFor(inside.height, inside.width * 4.0, [&](int begin, int end) {
    const int n = inside.width;
    Scratch<T> raw(n);
    Scratch<float> picture(n), alpha(n), feather(n);
    for (int row = begin; row < end; ++row) {
      const int j = dy + row;
      ReadFloats(image, kSkipX + dx, kSkipY + j, n, raw.data(), picture.data());
      ReadFloats(mask, kSkipX + dx, kSkipY + j, n, raw.data(), alpha.data());
      weights.ReadRow(dx, j, n, feather.data());
      uint8_t* out = canvas.Row(inside.y + row) + inside.x;
      for (int i = 0; i < n; ++i) {
        const float w = std::min(feather[i] * std::clamp(alpha[i], 0.0f, 1.0f), 1.0f);
        const float value = picture[i] * 255.0f;
        if (!(w > 0.0f) || !std::isfinite(value)) continue;
        const float c = out[i];
        out[i] = static_cast<uint8_t>(std::clamp(c + w * (value - c) + 0.5f, 0.0f, 255.0f));
      }
    }
  });
}

void Highlight(const Launch& launch, Memory canvas, Memory image, Memory mask, Memory weights, int32_t x,
               int32_t y, uint32_t fp16) {
  const Plane<uint8_t> luma(canvas);
  if (fp16) {
    HighlightAs(launch, luma, Plane<const gk::Half>(image), Plane<const gk::Half>(mask),
                Plane<const float>(weights), x, y);
  } else {
    HighlightAs(launch, luma, Plane<const float>(image), Plane<const float>(mask),
                Plane<const float>(weights), x, y);
  }
}

}  // namespace

const gkrt::KernelTable& Program() {
  static const gkrt::KernelTable table{{
      gkrt::MakeKernel<Reorder>("reorder"),
      gkrt::MakeKernel<Highlight>("highlight"),
  }};
  return table;
}

}  // namespace sr
