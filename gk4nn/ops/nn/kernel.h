// What the kernels of the neural-network program share.
#pragma once

#include "gk4nn/ops/half.h"
#include "gk4nn/ops/nn/tensor.h"
#include "platform/runtime/program.h"

namespace gk::nn {

using gkrt::Kernels;
using gkrt::Launch;
using gkrt::MakeKernel;
using gkrt::Plane;
using gkrt::Rect;
using gkrt::Scratch;
using gkrt::Window;

Kernels AlphaBetaFilterKernels();
Kernels AreaCopyKernels();
Kernels BatchNormKernels();
Kernels ConcatKernels();
Kernels ConvolutionKernels();
Kernels DepthSpaceKernels();
Kernels ElementwiseKernels();
Kernels PackingKernels();
Kernels PoolingKernels();
Kernels PrecisionKernels();
Kernels ReduceKernels();
Kernels ReorderKernels();

// Rough costs of one value, for Launch::ParallelFor.
constexpr double kCopyNs = 0.08;
constexpr double kArithmeticNs = 0.15;

template <class T>
constexpr int kBlockColumns = 32 / sizeof(T);

// The values that a thread space of whole blocks spans.
template <class T>
Rect BlockArea(const Launch& launch, int x = 0, int y = 0) {
  return {x, y, launch.width * kBlockColumns<T>, launch.height * kBlockRows};
}

// Calls row(out_row, count, in_rows...) for the rows of an area that has the same place on every surface.
template <class Row, class Out, class... In>
void ForEachRow(const Launch& launch, const Rect& area, const Row& row, Plane<Out> out,
                Plane<const In>... in) {
  const Rect inside = out.Clip(area);
  if (inside.empty()) return;
  const Plane<Out> to = out.Sub(inside);
  [&](const Window<const In>&... from) {
    launch.ForEach(inside.height, inside.width * kArithmeticNs,
                   [&](int y) { row(to.Row(y), inside.width, from.Row(y)...); });
  }(Window<const In>(in, inside)...);
}

// Copies `count` channels of one batch item between tensors of one size, a run of neighbouring planes at a
// time.
template <class T>
void CopyChannels(Plane<const T> in, const TensorLayout& from, int from_channel, Plane<T> out,
                  const TensorLayout& to, int to_channel, int count, int item) {
  while (count > 0) {
    const int run =
        std::min({count, from.pitch - from_channel % from.pitch, to.pitch - to_channel % to.pitch});
    const Rect source = from.Channel(from_channel, item);
    Rect target = to.Channel(to_channel, item);
    target.width *= run;
    gkrt::Copy(in, source.x, source.y, out, target);
    from_channel += run;
    to_channel += run;
    count -= run;
  }
}

// Clears the slots [begin, end). A convolution reads the unused slots of a last row of planes too.
template <class T>
void ZeroChannels(Plane<T> out, const TensorLayout& layout, int begin, int end, int item) {
  for (int slot = begin; slot < end; ++slot)
    gkrt::Copy(Plane<const T>(), 0, 0, out, layout.Channel(slot, item));
}

}  // namespace gk::nn
