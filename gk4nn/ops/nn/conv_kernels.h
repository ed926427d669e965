// The arithmetic behind the convolution kernels, for each instruction set. Values are read and written in
// T and computed in single precision.
#pragma once

#include <cstddef>

#include "gk4nn/ops/half.h"
#include "gk4nn/ops/nn/tensor.h"

namespace gk::nn {

// One launch of a convolution over whole tensors.
template <class T>
struct ConvJob {
  gkrt::Plane<const T> in;
  gkrt::Plane<T> out;
  TensorLayout from;  // the input tensor of one item
  TensorLayout to;    // the output tensor of one item
  int items = 1;
  int kernel_size = 3;
  int stride = 1;
  int dilation = 1;
  int padding = 0;  // kDefaultPadding, kSamePadding or kReflectPadding
  bool relu = false;
  // The weight of output channel o, input channel i and tap t is weights[weight_base[o] + i * input_stride
  // + t]; a depthwise convolution has no i. `biases` are in output-channel order, or null.
  const float* weights = nullptr;
  const int* weight_base = nullptr;
  int input_stride = 0;
  // The weights lie in groups of input_stride values per input, each group the taps of a few output
  // channels, group after group: those of a fixed-size kernel's thread.
  bool grouped = false;
  const float* biases = nullptr;
  // The filters as tiles of `filter_tile` outputs take them (see TransformConvFilters), made once for the
  // weights; null, or of another tile, and the kernel transforms them itself.
  const float* tile_filters = nullptr;
  int filter_tile = 0;
};

template <class T>
struct ConvRoutines {
  // out[o] = bias[o] + sum over i and the k x k taps of w[o][i][t] * in[i], then the ReLU if asked.
  void (*conv)(const gkrt::Launch& launch, const ConvJob<T>& job);
  // The same with one filter per channel.
  void (*depthwise)(const gkrt::Launch& launch, const ConvJob<T>& job);
  // out[o][2y + dy][2x + dx] = bias[o] + sum over i of w[o][i][2 dy + dx] * in[i][y][x].
  void (*transpose)(const gkrt::Launch& launch, const ConvJob<T>& job);

  // The routines for this processor.
  static ConvRoutines Best();
};

// Output channels that the kernels compute together; the transformed filters are padded to them.
constexpr int kConvOutputGroup = 4;

// The side of the output tiles by which a 3 x 3 convolution of stride 1 and dilation 1 over a map of these
// sizes is computed on this processor, or 0 where it is not computed by tiles.
int ConvFilterTile(int prec, int in_channels, int out_channels, int width, int height);
// The values of the filters as tiles of `tile` outputs read them, from weights [out][in][3][3].
size_t TileFilterCount(int tile, int in_channels, int out_channels);
void TransformConvFilters(int tile, const float* weights, int in_channels, int out_channels, float* to);

// The output size along one axis of a stride-s convolution.
constexpr int ConvOutputSize(int size, int stride) { return stride == 2 ? (size + 1) / 2 : size; }

}  // namespace gk::nn
