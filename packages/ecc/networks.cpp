// The eye networks as plain loops over planes; the inner loops run along rows so that they vectorise.
#include "packages/ecc/networks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <tbb/parallel_for.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ECC_VECTOR_CLONES
#else
#define ECC_VECTOR_CLONES [[gnu::target_clones("arch=haswell", "default")]]
#endif

namespace ecc {
namespace {

enum class Pad { kZeros, kReflect };

// Pads every plane by (left, right, top, bottom); reflection does not repeat the edge.
Tensor Padded(const Tensor& x, int left, int right, int top, int bottom, Pad pad) {
  Tensor y(x.items, x.channels, x.height + top + bottom, x.width + left + right);
  const auto reflect = [](int i, int n) {
    if (n == 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
  };
  for (int n = 0; n < x.items; ++n) {
    for (int c = 0; c < x.channels; ++c) {
      const float* in = x.Channel(n, c);
      float* out = y.Channel(n, c);
      for (int r = 0; r < y.height; ++r) {
        int sr = r - top;
        float* row = out + size_t(r) * y.width;
        if (pad == Pad::kZeros && (sr < 0 || sr >= x.height)) continue;
        sr = reflect(sr, x.height);
        const float* src = in + size_t(sr) * x.width;
        std::memcpy(row + left, src, sizeof(float) * x.width);
        if (pad == Pad::kReflect) {
          for (int k = 0; k < left; ++k) row[k] = src[reflect(k - left, x.width)];
          for (int k = 0; k < right; ++k) row[left + x.width + k] = src[reflect(x.width + k, x.width)];
        }
      }
    }
  }
  return y;
}

void Relu(Tensor& x) {
  for (float& v : x.values) v = std::max(v, 0.0f);
}

// The nearest half (ties to even), as a float: integer steps without branches, so that the loops over
// tensors vectorise on every instruction set.
inline float RoundToHalf(float v) {
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  const uint32_t sign = bits & 0x80000000u, magnitude = bits & 0x7fffffffu;
  // Normal halves keep 10 of the 23 fraction bits.
  const uint32_t normal = (magnitude + 0x0fffu + ((magnitude >> 13) & 1u)) & ~0x1fffu;
  // Below 2^-14 halves are multiples of 2^-24: adding 0.5 (whose step is 2^-24) rounds to them.
  const uint32_t tiny = std::bit_cast<uint32_t>((std::bit_cast<float>(magnitude) + 0.5f) - 0.5f);
  // Beyond 65504 infinity; NaN stays NaN.
  const uint32_t huge = magnitude > 0x7f800000u ? magnitude : 0x7f800000u;
  const uint32_t rounded = magnitude >= 0x477ff000u ? huge : magnitude >= 0x38800000u ? normal : tiny;
  return std::bit_cast<float>(rounded | sign);
}

void Store(Tensor& x, Precision precision) {
  if (precision != Precision::kHalf) return;
  for (float& v : x.values) v = RoundToHalf(v);
}

// Runs body(0) .. body(count - 1), on the worker threads when there are any. Each index writes its own
// outputs, so the results do not depend on the number of threads. GKRT_THREADS=1 keeps it on the caller's
// thread, as it does the runtime's.
void ForEach(int count, const std::function<void(int)>& body) {
  static const bool serial = [] {
    const char* threads = std::getenv("GKRT_THREADS");
    return threads && std::atoi(threads) == 1;
  }();
  if (serial || count == 1) {
    for (int i = 0; i < count; ++i) body(i);
    return;
  }
  tbb::parallel_for(0, count, [&](int i) { body(i); });
}

// The block of four outputs from o0, over the pixels of one chunk from p0. Built also for the vector units
// of recent processors, chosen when the library loads (not under the sanitizers, which start after that
// choice).
ECC_VECTOR_CLONES void Accumulate(std::span<const float> w, std::span<const float> bias, int out_channels,
                                  int k_count, const float* x, int plane, int o0, int p0, float* out) {
  constexpr int kBlock = 4, kChunk = 512;
  const int count = std::min(kBlock, out_channels - o0);
  const int n = std::min(kChunk, plane - p0);
  float acc[kBlock][kChunk];
  float f[kBlock];
  for (int b = 0; b < kBlock; ++b) std::fill_n(acc[b], n, b < count && !bias.empty() ? bias[o0 + b] : 0.0f);
  const float* xi = x + p0;
  for (int k = 0; k < k_count; ++k) {
    bool any = false;
    for (int b = 0; b < kBlock; ++b) {
      f[b] = b < count ? w[size_t(o0 + b) * k_count + k] : 0.0f;
      any |= f[b] != 0.0f;
    }
    if (!any) continue;
    const float* row = xi + size_t(k) * plane;
    for (int j = 0; j < n; ++j) {
      const float v = row[j];
      acc[0][j] += f[0] * v;
      acc[1][j] += f[1] * v;
      acc[2][j] += f[2] * v;
      acc[3][j] += f[3] * v;
    }
  }
  float* dst = out + size_t(o0) * plane + p0;
  for (int b = 0; b < count; ++b) std::copy_n(acc[b], n, dst + size_t(b) * plane);
}

// out[o][p] = bias[o] + sum over k of w[o * k_count + k] x[k][p], for every item; x[k] is plane k of an item
// of `x_item` floats, and out an item of out_channels planes. Four outputs share each row of x that one of
// them needs; a block of four outputs without weights or bias is left zero.
void MultiplyAccumulate(std::span<const float> w, std::span<const float> bias, int out_channels, int k_count,
                        const float* x, size_t x_item, int plane, int items, float* out) {
  constexpr int kBlock = 4, kChunk = 512;
  const int blocks = (out_channels + kBlock - 1) / kBlock;
  const int chunks = (plane + kChunk - 1) / kChunk;
  // A job of at least about 100,000 multiply-adds, so that sharing costs less than it gains.
  const int64_t block_work = int64_t(kBlock) * k_count * std::min(plane, kChunk);
  const int per_job = int(std::clamp<int64_t>(100'000 / std::max<int64_t>(block_work, 1), 1, blocks));
  const int groups = (blocks + per_job - 1) / per_job;
  ForEach(items * groups * chunks, [&](int job) {
    const int chunk = job % chunks, group = job / chunks % groups, item = job / chunks / groups;
    for (int block = group * per_job; block < std::min(blocks, (group + 1) * per_job); ++block) {
      Accumulate(w, bias, out_channels, k_count, x + item * x_item, plane, block * kBlock, chunk * kChunk,
                 out + size_t(item) * out_channels * plane);
    }
  });
}

// Correlation without padding: weights [out][in][k][k], then the bias (may be empty). The shifted planes of
// the input are the rows of one product.
Tensor Convolve(const Tensor& x, std::span<const float> w, std::span<const float> bias, int out_channels,
                int k, int stride) {
  const int oh = (x.height - k) / stride + 1, ow = (x.width - k) / stride + 1;
  Tensor y(x.items, out_channels, oh, ow);
  const int rows = x.channels * k * k, plane = oh * ow;
  std::vector<float> shifted(size_t(x.items) * rows * plane);
  for (int n = 0; n < x.items; ++n) {
    for (int i = 0; i < x.channels; ++i) {
      const float* in = x.Channel(n, i);
      for (int q = 0; q < k * k; ++q) {
        float* dst = shifted.data() + (size_t(n) * rows + i * k * k + q) * plane;
        for (int r = 0; r < oh; ++r) {
          const float* src = in + size_t(r * stride + q / k) * x.width + q % k;
          for (int c = 0; c < ow; ++c) dst[r * ow + c] = src[c * stride];
        }
      }
    }
  }
  MultiplyAccumulate(w, bias, out_channels, rows, shifted.data(), size_t(rows) * plane, plane, x.items,
                     y.values.data());
  return y;
}

// Depthwise correlation without padding or bias: weights [channel][k][k].
Tensor ConvolveDepthwise(const Tensor& x, std::span<const float> w, int k) {
  const int oh = x.height - k + 1, ow = x.width - k + 1;
  Tensor y(x.items, x.channels, oh, ow);
  for (int n = 0; n < x.items; ++n) {
    for (int c = 0; c < x.channels; ++c) {
      const float* in = x.Channel(n, c);
      float* out = y.Channel(n, c);
      for (int ky = 0; ky < k; ++ky) {
        for (int kx = 0; kx < k; ++kx) {
          const float f = w[(size_t(c) * k + ky) * k + kx];
          for (int r = 0; r < oh; ++r) {
            const float* src = in + size_t(r + ky) * x.width + kx;
            float* dst = out + size_t(r) * ow;
            for (int col = 0; col < ow; ++col) dst[col] += f * src[col];
          }
        }
      }
    }
  }
  return y;
}

// out[o] = bias[o] + sum over i of w[o][i] in[i].
Tensor Pointwise(const Tensor& x, std::span<const float> w, std::span<const float> bias, int out_channels) {
  Tensor y(x.items, out_channels, x.height, x.width);
  MultiplyAccumulate(w, bias, out_channels, x.channels, x.values.data(), size_t(x.channels) * x.Plane(),
                     x.Plane(), x.items, y.values.data());
  return y;
}

// 2 x 2 at stride 2 with the weights regrouped as [position][out][in], then the bias.
Tensor Transpose2x2(const Tensor& x, std::span<const float> w, std::span<const float> bias,
                    int out_channels) {
  Tensor y(x.items, out_channels, 2 * x.height, 2 * x.width);
  const size_t per_position = size_t(out_channels) * x.channels;
  std::vector<float> sub(size_t(x.items) * out_channels * x.Plane());
  for (int q = 0; q < 4; ++q) {
    MultiplyAccumulate(w.subspan(q * per_position, per_position), bias, out_channels, x.channels,
                       x.values.data(), size_t(x.channels) * x.Plane(), x.Plane(), x.items, sub.data());
    for (int n = 0; n < x.items; ++n) {
      for (int o = 0; o < out_channels; ++o) {
        const float* src = sub.data() + (size_t(n) * out_channels + o) * x.Plane();
        float* out = y.Channel(n, o);
        for (int r = 0; r < x.height; ++r) {
          for (int c = 0; c < x.width; ++c)
            out[size_t(2 * r + q / 2) * y.width + 2 * c + q % 2] = src[r * x.width + c];
        }
      }
    }
  }
  return y;
}

Tensor MaxPool2(const Tensor& x) {
  Tensor y(x.items, x.channels, x.height / 2, x.width / 2);
  for (int n = 0; n < x.items; ++n) {
    for (int c = 0; c < x.channels; ++c) {
      const float* in = x.Channel(n, c);
      float* out = y.Channel(n, c);
      for (int r = 0; r < y.height; ++r) {
        const float* a = in + size_t(2 * r) * x.width;
        const float* b = a + x.width;
        for (int col = 0; col < y.width; ++col) {
          out[r * y.width + col] =
              std::max(std::max(a[2 * col], a[2 * col + 1]), std::max(b[2 * col], b[2 * col + 1]));
        }
      }
    }
  }
  return y;
}

// The channels of `a`, then those of `b`.
Tensor Concat(const Tensor& a, const Tensor& b) {
  Tensor y(a.items, a.channels + b.channels, a.height, a.width);
  for (int n = 0; n < a.items; ++n) {
    std::copy_n(a.Channel(n, 0), size_t(a.channels) * a.Plane(), y.Channel(n, 0));
    std::copy_n(b.Channel(n, 0), size_t(b.channels) * b.Plane(), y.Channel(n, a.channels));
  }
  return y;
}

// Channels [first, first + count).
Tensor Slice(const Tensor& x, int first, int count) {
  Tensor y(x.items, count, x.height, x.width);
  for (int n = 0; n < x.items; ++n)
    std::copy_n(x.Channel(n, first), size_t(count) * x.Plane(), y.Channel(n, 0));
  return y;
}

// Channel c of `a` goes to 2c, of `b` to 2c + 1.
Tensor Interleave(const Tensor& a, const Tensor& b) {
  Tensor y(a.items, 2 * a.channels, a.height, a.width);
  for (int n = 0; n < a.items; ++n) {
    for (int c = 0; c < a.channels; ++c) {
      std::copy_n(a.Channel(n, c), a.Plane(), y.Channel(n, 2 * c));
      std::copy_n(b.Channel(n, c), a.Plane(), y.Channel(n, 2 * c + 1));
    }
  }
  return y;
}

// Channel c * 4 + dy * 2 + dx goes to channel c at (2y + dy, 2x + dx).
Tensor DepthToSpace2(const Tensor& x) {
  Tensor y(x.items, x.channels / 4, 2 * x.height, 2 * x.width);
  for (int n = 0; n < x.items; ++n) {
    for (int c = 0; c < y.channels; ++c) {
      float* out = y.Channel(n, c);
      for (int q = 0; q < 4; ++q) {
        const float* in = x.Channel(n, 4 * c + q);
        for (int r = 0; r < x.height; ++r) {
          for (int col = 0; col < x.width; ++col) {
            out[size_t(2 * r + q / 2) * y.width + 2 * col + q % 2] = in[r * x.width + col];
          }
        }
      }
    }
  }
  return y;
}

}  // namespace

std::span<const float> WeightReader::Take(size_t count) {
  if (used_ + count > blob_.size()) {
    ok_ = false;
    return {};
  }
  const auto taken = blob_.subspan(used_, count);
  used_ += count;
  return taken;
}

std::vector<float> FloatsOf(std::span<const uint8_t> bytes) {
  std::vector<float> floats(bytes.size() / sizeof(float));
  std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
  return floats;
}

// ---------------------------------------------------------------- eye flow

bool EyeFlowNetwork::Load(WeightReader& reader) {
  const auto separable = [&](int in, int out) {
    Separable s{.in = in, .out = out};
    s.depthwise = reader.Take(size_t(in) * 9);
    s.pointwise = reader.Take(size_t(out) * in);
    s.bias = reader.Take(out);
    return s;
  };
  const auto block = [&](int in, int out) {
    Block b;
    b.sc0 = separable(in, out);
    b.sc1 = separable(out, out);
    b.scx = separable(out, out);
    return b;
  };
  const auto transposed = [&](int in, int out) {
    Transposed t{.in = in, .out = out};
    const std::span<const float> stored = reader.Take(size_t(in) * out * 4);  // [in][out][2][2]
    t.bias = reader.Take(out);
    if (stored.empty()) return t;
    t.weights.resize(stored.size());
    for (int i = 0; i < in; ++i) {
      for (int o = 0; o < out; ++o) {
        for (int q = 0; q < 4; ++q)
          t.weights[(size_t(q) * out + o) * in + i] = stored[(size_t(i) * out + o) * 4 + q];
      }
    }
    return t;
  };
  constexpr int b = kWidth;
  down0_ = block(4, b);
  down1_ = block(b, 2 * b);
  enc0_ = block(2 * b, 4 * b);
  enc2_ = block(4 * b, 8 * b);
  enc4_ = block(8 * b, 16 * b);
  up5_ = transposed(16 * b, 8 * b);
  dec7_ = block(16 * b, 8 * b);
  up8_ = transposed(8 * b, 4 * b);
  dec10_ = block(8 * b, 4 * b);
  exit0_ = transposed(4 * b, 4 * b);
  exit1_ = transposed(4 * b, 4 * b);
  exitConv_ = reader.Take(size_t(4) * 4 * b);
  exitBias_ = reader.Take(4);
  return reader.ok();
}

Tensor EyeFlowNetwork::Run(const Block& block, const Tensor& x, Precision precision) const {
  const auto separable = [&](const Separable& s, const Tensor& in) {
    Tensor d = ConvolveDepthwise(Padded(in, 1, 1, 1, 1, Pad::kZeros), s.depthwise, 3);
    Store(d, precision);
    Tensor y = Pointwise(d, s.pointwise, s.bias, s.out);
    Relu(y);
    Store(y, precision);
    return y;
  };
  const Tensor a = separable(block.sc0, x);
  Tensor sum = separable(block.sc1, a);
  for (size_t i = 0; i < sum.values.size(); ++i) sum.values[i] += a.values[i];
  Store(sum, precision);
  return separable(block.scx, sum);
}

Tensor EyeFlowNetwork::Forward(const Tensor& tiles, Precision precision) const {
  const auto up = [&](const Transposed& t, const Tensor& x) {
    Tensor y = Transpose2x2(x, t.weights, t.bias, t.out);
    Store(y, precision);
    return y;
  };
  Tensor x = tiles;
  Store(x, precision);
  x = MaxPool2(Run(down0_, x, precision));
  x = MaxPool2(Run(down1_, x, precision));
  const Tensor b0 = Run(enc0_, x, precision);
  const Tensor b1 = Run(enc2_, MaxPool2(b0), precision);
  Tensor v = Run(enc4_, MaxPool2(b1), precision);
  v = Run(dec7_, Concat(up(up5_, v), b1), precision);
  v = Run(dec10_, Concat(up(up8_, v), b0), precision);
  v = up(exit1_, up(exit0_, v));
  Tensor y = Pointwise(v, exitConv_, exitBias_, 4);
  Store(y, precision);
  return y;
}

// ---------------------------------------------------------------- gaze quality

bool GazeClassifier::Load(WeightReader& reader) {
  int in = 8;
  for (int k = 0; k < 4; ++k) {
    const int out = 32 << k;
    convs_[k] = {
        .weights = reader.Take(size_t(out) * in * 9), .bias = reader.Take(out), .in = in, .out = out};
    in = out;
  }
  dense_ = reader.Take(size_t(16) * in);
  denseBias_ = reader.Take(16);
  return reader.ok();
}

std::vector<float> GazeClassifier::Forward(const Tensor& input, Precision precision) const {
  Tensor x = input;
  Store(x, precision);
  for (const Conv& conv : convs_) {
    Tensor y = Convolve(Padded(x, 1, 1, 1, 1, Pad::kZeros), conv.weights, conv.bias, conv.out, 3, 1);
    Relu(y);
    Store(y, precision);
    x = MaxPool2(y);
  }
  // The mean of each 4 x 4 plane, then the dense layer.
  std::vector<float> out(16);
  std::vector<float> mean(x.channels);
  for (int c = 0; c < x.channels; ++c) {
    const float* p = x.Channel(0, c);
    float s = 0;
    for (int i = 0; i < x.Plane(); ++i) s += p[i];
    mean[c] = s / x.Plane();
  }
  for (int o = 0; o < 16; ++o) {
    float s = denseBias_[o];
    for (int c = 0; c < x.channels; ++c) s += dense_[size_t(o) * x.channels + c] * mean[c];
    out[o] = precision == Precision::kHalf ? RoundToHalf(s) : s;
  }
  return out;
}

// ---------------------------------------------------------------- refinement

bool RefineryNetwork::Load(WeightReader& reader) {
  const auto conv = [&](int in, int out, int size = 3) {
    Conv c{.in = in, .out = out, .size = size};
    c.weights = reader.Take(size_t(out) * in * size * size);
    c.bias = reader.Take(out);
    return c;
  };
  constexpr int b = 64;
  c1_0_ = conv(6, b);
  c1_1_ = conv(b, b);
  c2_ = conv(b, b);
  c2a_ = conv(b / 2, b);
  c2b_ = conv(b / 2, b);
  c3_ = conv(2 * b, 2 * b);
  c3a_ = conv(b, 2 * b);
  c3b_ = conv(b, 2 * b);
  c4_ = conv(4 * b, 2 * b, 1);
  up4_ = conv(b + b / 2, 2 * b);
  up4Depthwise_ = reader.Take(size_t(2) * b * 25);
  up5_ = conv(b + b / 2, b);
  up5Depthwise_ = reader.Take(size_t(b) * 25);
  out_ = conv(72, 3);
  return reader.ok();
}

Tensor RefineryNetwork::Forward(const Tensor& input, Precision precision) const {
  const auto conv = [&](const Conv& c, const Tensor& x, int stride = 1) {
    Tensor padded = c.size == 1   ? x
                    : stride == 2 ? Padded(x, 0, 1, 0, 1, Pad::kReflect)
                                  : Padded(x, 1, 1, 1, 1, Pad::kReflect);
    Tensor y = Convolve(padded, c.weights, c.bias, c.out, c.size, stride);
    Relu(y);
    Store(y, precision);
    return y;
  };
  const auto depthwise = [&](std::span<const float> w, const Tensor& x) {
    Tensor y = ConvolveDepthwise(Padded(x, 2, 2, 2, 2, Pad::kReflect), w, 5);
    Store(y, precision);
    return y;
  };
  Tensor x = input;
  Store(x, precision);
  const Tensor s1 = conv(c1_1_, conv(c1_0_, x));
  const Tensor s2 = conv(c2_, MaxPool2(s1));
  const int h2 = s2.channels / 2;
  Tensor t = Interleave(conv(c2a_, Slice(s2, 0, h2), 2), conv(c2b_, Slice(s2, h2, h2), 2));
  t = conv(c3_, t);
  const int h3 = t.channels / 2;
  t = Interleave(conv(c3a_, Slice(t, 0, h3)), conv(c3b_, Slice(t, h3, h3)));
  t = conv(c4_, t);
  t = depthwise(up4Depthwise_, conv(up4_, Concat(s2, DepthToSpace2(t))));
  t = depthwise(up5Depthwise_, conv(up5_, Concat(s1, DepthToSpace2(t))));
  // The output convolution's last two input slots are zeros.
  return conv(out_, Concat(Concat(t, x), Tensor(x.items, 2, x.height, x.width)));
}

}  // namespace ecc
