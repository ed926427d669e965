#include "gk4nn/ops/nn/conv_kernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "gk4nn/ops/nn/conv_kernels.cpp"
#include <hwy/cache_control.h>
#include <hwy/foreach_target.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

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
constexpr int kOutputs = kConvOutputGroup;
constexpr int kVectors = 3;
// Rough costs, for Launch::ParallelFor: a multiply-add of one lane, a value copied, and one padded.
constexpr double kMultiplyAddNs = 0.02;
constexpr double kCopyNs = 0.1;
constexpr double kPadNs = 0.2;

int Lanes() { return static_cast<int>(hn::Lanes(d)); }
int RoundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

// Reflection about the first and the last value, which are not repeated.
int Mirror(int i, int n) {
  if (n == 1) return 0;
  // A kernel's padding reaches less than a period past either end, which needs no division.
  if (i < 0 && i > -n) return -i;
  if (i >= n && i < 2 * n - 1) return 2 * (n - 1) - i;
  if (i >= 0 && i < n) return i;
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
  // Same padding, and reflection at stride 2, put what the outputs need after the input's end first.
  const bool trailing = padding == kSamePadding || (padding == kReflectPadding && stride == 2);
  const int total = trailing ? std::max((out - 1) * stride + span - size, 0) : span - 1;
  return {size, out, total / 2, span, (out - 1) * stride + span};
}

constexpr size_t kCacheLine = 64;

// Reads rows of the input's channels into floats; the surface's edge is repeated.
template <class T>
class RowReader {
 public:
  explicit RowReader(const ConvJob<T>& job, int longest = 0)
      : job_(job), row_(std::max({job.from.width, longest, 1})) {}

  // Asks for row `y` of a rectangle to be brought into the cache, where it lies on the surface.
  void Prefetch(const Rect& channel, int y) const {
    const int64_t row = int64_t{channel.y} + y;
    if (y < 0 || y >= channel.height || channel.x < 0 || channel.x + channel.width > job_.in.width() ||
        row >= job_.in.height()) {
      return;
    }
    const auto* from = reinterpret_cast<const char*>(job_.in.Row(static_cast<int>(row)) + channel.x);
    const size_t bytes = sizeof(T) * channel.width;
    for (size_t at = 0; at < bytes; at += kCacheLine) hwy::Prefetch(from + at);
    hwy::Prefetch(from + bytes - 1);
  }

  // Row `y` of a rectangle, its `width` values.
  void operator()(const Rect& channel, int y, float* to) const {
    if constexpr (std::is_same_v<T, float>) {
      job_.in.ReadRow(channel.x, int64_t{channel.y} + y, channel.width, to);
    } else {
      const int64_t row = int64_t{channel.y} + y;
      const T* from = row_.data();
      if (channel.x >= 0 && channel.x + channel.width <= job_.in.width() && row >= 0 &&
          row < job_.in.height()) {
        from = job_.in.Row(static_cast<int>(row)) + channel.x;
      } else {
        job_.in.ReadRow(channel.x, row, channel.width, row_.data());
      }
      TransformRow(
          channel.width, [](Floats v) HWY_ATTR { return v; }, to, from);
    }
  }

 private:
  const ConvJob<T>& job_;
  Scratch<T> row_;
};

// Tensors of at most this many values a plane are read and written a whole surface row at a time.
constexpr int kSmallPlane = 256;

bool IsSmall(const TensorLayout& layout) { return layout.width * layout.height <= kSmallPlane; }

// The input tensor of one item as float rows of its surface, each of layout.SurfaceWidth() values.
template <class T>
void StageInput(const ConvJob<T>& job, int item, float* to) {
  const TensorLayout& from = job.from;
  const RowReader<T> read(job, from.SurfaceWidth());
  const Rect rows{0, item * from.SurfaceHeight(), from.SurfaceWidth(), from.SurfaceHeight()};
  for (int y = 0; y < rows.height; ++y) read(rows, y, to + static_cast<size_t>(y) * rows.width);
}

// Row y of channel c of a staged tensor.
const float* StagedRow(const TensorLayout& layout, const float* staged, int c, int y) {
  const Rect channel = layout.Channel(c);
  return staged + static_cast<size_t>(channel.y + y) * layout.SurfaceWidth() + channel.x;
}

// Each plane of the input as one row of plane_size values, the whole plane in a run of vectors.
template <class T>
void Flatten(const Launch& launch, const ConvJob<T>& job, int item, size_t plane_size, float* planes) {
  const int width = job.from.width;
  const int pixels = width * job.from.height;
  if (IsSmall(job.from)) {
    Scratch<float> staged(static_cast<size_t>(job.from.SurfaceWidth()) * job.from.SurfaceHeight());
    StageInput(job, item, staged.data());
    for (int i = 0; i < job.from.channels; ++i) {
      float* plane = planes + plane_size * i;
      for (int y = 0; y < job.from.height; ++y) {
        std::copy_n(StagedRow(job.from, staged.data(), i, y), width, plane + y * width);
      }
      std::fill(plane + pixels, plane + plane_size, 0.0f);
    }
    return;
  }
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

// Pixels [start, start + count) of every input plane, counted along the plane's rows, at to[i * stride];
// the rest of each run of `stride` values is zero.
template <class T>
void GatherPixels(const RowReader<T>& read, const ConvJob<T>& job, int item, int start, int count, float* to,
                  size_t stride) {
  const int width = job.from.width;
  for (int i = 0; i < job.from.channels; ++i) {
    const Rect channel = job.from.Channel(i, item);
    float* plane = to + stride * i;
    for (int p = start; p < start + count;) {
      const int run = std::min(width - p % width, start + count - p);
      read({channel.x + p % width, channel.y, run, 1}, p / width, plane + (p - start));
      p += run;
    }
    std::fill(plane + count, plane + stride, 0.0f);
  }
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

  // Padded rows [first, first + count) of a channel, row `first` at `plane`. `source` holds x.size values and
  // `line` x.padded + 1.
  template <class T>
  void Fill(const RowReader<T>& read, const Rect& channel, int padding, float* plane, int first, int count,
            float* source, float* line) const {
    const bool reflect = padding == kReflectPadding;
    for (int row = 0; row < count; ++row) {
      float* to = plane + static_cast<size_t>(row) * row_length;
      int from = first + row - y.before;
      if (from < 0 || from >= y.size) {
        if (!reflect) {
          std::fill_n(to, row_length, 0.0f);
          continue;
        }
        from = Mirror(from, y.size);
      }
      float* padded = stride == 2 ? line : to;
      const int inside = std::clamp(x.size, 0, x.padded - x.before);
      // The whole row read in place where it fits, else through `source`.
      const float* values = source;
      if (inside == x.size) {
        read(channel, from, padded + x.before);
        values = padded + x.before;
      } else {
        read(channel, from, source);
        std::copy_n(source, inside, padded + x.before);
      }
      for (int column = 0; column < x.before; ++column) {
        padded[column] = reflect ? values[Mirror(column - x.before, x.size)] : 0.0f;
      }
      for (int column = x.before + inside; column < x.padded; ++column) {
        padded[column] = reflect ? values[Mirror(column - x.before, x.size)] : 0.0f;
      }
      if (stride == 2) {
        std::fill_n(to, row_length, 0.0f);
        for (int column = 0; column < x.padded; ++column)
          to[column % 2 * phase + column / 2] = padded[column];
      } else {
        std::fill(padded + x.padded, padded + row_length, 0.0f);
      }
    }
  }

  // All of a channel's padded rows.
  template <class T>
  void Fill(const RowReader<T>& read, const Rect& channel, int padding, float* plane) const {
    Scratch<float> source(x.size);
    Scratch<float> line(x.padded + 1);
    Fill(read, channel, padding, plane, 0, y.padded, source.data(), line.data());
  }

  Axis x, y;
  int stride;
  int phase;       // values of a row's even (or odd) columns
  int row_length;  // of a padded row
  size_t size;     // of a plane
};

// Where the results of one item go: bias, ReLU, rounding to T, and whatever of them lies on the output
// surface. A small tensor is gathered in float rows of its surface and written a row at a time, which also
// clears the unused slots of its last row of planes.
template <class T>
class Output {
 public:
  // Only an Output that stands for the whole item may gather it.
  Output(const ConvJob<T>& job, int item, bool whole = true)
      : job_(job),
        item_(item),
        staged_(whole && IsSmall(job.to) ? static_cast<size_t>(job.to.SurfaceWidth()) * job.to.SurfaceHeight()
                                         : 0) {
    if (staged_.data())
      std::fill_n(staged_.data(), static_cast<size_t>(job.to.SurfaceWidth()) * job.to.SurfaceHeight(), 0.0f);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (!staged_.data()) return;
    const int width = job_.to.SurfaceWidth();
    for (int y = 0; y < job_.to.SurfaceHeight(); ++y) {
      const Rect wanted{0, item_ * job_.to.SurfaceHeight() + y, width, 1};
      const Rect inside = job_.out.Clip(wanted);
      if (inside.empty()) continue;
      TransformRow(
          inside.width, [](Floats v) HWY_ATTR { return v; }, job_.out.Row(inside.y) + inside.x,
          staged_.data() + static_cast<size_t>(y) * width + inside.x);
    }
  }

  // `count` results of row `y` of output channel `o`, from column `x` on.
  void Put(int o, int y, int x, const float* values, int count) const {
    PutRows(o, y, 1, x, values, 0, count);
  }

  // `count` results of output channel `o` from pixel `p` on, counted along its rows.
  void PutPixels(int o, int p, const float* values, int count) const {
    const int width = job_.to.width;
    int done = 0;
    if (p % width != 0) {
      done = std::min(width - p % width, count);
      Put(o, p / width, p % width, values, done);
    }
    const int rows = (count - done) / width;
    if (rows > 0) {
      PutRows(o, (p + done) / width, rows, 0, values + done, width, width);
      done += rows * width;
    }
    if (done < count) Put(o, (p + done) / width, 0, values + done, count - done);
  }

  // The same for `rows` rows from row `y` on, their results `stride` apart.
  void PutRows(int o, int y, int rows, int x, const float* values, size_t stride, int count) const {
    const Floats bias = hn::Set(d, job_.biases ? job_.biases[o] : 0.0f);
    const bool relu = job_.relu;
    const auto finish = [bias, relu](Floats v) HWY_ATTR {
      v = hn::Add(v, bias);
      return relu ? hn::Max(v, hn::Zero(d)) : v;
    };
    if (staged_.data()) {
      const Rect channel = job_.to.Channel(o);
      const size_t width = job_.to.SurfaceWidth();
      float* to = staged_.data() + static_cast<size_t>(channel.y + y) * width + channel.x + x;
      for (int row = 0; row < rows; ++row)
        TransformRow(count, finish, to + row * width, values + row * stride);
      return;
    }
    const Rect channel = job_.to.Channel(o, item_);
    for (int row = 0; row < rows; ++row) {
      const Rect wanted{channel.x + x, channel.y + y + row, count, 1};
      const Rect inside = job_.out.Clip(wanted);
      if (inside.empty()) continue;
      TransformRow(inside.width, finish, job_.out.Row(inside.y) + inside.x,
                   values + row * stride + (inside.x - wanted.x));
    }
  }

 private:
  const ConvJob<T>& job_;
  int item_;
  Scratch<float> staged_;
};

// The Output of every item of a launch, so that one launch shares the work of all its items.
template <class T>
class Outputs {
 public:
  explicit Outputs(const ConvJob<T>& job) : count_(job.items), memory_(sizeof(Output<T>) * job.items) {
    for (int item = 0; item < count_; ++item) new (At(item)) Output<T>(job, item);
  }
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
  ~Outputs() {
    for (int item = count_; item-- > 0;) At(item)->~Output();
  }

  const Output<T>& operator[](int item) const { return *At(item); }

 private:
  Output<T>* At(int item) const { return static_cast<Output<T>*>(memory_.data()) + item; }

  int count_;
  gkrt::ScratchBytes memory_;
};

// kOutputs x kVectors results at out[o * out_stride + v * out_step]: for output channel o, the sum over the
// input planes (`plane_size` apart) and the taps of weights[o][i * input_stride + t] times the vector at
// plane_i + taps[t] + v * step.
template <int kTaps, int kVectorCount>
HWY_INLINE void MultiplyAdd(const float* plane, size_t plane_size, int planes, const int* taps,
                            const float* const* weights, int input_stride, size_t step, float* out,
                            size_t out_stride, size_t out_step) {
  Floats sum[kOutputs][kVectorCount];
  for (auto& row : sum) {
    for (Floats& v : row) v = hn::Zero(d);
  }
  for (int i = 0; i < planes; ++i, plane += plane_size) {
    const size_t w = static_cast<size_t>(i) * input_stride;
    for (int t = 0; t < kTaps; ++t) {
      const float* from = plane + taps[t];
      Floats values[kVectorCount];
      for (int v = 0; v < kVectorCount; ++v) values[v] = hn::LoadU(d, from + v * step);
      for (int o = 0; o < kOutputs; ++o) {
        const Floats weight = hn::Set(d, weights[o][w + t]);
        for (int v = 0; v < kVectorCount; ++v) sum[o][v] = hn::MulAdd(weight, values[v], sum[o][v]);
      }
    }
  }
  for (int o = 0; o < kOutputs; ++o) {
    for (int v = 0; v < kVectorCount; ++v) hn::StoreU(sum[o][v], d, out + o * out_stride + v * out_step);
  }
}

// `count` vectors, `step` apart in the planes and `out_step` apart in the results, in blocks of kVectors.
template <int kTaps>
void MultiplyAddVectors(const float* plane, size_t plane_size, int planes, const int* taps,
                        const float* const* weights, int input_stride, int count, size_t step, float* out,
                        size_t out_stride, size_t out_step) {
  int v = 0;
  // Four left are done as two and two: a single vector has too few sums to hide the multiply-add's latency.
  for (; v + kVectors <= count && count - v != 4; v += kVectors) {
    MultiplyAdd<kTaps, kVectors>(plane + v * step, plane_size, planes, taps, weights, input_stride, step,
                                 out + v * out_step, out_stride, out_step);
  }
  if (count - v == 4) {
    MultiplyAdd<kTaps, 2>(plane + v * step, plane_size, planes, taps, weights, input_stride, step,
                          out + v * out_step, out_stride, out_step);
    v += 2;
  }
  if (count - v == 2) {
    MultiplyAdd<kTaps, 2>(plane + v * step, plane_size, planes, taps, weights, input_stride, step,
                          out + v * out_step, out_stride, out_step);
  } else if (count - v == 1) {
    MultiplyAdd<kTaps, 1>(plane + v * step, plane_size, planes, taps, weights, input_stride, step,
                          out + v * out_step, out_stride, out_step);
  }
}

// How the tasks of a launch share its work: `bands` runs of its rows (of output rows, rows of tiles or runs
// of pixels) times `parts` runs of its groups of output channels, each run within one of the same size as the
// others, for each of `items` batch items. One thread takes each item whole. More get a few tasks each, the
// channels split only where the rows are too few, since every part reads (and transforms) the inputs of its
// rows again. Each output is computed alike whatever the split.
struct Split {
  int rows, bands;
  int groups, parts;
  int items = 1;

  struct Run {
    int begin, end;
  };
  int Tasks() const { return items * bands * parts; }
  Run Band(int task) const { return Share(task % bands, bands, rows); }
  Run Part(int task) const { return Share(task / bands % parts, parts, groups); }
  int Item(int task) const { return task / (bands * parts); }
  static Run Share(int i, int n, int count) {
    return {static_cast<int>(int64_t{count} * i / n), static_cast<int>(int64_t{count} * (i + 1) / n)};
  }
};

// Tasks a thread is given: enough to even out their unequal costs, few enough to split little. The channels
// are split until the threads have `rows_per_thread` rows each, kRowsPerThread unless the kernel says
// otherwise, for what each part pays again.
constexpr int kTasksPerThread = 4;
constexpr int kRowsPerThread = 2;

Split SplitWork(const Launch& launch, int rows, int groups, int items = 1,
                int rows_per_thread = kRowsPerThread) {
  const int threads = launch.Threads();
  if (threads <= 1 || rows <= 0 || groups <= 0) return {rows, 1, groups, 1, items};
  const int parts = std::clamp(CeilDiv(rows_per_thread * threads, rows * items), 1, groups);
  return {rows, std::clamp(CeilDiv(kTasksPerThread * threads, parts * items), 1, rows), groups, parts, items};
}

// The weights of the group of output channels from `first` on; missing channels repeat the first.
template <class T>
void GroupWeights(const ConvJob<T>& job, int first, const float* (&weights)[kOutputs]) {
  for (int o = 0; o < kOutputs; ++o) {
    weights[o] = job.weights + job.weight_base[std::min(first + o, job.to.channels - 1)];
  }
}

// A task is a band of output rows of every output channel: it pads the input rows that the band reads, then
// sums them group of channels by group. On maps one vector wide the vectors run down the band's rows.
template <int kSize, class T>
void ConvolveSquare(const Launch& launch, const ConvJob<T>& job) {
  const Axis columns = AxisOf(job.from.width, kSize, job.stride, job.dilation, job.padding);
  const Axis rows = AxisOf(job.from.height, kSize, job.stride, job.dilation, job.padding);
  const int lanes = Lanes();
  const int computed = RoundUp(columns.out, lanes);
  const bool narrow = computed == lanes;
  // Bands of as many rows as leave each thread a few, for the rows that a band pads are read again by the
  // next; a dilated kernel's band pads many more rows than it computes. The bands of every item share one
  // launch.
  constexpr int kLongestBand = 8;
  const int band =
      narrow ? std::min(2 * kVectors, rows.out)
             : std::clamp(rows.out * job.items / (kTasksPerThread * launch.Threads()), 1, kLongestBand);
  const int bands = CeilDiv(rows.out, band);
  const PaddedPlanes planes(columns, rows, job.stride, computed);
  const int band_rows = (band - 1) * job.stride + rows.span;
  const size_t band_size = static_cast<size_t>(planes.row_length) * band_rows;
  int taps[kSize * kSize];
  for (int t = 0; t < kSize * kSize; ++t) taps[t] = planes.Tap(t / kSize, t % kSize, job.dilation);
  const int inputs = job.from.channels;
  const int groups = CeilDiv(job.to.channels, kOutputs);
  const size_t out_stride = static_cast<size_t>(computed) * band;
  const Split split = SplitWork(launch, bands, groups, job.items);
  const double band_ns =
      kMultiplyAddNs * inputs * kSize * kSize * groups * kOutputs * computed * band / split.parts +
      kPadNs * band_size * inputs;
  const Outputs<T> output(job);
  launch.ParallelFor(split.Tasks(), band_ns * bands / split.bands, [&](int begin, int end) {
    const RowReader<T> read(job);
    Scratch<float> source(columns.size);
    Scratch<float> line(columns.padded + 1);
    Scratch<float> padded(band_size * inputs + lanes);
    Scratch<float> results(kOutputs * out_stride);
    int held = -1;  // the band, counted over the items, whose padded rows `padded` holds
    for (int task = begin; task < end; ++task) {
      const int item = split.Item(task);
      const Split::Run part = split.Part(task);
      for (int b = split.Band(task).begin; b < split.Band(task).end; ++b) {
        const int y = b * band;
        const int count = std::min(band, rows.out - y);
        const int needed = (count - 1) * job.stride + rows.span;
        const int counted = item * bands + b;
        for (int i = 0; i < inputs && counted != held; ++i) {
          planes.Fill(read, job.from.Channel(i, item), job.padding, padded.data() + band_size * i,
                      y * job.stride, needed, source.data(), line.data());
        }
        held = counted;
        for (int first = part.begin * kOutputs; first < std::min(part.end * kOutputs, job.to.channels);
             first += kOutputs) {
          const float* weights[kOutputs];
          GroupWeights(job, first, weights);
          if (narrow) {
            MultiplyAddVectors<kSize * kSize>(padded.data(), band_size, inputs, taps, weights,
                                              job.input_stride, count, planes.At(0, 1), results.data(),
                                              out_stride, computed);
          } else {
            for (int row = 0; row < count; ++row) {
              MultiplyAddVectors<kSize * kSize>(padded.data() + planes.At(0, row), band_size, inputs, taps,
                                                weights, job.input_stride, computed / lanes, lanes,
                                                results.data() + row * computed, out_stride, lanes);
            }
          }
          for (int o = first; o < std::min(first + kOutputs, job.to.channels); ++o) {
            output[item].PutRows(o, y, count, 0, results.data() + (o - first) * out_stride, computed,
                                 columns.out);
          }
        }
      }
    }
  });
}

// 3 x 3 at stride 1 by the minimal filtering algorithm F(m x m, 3 x 3): each m x m block of outputs, a tile,
// comes from the (m + 2) x (m + 2) inputs under it as Y = At [(G g Gt) . (Bt d B)] A, which takes 16
// multiply-adds for each input and output channel instead of 36 for m = 2, and 36 instead of 144 for m = 4.
// The transforms are sums, shared by all the output (or input) channels. A task is a band of rows of tiles;
// vectors run along them, over the padded rows split into m phases of every m-th column so that neighbouring
// tiles read neighbouring values.
constexpr double kTransformNs = 2;  // of one position of one filter

// The matrices of F(m x m, 3 x 3), by what they do to one column of values.
template <int kTile>
struct Minimal;

template <>
struct Minimal<2> {
  // G g for a column g of 3 filter taps.
  template <class V, class D>
  static void Filter(D tag, const V (&g)[3], V (&out)[4]) {
    const V half = hn::Set(tag, 0.5f);
    out[0] = g[0];
    out[1] = hn::Mul(half, hn::Add(hn::Add(g[0], g[1]), g[2]));
    out[2] = hn::Mul(half, hn::Add(hn::Sub(g[0], g[1]), g[2]));
    out[3] = g[2];
  }
  // Bt d for a column d of 4 inputs.
  static void Input(const Floats (&in)[4], Floats (&out)[4]) {
    out[0] = hn::Sub(in[0], in[2]);
    out[1] = hn::Add(in[1], in[2]);
    out[2] = hn::Sub(in[2], in[1]);
    out[3] = hn::Sub(in[1], in[3]);
  }
  // At m for a column m of 4 sums.
  static void Output(const Floats (&m)[4], Floats (&out)[2]) {
    out[0] = hn::Add(hn::Add(m[0], m[1]), m[2]);
    out[1] = hn::Sub(hn::Sub(m[1], m[2]), m[3]);
  }
};

// At the points 0, 1, -1, 2, -2 and infinity.
template <>
struct Minimal<4> {
  template <class V, class D>
  static void Filter(D tag, const V (&g)[3], V (&out)[6]) {
    const V sum = hn::Add(g[0], g[2]);
    const V sixth = hn::Set(tag, 1.0f / 6);
    const V quarter_g0 = hn::Mul(hn::Set(tag, 0.25f), g[0]);
    const V outer = hn::Add(quarter_g0, g[2]);  // g0 / 4 + g2, over 6 in out[3] and out[4]
    const V inner = hn::Mul(hn::Set(tag, 0.5f), g[1]);
    out[0] = quarter_g0;
    out[1] = hn::Mul(hn::Neg(sixth), hn::Add(sum, g[1]));
    out[2] = hn::Mul(hn::Neg(sixth), hn::Sub(sum, g[1]));
    out[3] = hn::Mul(sixth, hn::Add(outer, inner));
    out[4] = hn::Mul(sixth, hn::Sub(outer, inner));
    out[5] = g[2];
  }
  static void Input(const Floats (&in)[6], Floats (&out)[6]) {
    const Floats four = hn::Set(d, 4.0f);
    const Floats five = hn::Set(d, 5.0f);
    const Floats two = hn::Set(d, 2.0f);
    const Floats a = hn::NegMulAdd(four, in[2], in[4]);  // d4 - 4 d2
    const Floats b = hn::NegMulAdd(four, in[1], in[3]);  // d3 - 4 d1
    const Floats c = hn::Sub(in[4], in[2]);
    const Floats e = hn::Mul(two, hn::Sub(in[3], in[1]));
    out[0] = hn::Add(hn::NegMulAdd(five, in[2], hn::Mul(four, in[0])), in[4]);
    out[1] = hn::Add(a, b);
    out[2] = hn::Sub(a, b);
    out[3] = hn::Add(c, e);
    out[4] = hn::Sub(c, e);
    out[5] = hn::Add(hn::NegMulAdd(five, in[3], hn::Mul(four, in[1])), in[5]);
  }
  static void Output(const Floats (&m)[6], Floats (&out)[4]) {
    const Floats sum = hn::Add(m[1], m[2]);
    const Floats difference = hn::Sub(m[1], m[2]);
    const Floats far_sum = hn::Add(m[3], m[4]);
    const Floats far_difference = hn::Sub(m[3], m[4]);
    out[0] = hn::Add(hn::Add(m[0], sum), far_sum);
    out[1] = hn::MulAdd(hn::Set(d, 2.0f), far_difference, difference);
    out[2] = hn::MulAdd(hn::Set(d, 4.0f), far_sum, sum);
    out[3] = hn::Add(hn::MulAdd(hn::Set(d, 8.0f), far_difference, difference), m[5]);
  }
};

// The shapes of F(m x m, 3 x 3) over a job.
template <int kTile>
struct TileShape {
  static constexpr int kSide = kTile + 2;  // of the inputs under a tile
  static constexpr int kPositions = kSide * kSide;
  static constexpr int kSlots = 2 * kTile;  // padded rows kept, a ring that the next row of tiles reuses

  TileShape(const Axis& x, const Axis& y)
      : tiles(RoundUp(CeilDiv(x.out, kTile), Lanes())),
        tile_rows(CeilDiv(y.out, kTile)),
        phase(tiles + Lanes()),
        planes(x, y, 1, kTile * phase) {}

  int tiles;      // along a row, whole vectors of them
  int tile_rows;  // down the map
  int phase;      // values of one phase of a split row
  PaddedPlanes planes;
};

// U = G g Gt of every filter, at u[(p * outputs + o) * inputs + i] for the positions p; outputs past the
// last repeat it.
template <int kTile, class T>
void TransformFilters(const Launch& launch, const ConvJob<T>& job, int outputs, float* u) {
  constexpr int kSide = kTile + 2;
  const int inputs = job.from.channels;
  launch.ForEach(outputs, kTransformNs * kSide * kSide * inputs, [&](int o) {
    const float* filter = job.weights + job.weight_base[std::min(o, job.to.channels - 1)];
    // The filters of inputs i, i + 1, ... side by side in the lanes of `tag`.
    const auto transform = [&](auto tag, int i) HWY_ATTR {
      using V = hn::Vec<decltype(tag)>;
      const hn::RebindToSigned<decltype(tag)> ti;
      const auto index = hn::Mul(hn::Iota(ti, i), hn::Set(ti, job.input_stride));
      V columns[3][kSide];  // G g, column by column of g
      for (int x = 0; x < 3; ++x) {
        const V g[3] = {hn::GatherIndex(tag, filter + x, index), hn::GatherIndex(tag, filter + 3 + x, index),
                        hn::GatherIndex(tag, filter + 6 + x, index)};
        Minimal<kTile>::Filter(tag, g, columns[x]);
      }
      for (int r = 0; r < kSide; ++r) {
        const V row[3] = {columns[0][r], columns[1][r], columns[2][r]};
        V values[kSide];
        Minimal<kTile>::Filter(tag, row, values);
        for (int c = 0; c < kSide; ++c)
          hn::StoreU(values[c], tag, u + (static_cast<size_t>(r * kSide + c) * outputs + o) * inputs + i);
      }
    };
    int i = 0;
    for (; i + Lanes() <= inputs; i += Lanes()) transform(d, i);
    for (; i < inputs; ++i) transform(hn::CappedTag<float, 1>(), i);
  });
}

// U of a job's filters: those made with its weights where they are for these tiles, else made here.
template <int kTile>
class TileFilters {
 public:
  template <class T>
  TileFilters(const Launch& launch, const ConvJob<T>& job, int outputs)
      : made_(job.tile_filters && job.filter_tile == kTile ? job.tile_filters : nullptr),
        own_(made_ ? 0 : static_cast<size_t>(TileShape<kTile>::kPositions) * outputs * job.from.channels) {
    if (!made_) TransformFilters<kTile>(launch, job, outputs, own_.data());
  }

  const float* data() const { return made_ ? made_ : own_.data(); }

 private:
  const float* made_;
  Scratch<float> own_;
};

// Splits a padded row into its kTile phases, each `phase` long.
template <int kTile>
void SplitRow(const float* padded, int phase, float* to) {
  const int lanes = Lanes();
  for (int k = 0; k < phase; k += lanes) {
    if constexpr (kTile == 2) {
      Floats even, odd;
      hn::LoadInterleaved2(d, padded + 2 * k, even, odd);
      hn::StoreU(even, d, to + k);
      hn::StoreU(odd, d, to + phase + k);
    } else {
      Floats v0, v1, v2, v3;
      hn::LoadInterleaved4(d, padded + 4 * k, v0, v1, v2, v3);
      hn::StoreU(v0, d, to + k);
      hn::StoreU(v1, d, to + phase + k);
      hn::StoreU(v2, d, to + 2 * phase + k);
      hn::StoreU(v3, d, to + 3 * phase + k);
    }
  }
}

// V = Bt d B of every input for the tiles of row `ty`, at v[(position * inputs + i) * length + tile]. The
// slots hold split padded rows, row q in slot q % kSlots; neighbouring rows of tiles share two of them, which
// `held` says the slots already have.
template <int kTile, class T, class Slot>
void TransformInputs(const RowReader<T>& read, const ConvJob<T>& job, int item, const TileShape<kTile>& shape,
                     int ty, bool held, const Slot& slot, float* padded, float* source, float* line, float* v,
                     size_t length) {
  constexpr int kSide = kTile + 2;
  const int tiles = shape.tiles;
  const int phase = shape.phase;
  const size_t value_plane = static_cast<size_t>(job.from.channels) * length;
  const int top = kTile * ty;
  const int before = shape.planes.y.before;
  for (int i = 0; i < job.from.channels; ++i) {
    const Rect channel = job.from.Channel(i, item);
    // The rows that the next row of tiles adds arrive while this one is computed: the planes are too far
    // apart for the processor to foresee.
    for (int q = top + kSide; q < top + kSide + kTile; ++q) read.Prefetch(channel, q - before);
    for (int q = held ? top + 2 : top; q < top + kSide; ++q) {
      shape.planes.Fill(read, channel, job.padding, padded, q, 1, source, line);
      SplitRow<kTile>(padded, phase, slot(i, q));
    }
    for (int t = 0; t < tiles; t += Lanes()) {
      Floats columns[kSide][kSide];  // Bt d, column by column of d
      for (int c = 0; c < kSide; ++c) {
        const size_t at = static_cast<size_t>(c % kTile) * phase + t + c / kTile;
        Floats column[kSide];
        for (int r = 0; r < kSide; ++r) column[r] = hn::LoadU(d, slot(i, top + r) + at);
        Minimal<kTile>::Input(column, columns[c]);
      }
      float* to = v + static_cast<size_t>(i) * length + t;
      for (int r = 0; r < kSide; ++r) {
        Floats row[kSide];
        for (int c = 0; c < kSide; ++c) row[c] = columns[c][r];
        Floats values[kSide];
        Minimal<kTile>::Input(row, values);
        for (int c = 0; c < kSide; ++c) hn::StoreU(values[c], d, to + (r * kSide + c) * value_plane);
      }
    }
  }
}

// Y = At M A of one output channel for a row of tiles: its kTile output rows, each kTile * tiles long, from
// the sums of the positions, `position` apart.
template <int kTile>
void TransformOutputs(const float* sums, size_t position, int tiles, float* out_rows) {
  constexpr int kSide = kTile + 2;
  for (int t = 0; t < tiles; t += Lanes()) {
    Floats columns[kSide][kTile];  // At M, column by column of M
    for (int c = 0; c < kSide; ++c) {
      Floats column[kSide];
      for (int r = 0; r < kSide; ++r) column[r] = hn::LoadU(d, sums + (r * kSide + c) * position + t);
      Minimal<kTile>::Output(column, columns[c]);
    }
    for (int r = 0; r < kTile; ++r) {
      Floats row[kSide];
      for (int c = 0; c < kSide; ++c) row[c] = columns[c][r];
      Floats y[kTile];
      Minimal<kTile>::Output(row, y);
      float* to = out_rows + static_cast<size_t>(r) * kTile * tiles + kTile * t;
      if constexpr (kTile == 2) {
        hn::StoreInterleaved2(y[0], y[1], d, to);
      } else {
        hn::StoreInterleaved4(y[0], y[1], y[2], y[3], d, to);
      }
    }
  }
}

// Whether a 3 x 3 convolution of stride 1 is worth computing by tiles: the transforms pay for themselves
// only over enough channels.
bool TakesTiles(const TensorLayout& from, const TensorLayout& to) {
  return from.channels >= 8 && to.channels >= 8;
}

// Vectors of tiles that a run of sums should have, so that MultiplyAddVectors keeps whole blocks of them,
// and the bytes of U, V and M that a longer run may take: most of a core's second-level cache (512 KB
// here), past which longer runs are slower.
constexpr int kRunVectors = 2 * kVectors + 2;
constexpr size_t kRunBytes = 384 << 10;

// Maps of at most this many tiles whose rows leave lanes empty are summed as one run of all their tiles,
// row after row, which fills the vectors of a tiny map and gives each pass of sums more of them.
constexpr int kFlatTiles = 64;

// The tiles over a map: along a row, down it, a row's in whole vectors, and all of them in whole vectors.
template <int kTile>
struct TileGrid {
  TileGrid(int width, int height)
      : across(CeilDiv(width, kTile)),
        down(CeilDiv(height, kTile)),
        row(RoundUp(across, Lanes())),
        all(RoundUp(across * down, Lanes())) {}

  bool Flat() const { return across * down <= kFlatTiles && all < row * down; }
  // The multiply-adds for each input and output channel, whole vectors of tiles counted.
  double Work() const { return double{TileShape<kTile>::kPositions} * (Flat() ? all : row * down); }

  int across, down, row, all;
};

// What a task computes for its part of the output channels, [first, last), over runs of `length` tiles
// (whole vectors) of V: M = U V position by position, the values of V at a position read once for all the
// part's channels while they are in the nearest cache; then Y = At M A channel by channel, written.
template <int kTile, class T>
struct TilePart {
  const float* u;  // U for `outputs` output and `inputs` input channels
  int outputs, inputs;
  int length;
  int first, last;

  // For the groups [part.begin, part.end) of output channels, of `channels` in all.
  static TilePart Of(const float* u, int outputs, int inputs, int length, Split::Run part, int channels) {
    return {u, outputs, inputs, length, part.begin * kOutputs, std::min(part.end * kOutputs, channels)};
  }

  // Of the sums of one position in M.
  size_t Position() const { return static_cast<size_t>(RoundUp(last - first, kOutputs)) * length; }

  void Sum(const float* v, float* m) const {
    const int tap = 0;
    const size_t value_plane = static_cast<size_t>(inputs) * length;
    for (int p = 0; p < TileShape<kTile>::kPositions; ++p) {
      for (int group = first; group < last; group += kOutputs) {
        const float* weights[kOutputs];
        for (int o = 0; o < kOutputs; ++o) {
          weights[o] = u + (static_cast<size_t>(p) * outputs + group + o) * inputs;
        }
        MultiplyAddVectors<1>(v + p * value_plane, length, inputs, &tap, weights, 1, length / Lanes(),
                              Lanes(), m + p * Position() + static_cast<size_t>(group - first) * length,
                              length, Lanes());
      }
    }
  }

  // The rows of tiles [top, bottom), the run of each `across` tiles after the last's; `out_rows` holds
  // kTile * kTile * length values.
  void Write(const Output<T>& output, const float* m, int top, int bottom, int across, int rows_out,
             int columns_out, float* out_rows) const {
    for (int o = first; o < last; ++o) {
      TransformOutputs<kTile>(m + static_cast<size_t>(o - first) * length, Position(), length, out_rows);
      for (int ty = top; ty < bottom; ++ty) {
        output.PutRows(o, kTile * ty, std::min(kTile, rows_out - kTile * ty), 0,
                       out_rows + static_cast<size_t>(kTile) * (ty - top) * across,
                       static_cast<size_t>(kTile) * length, columns_out);
      }
    }
  }
};

template <int kTile, class T>
void ConvolveTiles(const Launch& launch, const ConvJob<T>& job) {
  using Shape = TileShape<kTile>;
  constexpr int kPositions = Shape::kPositions;
  const Axis columns = AxisOf(job.from.width, 3, 1, 1, job.padding);
  const Axis rows = AxisOf(job.from.height, 3, 1, 1, job.padding);
  const Shape shape(columns, rows);
  const PaddedPlanes& planes = shape.planes;
  const int tiles = shape.tiles;
  const int split_length = kTile * shape.phase;
  const int inputs = job.from.channels;
  const int outputs = RoundUp(job.to.channels, kOutputs);
  const TileFilters<kTile> filters(launch, job, outputs);
  const float* u = filters.data();
  // Rows of tiles of few vectors are summed a few at a time, as one run, while U, V and M stay in the cache.
  const size_t row_bytes = sizeof(float) * kPositions * (inputs + outputs) * static_cast<size_t>(tiles);
  const size_t filter_bytes = sizeof(float) * kPositions * outputs * static_cast<size_t>(inputs);
  const size_t room = kRunBytes > filter_bytes ? kRunBytes - filter_bytes : 0;
  const int group =
      std::clamp(static_cast<int>(room / row_bytes), 1, std::max(1, kRunVectors * Lanes() / tiles));
  const size_t length = static_cast<size_t>(group) * tiles;  // the longest run
  // The bands of every item in one launch, each of whole runs: a shorter run keeps fewer sums in the
  // registers than a pass can, and more threads split the channels instead. Every part transforms all the
  // inputs again, about 10 / outputs of its sums, so the channels are split only where the runs are fewer
  // than the threads: at 80 x 48 on 8 threads, two parts of its 12 rows took about a quarter more CPU
  // time than one part, and more time.
  const int runs = CeilDiv(shape.tile_rows, group);
  const Split split = SplitWork(launch, runs, outputs / kOutputs, job.items, 1);
  const double row_ns = kMultiplyAddNs * (kPositions * inputs * outputs * tiles / split.parts +
                                          10.0 * kPositions * inputs * tiles) +
                        kPadNs * kTile * planes.row_length * inputs;
  const double task_ns = row_ns * shape.tile_rows / split.bands;
  const Outputs<T> output(job);
  launch.ParallelFor(split.Tasks(), task_ns, [&](int begin, int end) {
    const RowReader<T> read(job);
    Scratch<float> source(columns.size);
    Scratch<float> line(columns.padded + 1);
    Scratch<float> padded(planes.row_length);
    Scratch<float> slots(static_cast<size_t>(Shape::kSlots) * split_length * inputs);
    Scratch<float> v(kPositions * inputs * length);
    const int most = CeilDiv(split.groups, split.parts) * kOutputs;
    Scratch<float> m(static_cast<size_t>(kPositions) * most * length);
    Scratch<float> out_rows(static_cast<size_t>(kTile) * kTile * length);
    const auto slot = [&](int i, int q) {
      return slots.data() + (static_cast<size_t>(i) * Shape::kSlots + q % Shape::kSlots) * split_length;
    };
    // The row of tiles whose first two padded rows the slots hold, counted over the items with a gap between
    // them, for an item's first row is never held.
    int held = -1;
    for (int task = begin; task < end; ++task) {
      const int item = split.Item(task);
      const Split::Run band = split.Band(task);
      const int bottom = std::min(band.end * group, shape.tile_rows);
      for (int ty = band.begin * group; ty < bottom; ty += group) {
        const int last = std::min(ty + group, bottom);
        const int run = (last - ty) * tiles;
        for (int row = ty; row < last; ++row) {
          const int counted = item * (shape.tile_rows + 1) + row;
          TransformInputs(read, job, item, shape, row, counted == held, slot, padded.data(), source.data(),
                          line.data(), v.data() + static_cast<size_t>(row - ty) * tiles, run);
          held = counted + 1;
        }
        const auto sums = TilePart<kTile, T>::Of(u, outputs, inputs, run, split.Part(task), job.to.channels);
        sums.Sum(v.data(), m.data());
        sums.Write(output[item], m.data(), ty, last, tiles, rows.out, columns.out, out_rows.data());
      }
    }
  });
}

// The tiles of a small map as one run: each row of them transformed as in ConvolveTiles, then laid side by
// side, a task a row; then a task a part of the output channels sums and writes them.
template <int kTile, class T>
void ConvolveFlatTiles(const Launch& launch, const ConvJob<T>& job) {
  using Shape = TileShape<kTile>;
  constexpr int kPositions = Shape::kPositions;
  const Axis columns = AxisOf(job.from.width, 3, 1, 1, job.padding);
  const Axis rows = AxisOf(job.from.height, 3, 1, 1, job.padding);
  const Shape shape(columns, rows);
  const TileGrid<kTile> grid(columns.out, rows.out);
  const PaddedPlanes& planes = shape.planes;
  const int count = grid.across * grid.down;
  const int flat = grid.all;
  const int split_length = kTile * shape.phase;
  const int inputs = job.from.channels;
  const int outputs = RoundUp(job.to.channels, kOutputs);
  const TileFilters<kTile> filters(launch, job, outputs);
  const float* u = filters.data();
  const size_t row_plane = static_cast<size_t>(inputs) * shape.tiles;  // of one row's values at a position
  const size_t value_plane = static_cast<size_t>(inputs) * flat;
  const size_t values = static_cast<size_t>(kPositions) * inputs;  // runs of tiles in V
  const size_t item_values = kPositions * value_plane;             // V of one item
  // Every item's rows, then every item's parts, in one launch each.
  Scratch<float> v(item_values * job.items);
  const Split split = SplitWork(launch, 1, outputs / kOutputs, job.items);
  const double row_ns = kMultiplyAddNs * 10.0 * kPositions * inputs * shape.tiles +
                        kPadNs * (kTile + 2) * planes.row_length * inputs;
  const double part_ns = kMultiplyAddNs * kPositions * inputs * outputs * flat / split.parts;
  const Outputs<T> output(job);
  // V of every tile; the lanes past the last tile hold zeros.
  launch.ForEach(grid.down * job.items, row_ns, [&](int task) {
    const int item = task / grid.down;
    const int ty = task % grid.down;
    const RowReader<T> read(job);
    Scratch<float> source(columns.size);
    Scratch<float> line(columns.padded + 1);
    Scratch<float> padded(planes.row_length);
    Scratch<float> slots(static_cast<size_t>(Shape::kSlots) * split_length * inputs);
    Scratch<float> row_values(kPositions * row_plane);
    const auto slot = [&](int i, int q) {
      return slots.data() + (static_cast<size_t>(i) * Shape::kSlots + q % Shape::kSlots) * split_length;
    };
    TransformInputs(read, job, item, shape, ty, false, slot, padded.data(), source.data(), line.data(),
                    row_values.data(), shape.tiles);
    float* to = v.data() + item_values * item;
    for (size_t run = 0; run < values; ++run) {
      std::copy_n(row_values.data() + run * shape.tiles, grid.across,
                  to + run * flat + static_cast<size_t>(ty) * grid.across);
    }
  });
  for (int item = 0; item < job.items; ++item) {
    float* to = v.data() + item_values * item;
    for (size_t run = 0; run < values; ++run) std::fill(to + run * flat + count, to + (run + 1) * flat, 0.0f);
  }
  launch.ParallelFor(split.Tasks(), part_ns, [&](int begin, int end) {
    const int most = CeilDiv(split.groups, split.parts) * kOutputs;
    Scratch<float> m(static_cast<size_t>(kPositions) * most * flat);
    Scratch<float> out_rows(static_cast<size_t>(kTile) * kTile * flat);
    for (int task = begin; task < end; ++task) {
      const int item = split.Item(task);
      const auto sums = TilePart<kTile, T>::Of(u, outputs, inputs, flat, split.Part(task), job.to.channels);
      sums.Sum(v.data() + item_values * item, m.data());
      sums.Write(output[item], m.data(), 0, grid.down, grid.across, rows.out, columns.out, out_rows.data());
    }
  });
}

// The larger tiles where they take fewer multiply-adds, whole vectors of them counted. Their transforms
// scale values by up to 100 and back, which leaves errors of about 1e-5 of the result: far below what a half
// keeps, but more than single precision is asked to hold, which keeps the smaller tiles.
int TileOf(bool half, const TensorLayout& from, const TensorLayout& to) {
  if (!TakesTiles(from, to)) return 0;
  const TileGrid<2> small(from.width, from.height);
  const TileGrid<4> large(from.width, from.height);
  return half && large.Work() < small.Work() ? 4 : 2;
}

template <class T>
int TileOf(const ConvJob<T>& job) {
  const bool plain = job.kernel_size == 3 && job.stride == 1 && job.dilation == 1;
  return plain ? TileOf(std::is_same_v<T, Half>, job.from, job.to) : 0;
}

template <class T>
void ConvolveTiles(const Launch& launch, const ConvJob<T>& job) {
  const int width = job.from.width, height = job.from.height;
  if (TileOf(job) == 4) {
    const TileGrid<4> large(width, height);
    return large.Flat() ? ConvolveFlatTiles<4>(launch, job) : ConvolveTiles<4>(launch, job);
  }
  const TileGrid<2> small(width, height);
  small.Flat() ? ConvolveFlatTiles<2>(launch, job) : ConvolveTiles<2>(launch, job);
}

// 1 x 1: each plane is one long row, so that small maps still fill whole vectors.
template <class T>
void ConvolvePoint(const Launch& launch, const ConvJob<T>& job) {
  const int width = job.from.width;
  const int pixels = width * job.from.height;
  const int lanes = Lanes();
  const int inputs = job.from.channels;
  const int tap = 0;
  // A task is a run of pixels of every output channel of one item; a small plane is one run, read all at
  // once. More threads take shorter runs rather than read the same pixels for fewer channels each. The runs
  // of every item share one launch.
  const bool small = IsSmall(job.from);
  const int longest =
      std::clamp(CeilDiv(pixels * job.items, kRowsPerThread * launch.Threads()), 4 * lanes, 256);
  const int chunk = RoundUp(small ? pixels : std::min(pixels, longest), lanes);
  const int chunks = CeilDiv(pixels, chunk);
  const Split split = SplitWork(launch, chunks, CeilDiv(job.to.channels, kOutputs), job.items);
  const double chunk_ns =
      kMultiplyAddNs * inputs * job.to.channels * chunk / split.parts + kCopyNs * inputs * chunk;
  const double task_ns = chunk_ns * chunks / split.bands;
  const size_t item_values = small ? static_cast<size_t>(chunk) * inputs : 0;
  Scratch<float> flat(item_values * job.items);
  for (int item = 0; item < job.items && small; ++item)
    Flatten(launch, job, item, chunk, flat.data() + item_values * item);
  const Outputs<T> output(job);
  launch.ParallelFor(split.Tasks(), task_ns, [&](int begin, int end) {
    const RowReader<T> read(job);
    Scratch<float> gathered(small ? 0 : static_cast<size_t>(chunk) * inputs);
    Scratch<float> results(static_cast<size_t>(kOutputs) * chunk);
    int held = -1;  // the run of pixels, counted over the items, that `gathered` holds
    for (int task = begin; task < end; ++task) {
      const int item = split.Item(task);
      const Split::Run part = split.Part(task);
      const Split::Run band = split.Band(task);
      for (int c = band.begin; c < band.end; ++c) {
        const int start = c * chunk;
        const int count = std::min(chunk, pixels - start);
        const int counted = item * chunks + c;
        if (!small && counted != held) GatherPixels(read, job, item, start, count, gathered.data(), chunk);
        held = counted;
        const float* planes = small ? flat.data() + item_values * item : gathered.data();
        for (int first = part.begin * kOutputs; first < std::min(part.end * kOutputs, job.to.channels);
             first += kOutputs) {
          const float* weights[kOutputs];
          GroupWeights(job, first, weights);
          MultiplyAddVectors<1>(planes, chunk, inputs, &tap, weights, job.input_stride,
                                RoundUp(count, lanes) / lanes, lanes, results.data(), chunk, lanes);
          for (int o = first; o < std::min(first + kOutputs, job.to.channels); ++o)
            output[item].PutPixels(o, start, results.data() + (o - first) * chunk, count);
        }
      }
    }
  });
}

// Grouped weights: the vectors run across a group's output channels and taps, the values of a group for
// one input being side by side. A vector's results are those of one input pixel.
template <int kWidth, class T>
void ConvolveGroups(const Launch& launch, const ConvJob<T>& job, bool transpose) {
  constexpr int kPixels = 8;  // whose sums a pass keeps in registers
  const hn::CappedTag<float, kWidth> dc;
  using Group = hn::Vec<decltype(dc)>;
  const int lanes = static_cast<int>(hn::Lanes(dc));
  const int width = job.from.width;
  const int pixels = width * job.from.height;
  const size_t plane_size = RoundUp(pixels, std::max(Lanes(), kPixels));
  const int inputs = job.from.channels;
  const int taps = transpose ? 4 : 1;
  const size_t group_size = static_cast<size_t>(inputs) * kWidth;
  const int groups = job.to.channels * taps / kWidth;
  Scratch<float> flat(plane_size * inputs);
  Scratch<float> results(static_cast<size_t>(groups) * pixels * kWidth);
  for (int item = 0; item < job.items; ++item) {
    const Output<T> output(job, item);
    Flatten(launch, job, item, plane_size, flat.data());
    launch.ParallelFor(groups, kMultiplyAddNs * inputs * pixels * kWidth, [&](int begin, int end) {
      for (int g = begin; g < end; ++g) {
        const float* weights = job.weights + g * group_size;
        float* sums = results.data() + static_cast<size_t>(g) * pixels * kWidth;
        for (int first = 0; first < pixels; first += kPixels) {
          const int count = std::min(kPixels, pixels - first);
          for (int lane = 0; lane < kWidth; lane += lanes) {
            Group sum[kPixels];
            for (Group& v : sum) v = hn::Zero(dc);
            const float* from = flat.data() + first;
            for (int i = 0; i < inputs; ++i, from += plane_size) {
              const Group w = hn::LoadU(dc, weights + i * kWidth + lane);
              for (int p = 0; p < kPixels; ++p) sum[p] = hn::MulAdd(hn::Set(dc, from[p]), w, sum[p]);
            }
            for (int p = 0; p < count; ++p) hn::StoreU(sum[p], dc, sums + (first + p) * kWidth + lane);
          }
        }
      }
    });
    // Back to planes: output channel o's taps are lanes base % group_size on of group base / group_size.
    Scratch<float> row(2 * width);
    for (int o = 0; o < job.to.channels; ++o) {
      const int base = job.weight_base[o];
      const float* sums =
          results.data() + static_cast<size_t>(base / group_size) * pixels * kWidth + base % group_size;
      for (int y = 0; y < job.from.height; ++y) {
        if (!transpose) {
          for (int x = 0; x < width; ++x) row[x] = sums[(y * width + x) * kWidth];
          output.Put(o, y, 0, row.data(), width);
          continue;
        }
        for (int dy = 0; dy < 2; ++dy) {
          for (int x = 0; x < 2 * width; ++x) row[x] = sums[(y * width + x / 2) * kWidth + dy * 2 + x % 2];
          output.Put(o, 2 * y + dy, 0, row.data(), 2 * width);
        }
      }
    }
  }
}

// Whether grouped weights fill whole vectors, and so run across the groups.
template <class T>
bool ConvolveAcrossGroups(const Launch& launch, const ConvJob<T>& job, bool transpose) {
  if (!job.grouped || job.input_stride < Lanes()) return false;
  switch (job.input_stride) {
    case 4:
      return ConvolveGroups<4>(launch, job, transpose), true;
    case 8:
      return ConvolveGroups<8>(launch, job, transpose), true;
    case 16:
      return ConvolveGroups<16>(launch, job, transpose), true;
  }
  return false;
}

template <class T>
void Convolve(const Launch& launch, const ConvJob<T>& job) {
  if (job.kernel_size == 1 && ConvolveAcrossGroups(launch, job, false)) return;
  if (job.kernel_size == 1) return ConvolvePoint(launch, job);
  if (TileOf(job) != 0) return ConvolveTiles(launch, job);
  ConvolveSquare<3>(launch, job);
}

// kRows runs of kPerRow neighbouring vectors of outputs, run r at plane + from[r] in the input and at
// results + to[r], each sum added up tap after tap: the sums are independent, so that they hide each other's
// latency, and each is added up in the order of the taps.
template <int kSize, int kRows, int kPerRow>
HWY_INLINE void FilterAt(const float* plane, const size_t (&from)[kRows], const int* taps,
                         const float* weights, float* results, const size_t (&to)[kRows]) {
  const size_t lanes = Lanes();
  Floats sum[kRows][kPerRow];
  for (auto& row : sum) {
    for (Floats& v : row) v = hn::Zero(d);
  }
  for (int t = 0; t < kSize * kSize; ++t) {
    const Floats weight = hn::Set(d, weights[t]);
    for (int r = 0; r < kRows; ++r) {
      const float* tap = plane + from[r] + taps[t];
      for (int v = 0; v < kPerRow; ++v)
        sum[r][v] = hn::MulAdd(weight, hn::LoadU(d, tap + v * lanes), sum[r][v]);
    }
  }
  for (int r = 0; r < kRows; ++r) {
    for (int v = 0; v < kPerRow; ++v) hn::StoreU(sum[r][v], d, results + to[r] + v * lanes);
  }
}

// Vectors of outputs whose sums a pass keeps: enough to cover the latency of two multiply-add units.
constexpr int kFilterVectors = 8;

// Covers [0, count) values, `count` a whole number of vectors, with run(first, vectors) on passes of
// kFilterVectors vectors, then of half as many, then of one.
template <class Run>
HWY_INLINE void StepDownVectors(int count, int lanes, const Run& run) {
  int at = 0;
  for (; at + kFilterVectors * lanes <= count; at += kFilterVectors * lanes)
    run(at, std::integral_constant<int, kFilterVectors>());
  for (; at + kFilterVectors / 2 * lanes <= count; at += kFilterVectors / 2 * lanes)
    run(at, std::integral_constant<int, kFilterVectors / 2>());
  for (; at < count; at += lanes) run(at, std::integral_constant<int, 1>());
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
  const double channel_ns = kMultiplyAddNs * kSize * kSize * computed * rows.out + kPadNs * planes.size;
  launch.ForEach(channels * job.items, channel_ns, [&](int task) {
    const int item = task / channels;
    const int c = task % channels;
    const Output<T> output(job, item, false);
    Scratch<float> plane(planes.size + Lanes());
    Scratch<float> results(2 * static_cast<size_t>(computed));
    planes.Fill(RowReader<T>(job), job.from.Channel(c, item), job.padding, plane.data());
    const float* weights = job.weights + job.weight_base[c];
    const int lanes = Lanes();
    const int per_row = computed / lanes;
    // Rows one, or two where a row holds half a pass, at a time; the vectors of a row kFilterVectors, then
    // four, then one at a time.
    const int pair = per_row == kFilterVectors / 2 ? 2 : 1;
    for (int y = 0; y < rows.out; y += pair) {
      const int count = std::min(pair, rows.out - y);
      if (count == 2) {
        const size_t from[2] = {planes.At(0, y), planes.At(0, y + 1)};
        const size_t to[2] = {0, static_cast<size_t>(computed)};
        FilterAt<kSize, 2, kFilterVectors / 2>(plane.data(), from, taps, weights, results.data(), to);
      } else {
        StepDownVectors(computed, lanes, [&](int x, auto vectors) HWY_ATTR {
          const size_t from[1] = {planes.At(x, y)};
          const size_t to[1] = {static_cast<size_t>(x)};
          FilterAt<kSize, 1, decltype(vectors)::value>(plane.data(), from, taps, weights, results.data(), to);
        });
      }
      output.PutRows(c, y, count, 0, results.data(), computed, columns.out);
    }
  });
}

// Small maps at stride 1: each padded plane is one run of its rows, `row_length` (its padded width) apart,
// and the vectors run along that run, output (x, y) at y * row_length + x and its tap (ky, kx) ky *
// row_length + kx further, as FilterAt sums them. The padded columns between the rows are computed for
// nothing, which costs less than vectors kept to the rows of a map a few vectors wide, or than interleaving
// the channels.
template <int kSize, class T>
void FilterFlatPlanes(const Launch& launch, const ConvJob<T>& job) {
  const Axis columns = AxisOf(job.from.width, kSize, 1, 1, job.padding);
  const Axis rows = AxisOf(job.from.height, kSize, 1, 1, job.padding);
  const int lanes = Lanes();
  const int row_length = columns.padded;
  const int computed = RoundUp(rows.out * row_length, lanes);
  // What the taps of the last vector read.
  const size_t plane_size = static_cast<size_t>(computed) + (kSize - 1) * (row_length + 1);
  const size_t filled = static_cast<size_t>(rows.padded) * row_length;
  int taps[kSize * kSize];
  for (int t = 0; t < kSize * kSize; ++t) taps[t] = t / kSize * row_length + t % kSize;
  const bool reflect = job.padding == kReflectPadding;
  const int after = columns.padded - columns.before - columns.size;
  const int channels = job.from.channels;
  const double channel_ns = kMultiplyAddNs * kSize * kSize * computed + kPadNs * plane_size;
  const Outputs<T> output(job);
  launch.ParallelFor(channels * job.items, channel_ns, [&](int begin, int end) {
    const RowReader<T> read(job);
    Scratch<float> plane(plane_size);
    Scratch<float> results(computed);
    std::fill(plane.data() + filled, plane.data() + plane_size, 0.0f);
    for (int task = begin; task < end; ++task) {
      const int item = task / channels;
      const int c = task % channels;
      const Rect channel = job.from.Channel(c, item);
      for (int py = 0; py < rows.padded; ++py) {
        float* to = plane.data() + static_cast<size_t>(py) * row_length;
        int from = py - rows.before;
        if (from < 0 || from >= rows.size) {
          if (!reflect) {
            std::fill_n(to, row_length, 0.0f);
            continue;
          }
          from = Mirror(from, rows.size);
        }
        float* values = to + columns.before;
        read(channel, from, values);
        for (int x = 0; x < columns.before; ++x)
          to[x] = reflect ? values[Mirror(x - columns.before, columns.size)] : 0.0f;
        for (int x = 0; x < after; ++x)
          values[columns.size + x] = reflect ? values[Mirror(columns.size + x, columns.size)] : 0.0f;
      }
      const float* weights = job.weights + job.weight_base[c];
      StepDownVectors(computed, lanes, [&](int p, auto vectors) HWY_ATTR {
        const size_t at[1] = {static_cast<size_t>(p)};
        FilterAt<kSize, 1, decltype(vectors)::value>(plane.data(), at, taps, weights, results.data(), at);
      });
      output[item].PutRows(c, 0, rows.out, 0, results.data(), row_length, columns.out);
    }
  });
}

// kCount neighbouring output pixels of a row, `step` apart in the input, for the channels of a vector: as
// FilterAt, with the taps `row` apart down and `pixel` apart along the input.
template <int kSize, int kCount>
HWY_INLINE void FilterPixels(const float* from, size_t step, size_t row, size_t pixel, const Floats* weights,
                             float* to, size_t to_step) {
  Floats sum[kCount];
  for (Floats& v : sum) v = hn::Zero(d);
  for (int t = 0; t < kSize * kSize; ++t) {
    const float* tap = from + t / kSize * row + t % kSize * pixel;
    for (int v = 0; v < kCount; ++v) sum[v] = hn::MulAdd(weights[t], hn::LoadU(d, tap + v * step), sum[v]);
  }
  for (int v = 0; v < kCount; ++v) hn::StoreU(sum[v], d, to + v * to_step);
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
  Scratch<float> row(columns.out);
  Scratch<float> staged(static_cast<size_t>(job.from.SurfaceWidth()) * job.from.SurfaceHeight());
  std::fill_n(padded.data(), pixel * columns.padded * rows.padded, 0.0f);
  const hn::RebindToSigned<decltype(d)> di;
  const bool reflect = job.padding == kReflectPadding;
  for (int item = 0; item < job.items; ++item) {
    const Output<T> output(job, item);
    StageInput(job, item, staged.data());
    for (int c = 0; c < channels; ++c) {
      for (int py = 0; py < rows.padded; ++py) {
        int from = py - rows.before;
        if (from < 0 || from >= rows.size) {
          if (!reflect) continue;
          from = Mirror(from, rows.size);
        }
        const float* source = StagedRow(job.from, staged.data(), c, from);
        for (int px = 0; px < columns.padded; ++px) {
          const int sx = px - columns.before;
          const bool inside = sx >= 0 && sx < columns.size;
          if (!inside && !reflect) continue;
          padded[(static_cast<size_t>(py) * columns.padded + px) * pixel + c] =
              source[inside ? sx : Mirror(sx, columns.size)];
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
      const size_t padded_row = static_cast<size_t>(columns.padded) * pixel;
      for (int y = 0; y < rows.out; ++y) {
        const float* from = padded.data() + y * stride * padded_row + first;
        float* to = results.data() + static_cast<size_t>(y) * columns.out * pixel + first;
        const auto pass = [&](auto pixels, int x) HWY_ATTR {
          FilterPixels<kSize, decltype(pixels)::value>(from + x * stride * pixel, stride * pixel, padded_row,
                                                       pixel, weights, to + x * pixel, pixel);
        };
        int x = 0;
        for (; x + kFilterVectors <= columns.out; x += kFilterVectors)
          pass(std::integral_constant<int, kFilterVectors>(), x);
        for (; x + kFilterVectors / 2 <= columns.out; x += kFilterVectors / 2)
          pass(std::integral_constant<int, kFilterVectors / 2>(), x);
        for (; x < columns.out; ++x) pass(std::integral_constant<int, 1>(), x);
      }
    }
    for (int c = 0; c < channels; ++c) {
      for (int y = 0; y < rows.out; ++y) {
        for (int x = 0; x < columns.out; ++x) {
          row[x] = results[(static_cast<size_t>(y) * columns.out + x) * pixel + c];
        }
        output.Put(c, y, 0, row.data(), columns.out);
      }
    }
  }
  (void)launch;
}

// Maps of this many outputs or fewer are filtered as flat planes, which costs less than a task a plane row by
// row; those at stride 2, and those smaller than kFlatMap, whose planes take less than a task's cost, across
// the channels.
constexpr int kSmallMap = 128;
constexpr int kFlatMap = 32;

template <class T>
void Depthwise(const Launch& launch, const ConvJob<T>& job) {
  const bool small =
      ConvOutputSize(job.from.width, job.stride) * ConvOutputSize(job.from.height, job.stride) <= kSmallMap;
  if (small && job.stride == 1 && job.from.width * job.from.height >= kFlatMap) {
    return job.kernel_size == 5 ? FilterFlatPlanes<5>(launch, job) : FilterFlatPlanes<3>(launch, job);
  }
  if (job.kernel_size == 5) {
    return small ? FilterAcrossChannels<5>(launch, job) : FilterChannels<5>(launch, job);
  }
  small ? FilterAcrossChannels<3>(launch, job) : FilterChannels<3>(launch, job);
}

// Over the flattened input planes: the two columns of the outputs of a pixel are interleaved, so that the
// outputs of an input row are one run of an output row.
template <class T>
void Transpose(const Launch& launch, const ConvJob<T>& job) {
  if (ConvolveAcrossGroups(launch, job, true)) return;
  constexpr int kGroup = 2;
  const int width = job.from.width;
  const int pixels = width * job.from.height;
  const int lanes = Lanes();
  const int inputs = job.from.channels;
  // A task is a run of input pixels of every output channel; a small plane is one run, read all at once.
  const bool small = IsSmall(job.from);
  const int chunk = RoundUp(small ? pixels : std::min(pixels, 128), lanes);
  const int chunks = CeilDiv(pixels, chunk);
  const double chunk_ns = kMultiplyAddNs * inputs * 4 * job.to.channels * chunk + kCopyNs * inputs * chunk;
  Scratch<float> flat(small ? static_cast<size_t>(chunk) * inputs : 0);
  for (int item = 0; item < job.items; ++item) {
    const Output<T> output(job, item);
    if (small) Flatten(launch, job, item, chunk, flat.data());
    launch.ParallelFor(chunks, chunk_ns, [&](int begin, int end) {
      const RowReader<T> read(job);
      Scratch<float> gathered(small ? 0 : static_cast<size_t>(chunk) * inputs);
      // Per output channel, the rows dy = 0 and 1 of the run's pixels.
      Scratch<float> results(static_cast<size_t>(kGroup) * 4 * chunk);
      for (int task = begin; task < end; ++task) {
        const int start = task * chunk;
        const int count = std::min(chunk, pixels - start);
        if (!small) GatherPixels(read, job, item, start, count, gathered.data(), chunk);
        const float* planes = small ? flat.data() : gathered.data();
        for (int first = 0; first < job.to.channels; first += kGroup) {
          const float* weights[kGroup];
          for (int o = 0; o < kGroup; ++o) {
            weights[o] = job.weights + job.weight_base[std::min(first + o, job.to.channels - 1)];
          }
          for (int p = 0; p < count; p += lanes) {
            Floats sum[kGroup][4];
            for (auto& taps : sum) {
              for (Floats& v : taps) v = hn::Zero(d);
            }
            const float* from = planes + p;
            for (int i = 0; i < inputs; ++i, from += chunk) {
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
            for (int p = start; p < start + count;) {
              const int run = std::min(width - p % width, start + count - p);
              for (int dy = 0; dy < 2; ++dy) {
                output.Put(o, 2 * (p / width) + dy, 2 * (p % width), rows + dy * 2 * chunk + 2 * (p - start),
                           2 * run);
              }
              p += run;
            }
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

int FilterTile(int prec, int in_channels, int out_channels, int width, int height) {
  return TileOf(prec == kHalfPrecision, {in_channels, 1, width, height}, {out_channels, 1, width, height});
}

// Through the kernels' own transform, so that the values are those that a call would make.
void TransformFiltersForTiles(int tile, const float* weights, int in_channels, int out_channels, float* to) {
  std::vector<int> base(out_channels);
  for (int o = 0; o < out_channels; ++o) base[o] = o * in_channels * 9;
  const ConvJob<float> job{.from = {in_channels, 1, 1, 1},
                           .to = {out_channels, 1, 1, 1},
                           .weights = weights,
                           .weight_base = base.data(),
                           .input_stride = 9};
  const int outputs = RoundUp(out_channels, kOutputs);
  if (tile == 4) return TransformFilters<4>(Launch{}, job, outputs, to);
  TransformFilters<2>(Launch{}, job, outputs, to);
}

}  // namespace gk::nn::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace gk::nn {

HWY_EXPORT(FloatConvRoutines);
HWY_EXPORT(HalfConvRoutines);
HWY_EXPORT(FilterTile);
HWY_EXPORT(TransformFiltersForTiles);

int ConvFilterTile(int prec, int in_channels, int out_channels, int width, int height) {
  return HWY_DYNAMIC_DISPATCH(FilterTile)(prec, in_channels, out_channels, width, height);
}

size_t TileFilterCount(int tile, int in_channels, int out_channels) {
  const size_t side = tile + 2;
  return side * side * static_cast<size_t>(CeilDiv(out_channels, kConvOutputGroup) * kConvOutputGroup) *
         in_channels;
}

void TransformConvFilters(int tile, const float* weights, int in_channels, int out_channels, float* to) {
  HWY_DYNAMIC_DISPATCH(TransformFiltersForTiles)(tile, weights, in_channels, out_channels, to);
}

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
