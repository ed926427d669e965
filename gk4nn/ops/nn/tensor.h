// How tensors lie on surfaces, and the blocks in which thread spaces count them.
//
// Each channel is a plane of width x height values. `pitch` planes lie side by side, further rows of planes
// below them, and the items of a batch one below the other. Surfaces are R32_FLOAT in either precision: half
// number i of a row is at byte 2i.
#pragma once

#include <algorithm>

#include "gk4nn/core/module.h"
#include "gk4nn/core/op_layer.h"
#include "platform/runtime/plane.h"

namespace gk::nn {

// One thread stands for 8 rows of 32 bytes.
constexpr int kBlockRows = 8;
constexpr int BlockColumns(int prec) { return prec == kHalfPrecision ? 16 : 8; }

// The thread space over a plain area, with and without the partial blocks at its edges; never empty.
constexpr ThreadSpace CoveringBlocks(int width, int height, int prec) {
  return {std::max(1, CeilDiv(width, BlockColumns(prec))), std::max(1, CeilDiv(height, kBlockRows))};
}
constexpr ThreadSpace WholeBlocks(int width, int height, int prec) {
  return {std::max(1, width / BlockColumns(prec)), std::max(1, height / kBlockRows)};
}

struct TensorLayout {
  int channels = 0;
  int pitch = 0;
  int width = 0;
  int height = 0;

  int PlaneRows() const { return CeilDiv(channels, pitch); }
  // Of one batch item.
  int SurfaceWidth() const { return pitch * width; }
  int SurfaceHeight() const { return PlaneRows() * height; }

  gkrt::Rect Channel(int channel, int item = 0) const {
    return {channel % pitch * width, item * SurfaceHeight() + channel / pitch * height, width, height};
  }

  // A thread for each block of each plane, and the batch size that such a thread space stands for.
  ThreadSpace PlaneBlocks(int batch, int block_columns) const {
    return {CeilDiv(width, block_columns) * pitch, PlaneRows() * CeilDiv(height, kBlockRows) * batch};
  }
  int BatchOf(const gkrt::Launch& launch) const {
    return launch.height / (PlaneRows() * CeilDiv(height, kBlockRows));
  }
};

// GK_INVALID_ARGUMENTS unless every size, count and pitch is at least 1.
template <class... Sizes>
constexpr int RequirePositive(Sizes... sizes) {
  return ((sizes > 0) && ...) ? 0 : GK_INVALID_ARGUMENTS;
}

// GK_CHANNELS_UNDIVISIABLE unless the channels fill whole rows of planes, for the thread spaces that count
// those rounding down.
constexpr int RequireWholeRows(int channels, int pitch) {
  return channels % pitch == 0 ? 0 : GK_CHANNELS_UNDIVISIABLE;
}

// For the operators that take no other value as single precision.
constexpr int RequireKnownPrecision(int prec) {
  return prec == kSinglePrecision || prec == kHalfPrecision ? GK_SUCCESS : GK_NOT_IMPLEMENTED;
}

}  // namespace gk::nn
