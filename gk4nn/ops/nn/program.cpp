#include "gk4nn/ops/nn/program.h"

#include "gk4nn/ops/nn/kernel.h"

namespace gk::nn {

const gkrt::KernelTable& Program() {
  static const gkrt::KernelTable table{
      AlphaBetaFilterKernels(), AreaCopyKernels(),   BatchNormKernels(),   ConcatKernels(),
      ConvolutionKernels(),     DepthSpaceKernels(), ElementwiseKernels(), PackingKernels(),
      PoolingKernels(),         PrecisionKernels(),  ReduceKernels(),      ReorderKernels(),
  };
  return table;
}

}  // namespace gk::nn
