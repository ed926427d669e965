// Convolutions as their definitions read, one value at a time, for the tests of the fast kernels.
#pragma once

#include <vector>

#include "tests/support/operator_test.h"

namespace gk::test {

struct ConvDefinition {
  int out_channels = 1;
  int kernel_size = 3;
  int stride = 1;
  int dilation = 1;
  int padding = 0;  // 0 centred zeros, 1 zeros with stride 2 to the right and bottom, 2 mirrored
  bool relu = false;
  bool depthwise = false;
};

// Weights [out][in][ky][kx] (depthwise: [channel][ky][kx]), then the biases if there are any.
Tensor Convolve(const Tensor& in, const std::vector<float>& weights, bool bias, const ConvDefinition& how);

// out[o][2y + dy][2x + dx] = bias[o] + sum over i of in[i][y][x] * w[i][o][dy][dx].
Tensor TransposeConvolve(const Tensor& in, const std::vector<float>& weights, bool bias, int out_channels);

// out[o] = bias[o] + sum over i of w[o][i] * in[i], on 1 x 1 planes.
Tensor Dense(const Tensor& in, const std::vector<float>& weights, bool bias, int out_channels);

}  // namespace gk::test
