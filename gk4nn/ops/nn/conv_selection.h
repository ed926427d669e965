// The record of every convolution, and the choice of its kernel: which kernel of the program a convolution
// runs, and how much of the output one thread of that kernel stands for.
#pragma once

#include "gk4nn/core/op_layer.h"

namespace gk::nn {

// The values of `padding_type`; any other counts as kDefaultPadding.
constexpr int kDefaultPadding = 0;  // centred zeros
constexpr int kSamePadding = 1;     // zeros; at stride 2 to the right and bottom only
constexpr int kReflectPadding = 2;  // mirrored at the edge, which is not repeated

struct ConvParameter {
  ModuleContext ctx;
  int in_channels = 0;
  int in_pitch = 0;  // of the input tensor, as the module that wrote it reports it
  int out_channels = 0;
  int kernel_size = 0;
  int stride = 1;
  int width = 0;  // of the input tensor
  int height = 0;
  int bias = 1;
  int inplace_relu = 0;
  int batch = 1;
  int prec = kSinglePrecision;
  int dilation = 1;
  int reserved[2] = {};
  int padding_type = kDefaultPadding;
};

struct ConvKernelChoice {
  int x = 0;                          // output channels of one thread
  int y = 0;                          // output rows
  int z = 0;                          // output columns
  const char* kernel_name = nullptr;  // null: the program has no kernel for the record
};

enum class ConvClass { kConv2D, kDepthwise, kTranspose };

// The family whose thread space and weight order a kernel has.
enum class ConvFamily { kSZ4x2, kSZ8x4, kSZ8x8, kAligned, kGeneric };

// One kernel of the program, the keys it serves and what it computes. The table of them drives both the
// choice and the program's list of convolution kernels.
struct ConvKernel {
  const char* name;
  ConvClass layer;
  int prec;
  int kernel_size;  // 1, 2, 3 or 5
  ConvFamily family;
  int x, y, z;
  // The keys it serves, as masks: bit f of `families` for ConvFamily f, bit s of `strides` for stride s,
  // bit d of `dilations`, bit p of `paddings`.
  int families, strides, dilations, paddings;
  int bias;  // aligned kernels: 1 with biases, 0 without; others -1, either

  // What it computes.
  int Stride() const { return layer == ConvClass::kTranspose || strides == 1 << 2 ? 2 : 1; }
  int Dilation() const {
    for (int d = 2; d <= 5; ++d) {
      if (dilations == 1 << d) return d;
    }
    return 1;
  }
  int Padding() const {
    if (paddings == 1 << kReflectPadding) return kReflectPadding;
    return paddings == 1 << kSamePadding && Stride() == 2 ? kSamePadding : kDefaultPadding;
  }
  bool FixedSize() const { return family == ConvFamily::kSZ4x2 || family == ConvFamily::kSZ8x4; }
  // The map that a fixed-size kernel is written for.
  int FixedWidth() const { return family == ConvFamily::kSZ4x2 ? 4 : 8; }
  int FixedHeight() const { return family == ConvFamily::kSZ4x2 ? 2 : 4; }
  bool AddsBias() const { return bias != 0; }
};

// The kernel of a record, or null.
const ConvKernel* SelectConvKernel(ConvClass layer, const ConvParameter& p);
ConvKernelChoice SelectConvKernelChoice(ConvClass layer, const ConvParameter& p);

// For the layer classes, which name their ConvClass as kConvClass.
template <class LayerT>
ConvKernelChoice SelectConvKernel(const ConvParameter& p) {
  return SelectConvKernelChoice(LayerT::kConvClass, p);
}

// Threads of one batch item, by the kernel's family; {0, 0} when its threads would not cover the output
// exactly (channels that fill no whole group of a fixed-size kernel).
ThreadSpace ConvItemThreads(const ConvKernel& kernel, int out_channels, int out_pitch, int width, int height);

// The output channels that one thread of a fixed-size kernel (or of a dense one) computes, and where their
// weights and biases lie: the threads form a grid over the grid of output planes, each thread holding
// `across` neighbouring planes in each of `down` plane rows. The weights of a thread's channels for one input
// lie side by side, input after input, and so do its biases.
struct ConvGroups {
  int pitch;   // of the output
  int across;  // planes of one thread along a plane row
  int down;    // plane rows of one thread
  int taps = 1;

  int Slots() const { return across * down; }
  int Thread(int o) const { return o / pitch / down * (pitch / across) + o % pitch / across; }
  int Slot(int o) const { return o / pitch % down * across + o % pitch % across; }
  // Of input 0 and tap 0; the next input lies Slots() * taps values further.
  size_t Weight(int o, int inputs) const {
    return (static_cast<size_t>(Thread(o)) * inputs * Slots() + Slot(o)) * taps;
  }
  size_t Bias(int o) const { return static_cast<size_t>(Thread(o)) * Slots() + Slot(o); }
};

// The groups of a fixed-size kernel.
ConvGroups GroupsOf(const ConvKernel& kernel, int out_pitch);

}  // namespace gk::nn
