/*
 * Works out convolutions by direct summation, adding up in double and rounding to float once per
 * output value, so that the results can serve as expected values. Convolve asks Before how far the
 * kernel reaches in front of the map on each axis and, for mirrored padding, asks Mirror which
 * input value stands in for a position outside it. TransposeConvolve and Dense need no padding.
 * All three find the biases behind the last weight of the same vector.
 */
#include "tests/gk4nn/ops/nn/conv_reference.h"

#include <algorithm>
#include <cstdlib>

namespace gk::test {
namespace {

int Mirror(int i, int n) {
  // A single value gives a period of 0, and the remainder below would divide by zero.
  if (n == 1) return 0;
  const int period = 2 * (n - 1);
  // The edge value is not repeated: with n = 5 the period is 8, so -1 reads 1, 5 reads 3 and 9
  // reads 1 again.
  i = std::abs(i) % period;
  return i < n ? i : period - i;
}

// The padding before the first value along an axis.
int Before(int size, int out, const ConvDefinition& how) {
  const int span = (how.kernel_size - 1) * how.dilation + 1;
  // Here the padding depends on the size. For 16 values, stride 2 and a kernel of 3, 14 + 3 - 16
  // leaves one zero, and halving puts none of it in front; 17 values need two, one of them in
  // front.
  if (how.padding == 1 || (how.padding == 2 && how.stride == 2))
    return std::max((out - 1) * how.stride + span - size, 0) / 2;
  return (span - 1) / 2;
}

}  // namespace

Tensor Convolve(const Tensor& in, const std::vector<float>& weights, bool bias, const ConvDefinition& how) {
  const int k = how.kernel_size;
  const int inputs = how.depthwise ? 1 : in.channels;
  Tensor out(how.out_channels, (in.width + how.stride - 1) / how.stride,
             (in.height + how.stride - 1) / how.stride, in.batch);
  const int left = Before(in.width, out.width, how);
  const int top = Before(in.height, out.height, how);
  const size_t bias_offset = static_cast<size_t>(how.out_channels) * inputs * k * k;
  for (int b = 0; b < out.batch; ++b) {
    for (int o = 0; o < out.channels; ++o) {
      for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
          double sum = bias ? weights[bias_offset + o] : 0;
          for (int i = 0; i < inputs; ++i) {
            for (int ky = 0; ky < k; ++ky) {
              for (int kx = 0; kx < k; ++kx) {
                int sy = y * how.stride + ky * how.dilation - top;
                int sx = x * how.stride + kx * how.dilation - left;
                if (how.padding == 2) {
                  sy = Mirror(sy, in.height);
                  sx = Mirror(sx, in.width);
                } else if (sy < 0 || sy >= in.height || sx < 0 || sx >= in.width) {
                  // A zero outside the map adds nothing to the sum, so its weight need not be
                  // read.
                  continue;
                }
                const float w = weights[((static_cast<size_t>(o) * inputs + i) * k + ky) * k + kx];
                sum += w * in.at(b, how.depthwise ? o : i, sy, sx);
              }
            }
          }
          out.at(b, o, y, x) = how.relu ? std::max(0.0, sum) : static_cast<float>(sum);
        }
      }
    }
  }
  return out;
}

Tensor TransposeConvolve(const Tensor& in, const std::vector<float>& weights, bool bias, int out_channels) {
  Tensor out(out_channels, in.width * 2, in.height * 2, in.batch);
  const size_t bias_offset = static_cast<size_t>(in.channels) * out_channels * 4;
  return out.Fill([&](int b, int o, int y, int x) {
    double sum = bias ? weights[bias_offset + o] : 0;
    for (int i = 0; i < in.channels; ++i) {
      // The stride equals the kernel size, so each output value has one source pixel per channel:
      // (y, x) = (3, 4) reads input (1, 2) with tap 1 * 2 + 0 = 2.
      sum += weights[(static_cast<size_t>(i) * out_channels + o) * 4 + y % 2 * 2 + x % 2] *
             in.at(b, i, y / 2, x / 2);
    }
    return static_cast<float>(sum);
  });
}

Tensor Dense(const Tensor& in, const std::vector<float>& weights, bool bias, int out_channels) {
  Tensor out(out_channels, 1, 1, in.batch);
  const size_t bias_offset = static_cast<size_t>(in.channels) * out_channels;
  return out.Fill([&](int b, int o, int, int) {
    double sum = bias ? weights[bias_offset + o] : 0;
    for (int i = 0; i < in.channels; ++i)
      sum += weights[static_cast<size_t>(o) * in.channels + i] * in.at(b, i, 0, 0);
    return static_cast<float>(sum);
  });
}

}  // namespace gk::test
