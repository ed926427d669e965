#include "gk4nn/ops/nn/precision.h"

#include "gk4nn/ops/nn/kernel.h"

namespace gk::nn {
namespace {

template <class From, class To, int kRowsPerThread>
void ConvertArea(const Launch& launch, Plane<const From> in, Plane<To> out) {
  const Rect area{0, 0, launch.width * kBlockColumns<Half>, launch.height * kRowsPerThread};
  const auto row = [](To* to, int count, const From* from) { Convert(from, count, to); };
  ForEachRow(launch, area, row, out, in);
}

}  // namespace

Kernels PrecisionKernels() {
  return {
      MakeKernel<ConvertArea<Half, float, 1>>("HalfToFloat1D"),
      MakeKernel<ConvertArea<Half, float, kBlockRows>>("HalfToFloat2D"),
      MakeKernel<ConvertArea<float, Half, 1>>("FloatToHalf1D"),
      MakeKernel<ConvertArea<float, Half, kBlockRows>>("FloatToHalf2D"),
  };
}

}  // namespace gk::nn
