/*
 * Shrinks planes by joining square blocks of values, and averages whole channels in two passes.
 * The kernels are not told the pitch or the number of plane rows; they divide the thread space by
 * the blocks of one plane to get them, so they depend on how the layers count threads. Channel
 * averaging first reduces rows to float means on an intermediate surface, then averages those down
 * the plane and fills the output plane with the result.
 */
#include "gk4nn/ops/nn/pooling.h"

#include <numeric>

#include "gk4nn/ops/nn/kernel.h"

namespace gk::nn {
namespace {

struct Max {
  static float Join(float a, float b) { return std::max(a, b); }
  static float Weight(int /*block*/) { return 1; }
};

// Join just adds up; the division by the block's area comes once at the end, as 1/16 for a block
// of 4.
struct Mean {
  static float Join(float a, float b) { return a + b; }
  static float Weight(int block) { return 1.0f / static_cast<float>(block * block); }
};

// Joins each `block` neighbours, a power of two of them, into one. Returns which of the buffers has the
// result.
template <class Operation>
float* JoinNeighbours(float* values, float* spare, int count, int block) {
  // A pass halves the row and swaps the buffers, so `values` names the latest result. A block of 4
  // turns 8 values into 4, then 2, and ends in the buffer it began with; a block of 2 ends in the
  // other one.
  for (; block > 1; block /= 2, std::swap(values, spare)) {
    count /= 2;
    for (int x = 0; x < count; ++x) spare[x] = Operation::Join(values[2 * x], values[2 * x + 1]);
  }
  return values;
}

// Works on whole surface rows, all planes of a row at once. Partial windows at the edges are dropped.
template <class Operation, class T, class Result = T>
int Pool(const Launch& launch, Plane<const T> in, Plane<Result> out, int block, int width, int height,
         int /*reserved*/, int in_row) {
  if (block != 2 && block != 4 && block != 8) return GK_NOT_IMPLEMENTED;
  if (in_row < 0) return GK_INVALID_ARGUMENTS;
  // The input tensor begins this many rows down its surface, as a part of a larger one.
  if (in_row > 0) in = in.Sub({0, in_row, in.width(), in.height() - in_row});
  // For example, a width of 20 in blocks of 8 needs 3 per plane, so a launch 12 wide means a pitch
  // of 4. Blocks are measured in the result's type, which may differ from the input's.
  const int pitch = launch.width / CeilDiv(width, kBlockColumns<Result>);
  const int plane_rows = launch.height / CeilDiv(height, kBlockRows);
  const int used_width = width / block * block;
  const int count = pitch * used_width;
  const int out_height = height / block;
  // A plane narrower than the block has no whole window, so the kernel succeeds without writing.
  if (count == 0) return 0;
  const Window<const T> source(in, {0, 0, pitch * width, plane_rows * height});
  const Window<Result> target(out, {0, 0, count / block, plane_rows * out_height});
  launch.ParallelFor(target.height(), count * block * kArithmeticNs, [&](int begin, int end) {
    const Scratch<float> joined(count);
    const Scratch<float> next(count);
    const auto read = [&](int y, float* to) {
      // Without leftover columns the planes adjoin and one call converts them all. Otherwise they
      // are closed up: at width 10 and block 4, plane 1 moves from column 10 to column 8, so that
      // no window spans two planes.
      if (used_width == width) return Convert(source.Row(y), count, to);
      for (int p = 0; p < pitch; ++p) Convert(source.Row(y) + p * width, used_width, to + p * used_width);
    };
    for (int y = begin; y < end; ++y) {
      // Steps over the leftover rows of the plane rows above. With height 10 and block 4 there are
      // 2 output rows per plane, so y = 3 starts at 1 * 10 + 1 * 4 = 14.
      const int top = y / out_height * height + y % out_height * block;
      read(top, joined.data());
      for (int dy = 1; dy < block; ++dy) {
        read(top + dy, next.data());
        for (int x = 0; x < count; ++x) joined[x] = Operation::Join(joined[x], next[x]);
      }
      // The rows are joined by now, so `next` is free to serve as the spare buffer.
      float* windows = JoinNeighbours<Operation>(joined.data(), next.data(), count, block);
      for (int x = 0; x < target.width(); ++x) windows[x] *= Operation::Weight(block);
      Convert(windows, target.width(), target.Row(y));
    }
  });
  return 0;
}

// Leaves the mean of each row of each plane as a float at (the plane's column, the row).
template <class T>
void AverageColumns(const Launch& launch, Plane<const T> in, Plane<float> means, int width, int height) {
  const int pitch = launch.width;
  // The launch is one thread wide per plane and has one thread for two rows, rounded up for each
  // plane row: at height 5, 6 threads are 2 plane rows, or 10 surface rows.
  const int rows = launch.height / CeilDiv(height, 2) * height;
  const Window<const T> source(in, {0, 0, pitch * width, rows});
  const Window<float> target(means, {0, 0, pitch, rows});
  launch.ForEach(rows, pitch * width * 2 * kArithmeticNs, [&](int y) {
    const Scratch<float> values(source.width());
    Convert(source.Row(y), source.width(), values.data());
    for (int p = 0; p < pitch; ++p) {
      // std::reduce may add in any order, so the last bits can differ from a left-to-right sum.
      target.Row(y)[p] =
          std::reduce(&values[p * width], &values[p * width] + width) / static_cast<float>(width);
    }
  });
}

template <class T>
void AverageRows(const Launch& launch, Plane<const float> means, Plane<T> out, int width, int height) {
  // Here the launch's height is the number of plane rows itself.
  const int pitch = launch.width / CeilDiv(width, 8);
  const Window<const float> source(means, {0, 0, pitch, launch.height * height});
  const Scratch<T> row(pitch * width);
  for (int top = 0; top < source.height(); top += height) {
    for (int p = 0; p < pitch; ++p) {
      float mean = 0;
      // The rows of a plane are equally wide, so the mean of their means is the mean of the plane.
      for (int y = top; y < top + height; ++y) mean += source.Row(y)[p] / static_cast<float>(height);
      T stored;
      Convert(&mean, 1, &stored);
      std::fill_n(&row[p * width], width, stored);
    }
    // A plane of one row repeats it downwards.
    gkrt::Copy(Plane<const T>(row.data(), pitch * width, 1, 0), 0, 0, out, {0, top, pitch * width, height});
  }
}

}  // namespace

// The Safe variant of the average reads halves but stores floats, so its thread space must be
// counted in float blocks.
Kernels PoolingKernels() {
  return {
      MakeKernel<Pool<Mean, float>>("AvgPooling2D"),
      MakeKernel<Pool<Mean, Half, float>>("AvgPooling2D_Safe_FP16"),
      MakeKernel<Pool<Mean, Half>>("AvgPooling2D_Unsafe_FP16"),
      MakeKernel<Pool<Max, float>>("MaxPooling2D"),
      MakeKernel<Pool<Max, Half>>("MaxPooling2D_Unsafe_FP16"),
      MakeKernel<AverageColumns<float>>("ChannelAverageCol"),
      MakeKernel<AverageColumns<Half>>("ChannelAverageCol_FP16"),
      MakeKernel<AverageRows<float>>("ChannelAverageRow"),
      MakeKernel<AverageRows<Half>>("ChannelAverageRow_FP16"),
  };
}

int module::ChannelAverage::Build(const ChannelAverageParameter& p) {
  GK_RETURN_IF_FAILED(PlaceLayer<layer::ChannelAvgColumn>(
      0, p, {"Fail to reset layer ChannelAvgCol", "Fail to insert layer ChannelAvgCol"}));
  GK_RETURN_IF_FAILED(PlaceLayer<layer::ChannelAvgRow>(
      1, p, {"Fail to reset layer ChannelAvgRow", "Fail to insert layer ChannelAvgRow"}));
  // The one surface between the layers holds the row means, which are floats at either precision.
  intermediate_count_ = 1;
  return 0;
}

int module::ChannelAverage::Call(const Surfaces& inputs, const Surfaces& intermediates,
                                 const Surfaces& outputs) {
  // The column layer has to go first, as it writes the means that the row layer reads.
  GK_CHECK(PushInLayer(0, true, inputs, intermediates));
  GK_CHECK(PushInLayer(1, false, intermediates, outputs));
  return 0;
}

}  // namespace gk::nn
