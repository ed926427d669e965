#include "gk4nn/ops/nn/conv_kernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "gk4nn/ops/nn/conv_kernels.cpp"
#include <hwy/foreach_target.h>

#include <algorithm>
#include <cstdlib>

#include "gk4nn/ops/nn/conv_selection.h"
#include "gk4nn/ops/simd-inl.h"

HWY_BEFORE_NAMESPACE();
namespace gk::nn::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using gkrt::Launch;
using gkrt::Rect;
using gkrt::Scratch;
using simd::HWY_NAMESPACE::TransformRow;
constexpr hn::ScalableTag<float> d;
using Floats = hn::Vec<decltype(d)>;

// Output channels that one pass computes, and the vectors of columns that it keeps in registers.
constexpr int kOutputs = 4;
constexpr int kVectors = 3;
// Rough costs, for Launch::ParallelFor: a multiply-add of one lane, and a value copied.
constexpr double kMultiplyAddNs = 0.02;
constexpr double kCopyNs = 0.1;

int Lanes() { return static_cast<int>(hn::Lanes(d)); }
int RoundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

// Reflection about the first and the last value, which are not repeated.
int Mirror(int i, int n) {
  if (n == 1) return 0;
  const int period = 2 * (n - 1);
  i = std::abs(i) % period;
  return i < n ? i : period - i;
}

// Where the taps of a convolution fall along one axis.
struct Axis {
  int size;    // of the input
  int out;     // outputs
  int before;  // padded values before the first input value
  int span;    // of the dilated kernel
  int padded;  // padded values that the outputs read
};

Axis AxisOf(int size, int kernel_size, int stride, int dilation, int padding) {
  const int out = ConvOutputSize(size, stride);
  const int span = (kernel_size - 1) * dilation + 1;
  const int total = padding == kSamePadding ? std::max((out - 1) * stride + span - size, 0) : span - 1;
  return {size, out, total / 2, span, (out - 1) * stride + span};
}

// Reads rows of the input's channels into floats; the surface's edge is repeated.
template <class T>
class RowReader {
 public:
  explicit RowReader(const ConvJob<T>& job) : job_(job), row_(std::max(job.from.width, 1)) {}

  // Row `y` of a channel, its `width` values.
  void operator()(const Rect& channel, int y, float* to) const {
    if constexpr (std::is_same_v<T, float>) {
      job_.in.ReadRow(channel.x, int64_t{channel.y} + y, channel.width, to);
    } else {
      job_.in.ReadRow(channel.x, int64_t{channel.y} + y, channel.width, row_.data());
      TransformRow(
          channel.width, [](Floats v) HWY_ATTR { return v; }, to, row_.data());
    }
  }

 private:
  const ConvJob<T>& job_;
  Scratch<T> row_;
};

// Each plane of the input as one row of plane_size values, the whole plane in a run of vectors.
template <class T>
void Flatten(const Launch& launch, const ConvJob<T>& job, int item, size_t plane_size, float* planes) {
  const int width = job.from.width;
  const int pixels = width * job.from.height;
  launch.ParallelFor(job.from.channels, plane_size * kCopyNs, [&](int begin, int end) {
    const RowReader<T> read(job);
    for (int i = begin; i < end; ++i) {
      float* plane = planes + plane_size * i;
      const Rect channel = job.from.Channel(i, item);
      for (int y = 0; y < job.from.height; ++y) read(channel, y, plane + y * width);
      std::fill(plane + pixels, plane + plane_size, 0.0f);
    }
  });
}

// A channel of the input with its padding, as planes of floats. At stride 2 each padded row is split into
// its even and its odd columns, so that neighbouring outputs read neighbouring values.
struct PaddedPlanes {
  PaddedPlanes(const Axis& columns, const Axis& rows, int step, int computed_columns)
      : x(columns), y(rows), stride(step) {
    const int halo = x.span - 1;
    phase = stride == 2 ? computed_columns + halo / 2 + 1 : computed_columns + halo;
    row_length = RoundUp(stride * phase, Lanes());
    size = static_cast<size_t>(row_length) * y.padded;
  }

  // The offset of tap (ky, kx) from the value that output (0, 0) starts at.
  int Tap(int ky, int kx, int dilation) const {
    const int column = kx * dilation;
    return ky * dilation * row_length + (stride == 2 ? column % 2 * phase + column / 2 : column);
  }
  // The offset of output (ox, oy).
  size_t At(int ox, int oy) const { return static_cast<size_t>(oy) * stride * row_length + ox; }

  template <class T>
  void Fill(const RowReader<T>& read, const Rect& channel, int padding, float* plane) const {
    Scratch<float> source(x.size);
    Scratch<float> padded(stride == 2 ? x.padded + 1 : 0);
    for (int row = 0; row < y.padded; ++row) {
      float* to = plane + static_cast<size_t>(row) * row_length;
      int from = row - y.before;
      if (from < 0 || from >= y.size) {
        if (padding != kReflectPadding) {
          std::fill_n(to, row_length, 0.0f);
          continue;
        }
        from = Mirror(from, y.size);
      }
      float* line = stride == 2 ? padded.data() : to;
      const int inside = std::clamp(x.size, 0, x.padded - x.before);
      read(channel, from, source.data());
      std::copy_n(source.data(), inside, line + x.before);
      for (int column = 0; column < x.before; ++column) {
        line[column] = padding == kReflectPadding ? source[Mirror(column - x.before, x.size)] : 0.0f;
      }
      for (int column = x.before + inside; column < x.padded; ++column) {
        line[column] = padding == kReflectPadding ? source[Mirror(column - x.before, x.size)] : 0.0f;
      }
      if (stride == 2) {
        std::fill_n(to, row_length, 0.0f);
        for (int column = 0; column < x.padded; ++column) to[column % 2 * phase + column / 2] = line[column];
      } else {
        std::fill(line + x.padded, line + row_length, 0.0f);
      }
    }
  }

  Axis x, y;
  int stride;
  int phase;       // values of a row's even (or odd) columns
  int row_length;  // of a padded row
  size_t size;     // of a plane
};

// Finishes `count` results of row `y` of output channel `o`, from column `x` on: bias, ReLU, rounding to T
// and whatever of them lies on the output surface.
template <class T>
void Finish(const ConvJob<T>& job, int item, int o, int y, int x, const float* values, int count) {
  const Rect channel = job.to.Channel(o, item);
  const Rect wanted{channel.x + x, channel.y + y, count, 1};
  const Rect inside = job.out.Clip(wanted);
  if (inside.empty()) return;
  const Floats bias = hn::Set(d, job.biases ? job.biases[o] : 0.0f);
  const bool relu = job.relu;
  TransformRow(
      inside.width,
      [bias, relu](Floats v) HWY_ATTR {
        v = hn::Add(v, bias);
        return relu ? hn::Max(v, hn::Zero(d)) : v;
      },
      job.out.Row(inside.y) + inside.x, values + (inside.x - wanted.x));
}

// kOutputs rows of results at out[o * out_stride]: for output channel o, the sum over the input planes
// (`plane_size` apart) and the taps of weights[o][i * input_stride + t] * plane_i[taps[t] + column].
template <int kTaps, int kColumnVectors>
HWY_INLINE void MultiplyAdd(const float* plane, size_t plane_size, int planes, const int* taps,
                            const float* const* weights, int input_stride, float* out, size_t out_stride) {
  const int lanes = Lanes();
  Floats sum[kOutputs][kColumnVectors];
  for (auto& row : sum) {
    for (Floats& v : row) v = hn::Zero(d);
  }
  for (int i = 0; i < planes; ++i, plane += plane_size) {
    const size_t w = static_cast<size_t>(i) * input_stride;
    for (int t = 0; t < kTaps; ++t) {
      const float* from = plane + taps[t];
      Floats values[kColumnVectors];
      for (int v = 0; v < kColumnVectors; ++v) values[v] = hn::LoadU(d, from + v * lanes);
      for (int o = 0; o < kOutputs; ++o) {
        const Floats weight = hn::Set(d, weights[o][w + t]);
        for (int v = 0; v < kColumnVectors; ++v) sum[o][v] = hn::MulAdd(weight, values[v], sum[o][v]);
      }
    }
  }
  for (int o = 0; o < kOutputs; ++o) {
    for (int v = 0; v < kColumnVectors; ++v) hn::StoreU(sum[o][v], d, out + o * out_stride + v * lanes);
  }
}

// Columns [0, columns) of kOutputs rows, `columns` a multiple of the lanes.
template <int kTaps>
void MultiplyAddColumns(const float* plane, size_t plane_size, int planes, const int* taps,
                        const float* const* weights, int input_stride, int columns, float* out,
                        size_t out_stride) {
  const int lanes = Lanes();
  int x = 0;
  for (; x + kVectors * lanes <= columns; x += kVectors * lanes) {
    MultiplyAdd<kTaps, kVectors>(plane + x, plane_size, planes, taps, weights, input_stride, out + x,
                                 out_stride);
  }
  for (; x < columns; x += lanes) {
    MultiplyAdd<kTaps, 1>(plane + x, plane_size, planes, taps, weights, input_stride, out + x, out_stride);
  }
}

// The weights of the group of output channels from `first` on; missing channels repeat the first.
template <class T>
void GroupWeights(const ConvJob<T>& job, int first, const float* (&weights)[kOutputs]) {
  for (int o = 0; o < kOutputs; ++o) {
    weights[o] = job.weights + job.weight_base[std::min(first + o, job.to.channels - 1)];
  }
}

template <int kSize, class T>
void ConvolveSquare(const Launch& launch, const ConvJob<T>& job) {
  const Axis columns = AxisOf(job.from.width, kSize, job.stride, job.dilation, job.padding);
  const Axis rows = AxisOf(job.from.height, kSize, job.stride, job.dilation, job.padding);
  const int computed = RoundUp(columns.out, Lanes());
  const PaddedPlanes planes(columns, rows, job.stride, computed);
  int taps[kSize * kSize];
  for (int t = 0; t < kSize * kSize; ++t) taps[t] = planes.Tap(t / kSize, t % kSize, job.dilation);
  const int inputs = job.from.channels;
  const int groups = CeilDiv(job.to.channels, kOutputs);
  Scratch<float> padded(planes.size * inputs + Lanes());
  for (int item = 0; item < job.items; ++item) {
    launch.ParallelFor(inputs, planes.size * kCopyNs, [&](int begin, int end) {
      const RowReader<T> read(job);
      for (int i = begin; i < end; ++i) {
        planes.Fill(read, job.from.Channel(i, item), job.padding, padded.data() + planes.size * i);
      }
    });
    const double row_ns = kMultiplyAddNs * inputs * kSize * kSize * kOutputs * computed;
    launch.ParallelFor(groups * rows.out, row_ns, [&](int begin, int end) {
      Scratch<float> results(static_cast<size_t>(kOutputs) * computed);
      for (int task = begin; task < end; ++task) {
        const int first = task / rows.out * kOutputs;
        const int y = task % rows.out;
        const float* weights[kOutputs];
        GroupWeights(job, first, weights);
        MultiplyAddColumns<kSize * kSize>(padded.data() + planes.At(0, y), planes.size, inputs, taps, weights,
                                          job.input_stride, computed, results.data(), computed);
        for (int o = first; o < std::min(first + kOutputs, job.to.channels); ++o) {
          Finish(job, item, o, y, 0, results.data() + (o - first) * computed, columns.out);
        }
      }
    });
  }
}

// 1 x 1: each plane is one long row, so that small maps still fill whole vectors.
template <class T>
void ConvolvePoint(const Launch& launch, const ConvJob<T>& job) {
  const int width = job.from.width;
  const int pixels = width * job.from.height;
  const size_t plane_size = RoundUp(pixels, Lanes());
  const int inputs = job.from.channels;
  const int groups = CeilDiv(job.to.channels, kOutputs);
  const int chunk = RoundUp(std::min<int>(plane_size, 256), Lanes());
  const int chunks = CeilDiv(plane_size, chunk);
  const int tap = 0;
  Scratch<float> flat(plane_size * inputs);
  for (int item = 0; item < job.items; ++item) {
    Flatten(launch, job, item, plane_size, flat.data());
    const double chunk_ns = kMultiplyAddNs * inputs * kOutputs * chunk;
    launch.ParallelFor(groups * chunks, chunk_ns, [&](int begin, int end) {
      Scratch<float> results(static_cast<size_t>(kOutputs) * chunk);
      for (int task = begin; task < end; ++task) {
        const int first = task / chunks * kOutputs;
        const int start = task % chunks * chunk;
        const int count = std::min<int>(chunk, plane_size - start);
        const float* weights[kOutputs];
        GroupWeights(job, first, weights);
        MultiplyAddColumns<1>(flat.data() + start, plane_size, inputs, &tap, weights, job.input_stride, count,
                              results.data(), chunk);
        for (int o = first; o < std::min(first + kOutputs, job.to.channels); ++o) {
          for (int p = start; p < std::min(start + count, pixels);) {
            const int run = std::min(width - p % width, start + count - p);
            Finish(job, item, o, p / width, p % width, results.data() + (o - first) * chunk + (p - start),
                   std::min(run, pixels - p));
            p += run;
          }
        }
      }
    });
  }
}

template <class T>
void Convolve(const Launch& launch, const ConvJob<T>& job) {
  if (job.kernel_size == 1) return ConvolvePoint(launch, job);
  ConvolveSquare<3>(launch, job);
}

template <int kSize>
HWY_INLINE Floats FilterAt(const float* from, const int* taps, const float* weights) {
  Floats sum = hn::Zero(d);
  for (int t = 0; t < kSize * kSize; ++t)
    sum = hn::MulAdd(hn::Set(d, weights[t]), hn::LoadU(d, from + taps[t]), sum);
  return sum;
}

template <int kSize, class T>
void FilterChannels(const Launch& launch, const ConvJob<T>& job) {
  const Axis columns = AxisOf(job.from.width, kSize, job.stride, 1, job.padding);
  const Axis rows = AxisOf(job.from.height, kSize, job.stride, 1, job.padding);
  const int computed = RoundUp(columns.out, Lanes());
  const PaddedPlanes planes(columns, rows, job.stride, computed);
  int taps[kSize * kSize];
  for (int t = 0; t < kSize * kSize; ++t) taps[t] = planes.Tap(t / kSize, t % kSize, 1);
  const int channels = job.from.channels;
  const double channel_ns = kMultiplyAddNs * kSize * kSize * computed * rows.out + kCopyNs * planes.size;
  launch.ForEach(channels * job.items, channel_ns, [&](int task) {
    const int item = task / channels;
    const int c = task % channels;
    Scratch<float> plane(planes.size + Lanes());
    Scratch<float> results(computed);
    planes.Fill(RowReader<T>(job), job.from.Channel(c, item), job.padding, plane.data());
    const float* weights = job.weights + job.weight_base[c];
    for (int y = 0; y < rows.out; ++y) {
      for (int x = 0; x < computed; x += Lanes()) {
        hn::StoreU(FilterAt<kSize>(plane.data() + planes.At(x, y), taps, weights), d, results.data() + x);
      }
      Finish(job, item, c, y, 0, results.data(), columns.out);
    }
  });
}

// For small maps the vectors run across the channels instead, which keeps them full on a 4 x 2 map: the
// padded input lies pixel by pixel, the channels of a pixel side by side.
template <int kSize, class T>
void FilterAcrossChannels(const Launch& launch, const ConvJob<T>& job) {
  const Axis columns = AxisOf(job.from.width, kSize, job.stride, 1, job.padding);
  const Axis rows = AxisOf(job.from.height, kSize, job.stride, 1, job.padding);
  const int lanes = Lanes();
  const int channels = job.from.channels;
  const size_t pixel = RoundUp(channels, lanes);  // values between neighbouring pixels
  const int stride = job.stride;
  Scratch<float> padded(pixel * columns.padded * rows.padded);
  Scratch<float> results(pixel * columns.out * rows.out);
  Scratch<float> row(std::max(columns.size, columns.out));
  std::fill_n(padded.data(), pixel * columns.padded * rows.padded, 0.0f);
  const RowReader<T> read(job);
  const hn::RebindToSigned<decltype(d)> di;
  const bool reflect = job.padding == kReflectPadding;
  for (int item = 0; item < job.items; ++item) {
    for (int c = 0; c < channels; ++c) {
      const Rect channel = job.from.Channel(c, item);
      for (int py = 0; py < rows.padded; ++py) {
        int from = py - rows.before;
        if (from < 0 || from >= rows.size) {
          if (!reflect) continue;
          from = Mirror(from, rows.size);
        }
        read(channel, from, row.data());
        for (int px = 0; px < columns.padded; ++px) {
          const int sx = px - columns.before;
          const bool inside = sx >= 0 && sx < columns.size;
          if (!inside && !reflect) continue;
          padded[(static_cast<size_t>(py) * columns.padded + px) * pixel + c] =
              row[inside ? sx : Mirror(sx, columns.size)];
        }
      }
    }
    for (int first = 0; first < channels; first += lanes) {
      int32_t bases[hn::MaxLanes(d)];
      for (int lane = 0; lane < lanes; ++lane)
        bases[lane] = job.weight_base[std::min(first + lane, channels - 1)];
      const auto base = hn::LoadU(di, bases);
      Floats weights[kSize * kSize];
      for (int t = 0; t < kSize * kSize; ++t)
        weights[t] = hn::GatherIndex(d, job.weights, hn::Add(base, hn::Set(di, t)));
      for (int y = 0; y < rows.out; ++y) {
        for (int x = 0; x < columns.out; ++x) {
          const float* at =
              padded.data() + (static_cast<size_t>(y) * stride * columns.padded + x * stride) * pixel + first;
          Floats sum = hn::Zero(d);
          for (int t = 0; t < kSize * kSize; ++t) {
            const size_t offset = (static_cast<size_t>(t / kSize) * columns.padded + t % kSize) * pixel;
            sum = hn::MulAdd(weights[t], hn::LoadU(d, at + offset), sum);
          }
          hn::StoreU(sum, d, results.data() + (static_cast<size_t>(y) * columns.out + x) * pixel + first);
        }
      }
    }
    for (int c = 0; c < channels; ++c) {
      for (int y = 0; y < rows.out; ++y) {
        for (int x = 0; x < columns.out; ++x) {
          row[x] = results[(static_cast<size_t>(y) * columns.out + x) * pixel + c];
        }
        Finish(job, item, c, y, 0, row.data(), columns.out);
      }
    }
  }
  (void)launch;
}

// Maps of this many outputs or fewer are filtered across the channels.
constexpr int kSmallMap = 64;

template <class T>
void Depthwise(const Launch& launch, const ConvJob<T>& job) {
  const bool small =
      ConvOutputSize(job.from.width, job.stride) * ConvOutputSize(job.from.height, job.stride) <= kSmallMap;
  if (job.kernel_size == 5) {
    return small ? FilterAcrossChannels<5>(launch, job) : FilterChannels<5>(launch, job);
  }
  small ? FilterAcrossChannels<3>(launch, job) : FilterChannels<3>(launch, job);
}

// Over the flattened input planes: the two columns of the outputs of a pixel are interleaved, so that the
// outputs of an input row are one run of an output row.
template <class T>
void Transpose(const Launch& launch, const ConvJob<T>& job) {
  constexpr int kGroup = 2;
  const int width = job.from.width;
  const int pixels = width * job.from.height;
  const int lanes = Lanes();
  const size_t plane_size = RoundUp(pixels, lanes);
  const int inputs = job.from.channels;
  const int groups = CeilDiv(job.to.channels, kGroup);
  const int chunk = RoundUp(std::min<int>(plane_size, 128), lanes);
  const int chunks = CeilDiv(plane_size, chunk);
  Scratch<float> flat(plane_size * inputs);
  for (int item = 0; item < job.items; ++item) {
    Flatten(launch, job, item, plane_size, flat.data());
    const double chunk_ns = kMultiplyAddNs * inputs * 4 * kGroup * chunk;
    launch.ParallelFor(groups * chunks, chunk_ns, [&](int begin, int end) {
      // Per output channel, the rows dy = 0 and 1 of the chunk's pixels.
      Scratch<float> results(static_cast<size_t>(kGroup) * 4 * chunk);
      for (int task = begin; task < end; ++task) {
        const int first = task / chunks * kGroup;
        const int start = task % chunks * chunk;
        const int count = std::min<int>(chunk, plane_size - start);
        const float* weights[kGroup];
        for (int o = 0; o < kGroup; ++o) {
          weights[o] = job.weights + job.weight_base[std::min(first + o, job.to.channels - 1)];
        }
        for (int p = 0; p < count; p += lanes) {
          Floats sum[kGroup][4];
          for (auto& taps : sum) {
            for (Floats& v : taps) v = hn::Zero(d);
          }
          const float* from = flat.data() + start + p;
          for (int i = 0; i < inputs; ++i, from += plane_size) {
            const Floats values = hn::LoadU(d, from);
            const size_t w = static_cast<size_t>(i) * job.input_stride;
            for (int o = 0; o < kGroup; ++o) {
              for (int t = 0; t < 4; ++t)
                sum[o][t] = hn::MulAdd(hn::Set(d, weights[o][w + t]), values, sum[o][t]);
            }
          }
          for (int o = 0; o < kGroup; ++o) {
            float* rows = results.data() + static_cast<size_t>(o) * 4 * chunk;
            hn::StoreInterleaved2(sum[o][0], sum[o][1], d, rows + 2 * p);
            hn::StoreInterleaved2(sum[o][2], sum[o][3], d, rows + 2 * chunk + 2 * p);
          }
        }
        for (int o = first; o < std::min(first + kGroup, job.to.channels); ++o) {
          const float* rows = results.data() + static_cast<size_t>(o - first) * 4 * chunk;
          for (int p = start; p < std::min(start + count, pixels);) {
            const int run = std::min({width - p % width, start + count - p, pixels - p});
            for (int dy = 0; dy < 2; ++dy) {
              Finish(job, item, o, 2 * (p / width) + dy, 2 * (p % width),
                     rows + dy * 2 * chunk + 2 * (p - start), 2 * run);
            }
            p += run;
          }
        }
      }
    });
  }
}

template <class T>
constexpr ConvRoutines<T> kRoutines{Convolve<T>, Depthwise<T>, Transpose<T>};

}  // namespace

ConvRoutines<float> FloatConvRoutines() { return kRoutines<float>; }
ConvRoutines<Half> HalfConvRoutines() { return kRoutines<Half>; }

}  // namespace gk::nn::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace gk::nn {

HWY_EXPORT(FloatConvRoutines);
HWY_EXPORT(HalfConvRoutines);

template <class T>
ConvRoutines<T> ConvRoutines<T>::Best() {
  if constexpr (std::is_same_v<T, Half>) {
    return HWY_DYNAMIC_DISPATCH(HalfConvRoutines)();
  } else {
    return HWY_DYNAMIC_DISPATCH(FloatConvRoutines)();
  }
}

template struct ConvRoutines<float>;
template struct ConvRoutines<Half>;

}  // namespace gk::nn
#endif
