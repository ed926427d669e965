/*
 * Turns a convolution record into a row of the kernel table, and that row into a thread count. The
 * record is reduced to keys the table knows, its map size picks a family, and the first row
 * serving both is taken. Small fixed maps go straight to their family; others try the aligned
 * family before the generic one. No state is kept between calls.
 */
#include "gk4nn/ops/nn/conv_selection.h"

#include <algorithm>
#include <initializer_list>

#include "gk4nn/ops/nn/conv_table.h"

namespace gk::nn {
namespace {

// The record reduced to what the table is keyed by.
struct Keys {
  int prec;
  int kernel_size;
  int stride;
  int dilation;
  int padding;
  int bias;
};

// Values without a bit in the table fall back instead of failing: kernel size 7 becomes 3, stride
// 3 becomes 1, dilation 6 becomes 1. The shifts in Find rely on this range.
Keys KeysOf(const ConvParameter& p) {
  const auto one_of = [](int value, std::initializer_list<int> own, int otherwise) {
    return std::find(own.begin(), own.end(), value) != own.end() ? value : otherwise;
  };
  return {
      .prec = p.prec == kHalfPrecision ? kHalfPrecision : kSinglePrecision,
      .kernel_size = one_of(p.kernel_size, {1, 2, 5}, 3),
      .stride = p.stride == 2 ? 2 : 1,
      .dilation = one_of(p.dilation, {2, 3, 4, 5}, 1),
      .padding = one_of(p.padding_type, {kSamePadding, kReflectPadding}, kDefaultPadding),
      .bias = p.bias != 0,
  };
}

// The result points into the constant table, so the caller never frees it; null means that no row
// matched.
const ConvKernel* Find(ConvClass layer, const Keys& keys, ConvFamily family) {
  for (const ConvKernel& kernel : conv_table::kKernels) {
    if (kernel.layer == layer && kernel.prec == keys.prec && kernel.kernel_size == keys.kernel_size &&
        kernel.families & 1 << static_cast<int>(family) && kernel.strides & 1 << keys.stride &&
        kernel.dilations & 1 << keys.dilation && kernel.paddings & 1 << keys.padding &&
        (kernel.bias < 0 || kernel.bias == keys.bias)) {
      return &kernel;
    }
  }
  return nullptr;
}

// The block sizes of a key that no kernel serves; the aligned test alone reads them.
ConvKernelChoice NoKernel(ConvClass layer, const Keys& keys) {
  const bool half = keys.prec == kHalfPrecision;
  switch (layer) {
    case ConvClass::kConv2D:
      return {4, 8, half ? 16 : 8};
    case ConvClass::kDepthwise:
      return half ? ConvKernelChoice{keys.padding == kDefaultPadding ? 1 : 2, 8, 16}
                  : ConvKernelChoice{2, 8, 8};
    case ConvClass::kTranspose:
      return half ? ConvKernelChoice{1, 8, 16} : ConvKernelChoice{4, 4, 8};
  }
  return {};
}

// Without a kernel, y and z are still nonzero, as the remainder test in SelectConvKernel needs.
ConvKernelChoice ChoiceOf(const ConvKernel* kernel, ConvClass layer, const Keys& keys) {
  return kernel ? ConvKernelChoice{kernel->x, kernel->y, kernel->z, kernel->name} : NoKernel(layer, keys);
}

}  // namespace

const ConvKernel* SelectConvKernel(ConvClass layer, const ConvParameter& p) {
  const Keys keys = KeysOf(p);
  if (p.width == 4 && p.height == 2) return Find(layer, keys, ConvFamily::kSZ4x2);
  if (p.width == 8 && p.height == 4) return Find(layer, keys, ConvFamily::kSZ8x4);
  if (layer == ConvClass::kConv2D && p.width == 8 && p.height == 8 && keys.prec == kHalfPrecision) {
    return Find(layer, keys, ConvFamily::kSZ8x8);
  }
  const ConvKernel* aligned = Find(layer, keys, ConvFamily::kAligned);
  const ConvKernelChoice candidate = ChoiceOf(aligned, layer, keys);
  // Tests the record's own dilation, not the key: 6 has key 1 yet goes to the generic family. In
  // single precision a 64 x 48 map divides by 8 both ways and stays aligned; a width of 60 leaves
  // 4 and does not.
  if (p.width % candidate.z == 0 && p.height % candidate.y == 0 && p.dilation == 1) return aligned;
  return Find(layer, keys, ConvFamily::kGeneric);
}

ConvKernelChoice SelectConvKernelChoice(ConvClass layer, const ConvParameter& p) {
  return ChoiceOf(SelectConvKernel(layer, p), layer, KeysOf(p));
}

// A transposed output is twice the map on each axis, hence the scale: an 8 x 8 block over a 4 x 2
// map holds 2 x 4 planes, or 1 x 2 when transposed.
ConvGroups GroupsOf(const ConvKernel& kernel, int out_pitch) {
  const int scale = kernel.layer == ConvClass::kTranspose ? 2 : 1;
  return {.pitch = out_pitch,
          .across = kernel.z / (kernel.FixedWidth() * scale),
          .down = kernel.y / (kernel.FixedHeight() * scale),
          .taps = kernel.layer == ConvClass::kTranspose ? 4 : 1};
}

ThreadSpace ConvItemThreads(const ConvKernel& kernel, int out_channels, int out_pitch, int width,
                            int height) {
  const int plane_rows = out_channels / out_pitch;
  if (kernel.FixedSize()) {
    const ConvGroups groups = GroupsOf(kernel, out_pitch);
    // With 2 x 4 groups at pitch 4, 16 channels give {2, 1}; 12 channels leave 3 plane rows, no
    // multiple of 4, and give {0, 0}.
    if (out_channels % out_pitch != 0 || out_pitch % groups.across != 0 || plane_rows % groups.down != 0) {
      return {0, 0};
    }
    return {out_pitch / groups.across, plane_rows / groups.down};
  }
  const int rows = CeilDiv(height, kernel.y);
  if (kernel.layer == ConvClass::kConv2D) {
    return {CeilDiv(width, kernel.z) * CeilDiv(out_pitch, kernel.x), rows * CeilDiv(out_channels, out_pitch)};
  }
  // Multiplies before dividing: 8 blocks at pitch 3 with x = 2 make 12, where 3 / 2 taken first
  // would make 8.
  return {CeilDiv(width, kernel.z) * out_pitch / kernel.x, rows * plane_rows};
}

}  // namespace gk::nn
