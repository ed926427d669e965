#include "gk4nn/ops/nn/reduce.h"

#include <cmath>
#include <functional>
#include <numeric>

#include "gk4nn/ops/nn/kernel.h"

namespace gk::nn {
namespace {

struct Max {
  static constexpr double kStart = -HUGE_VAL;
  double operator()(double a, double b) const { return std::max(a, b); }
};

struct Min {
  static constexpr double kStart = HUGE_VAL;
  double operator()(double a, double b) const { return std::min(a, b); }
};

struct Sum : std::plus<double> {
  static constexpr double kStart = 0;
};

template <class Operation, class T, class Result = T>
void Reduce(const Launch& /*launch*/, Plane<const T> in, Plane<Result> out, int x, int y, int width,
            int height) {
  const Plane<const T> area = in.Sub({x, y, width, height});
  const Scratch<float> values(area.width());
  double total = Operation::kStart;
  for (int row = 0; row < area.height(); ++row) {
    Convert(area.Row(row), area.width(), values.data());
    total = std::accumulate(values.data(), values.data() + area.width(), total, Operation());
  }
  const auto result = static_cast<float>(total);
  if (!out.empty()) Convert(&result, 1, out.Row(0));
}

}  // namespace

Kernels ReduceKernels() {
  return {
      MakeKernel<Reduce<Max, float>>("ReduceMax"),
      MakeKernel<Reduce<Max, Half>>("ReduceMax_FP16"),
      MakeKernel<Reduce<Min, float>>("ReduceMin"),
      MakeKernel<Reduce<Min, Half>>("ReduceMin_FP16"),
      MakeKernel<Reduce<Sum, float>>("ReduceSum"),
      MakeKernel<Reduce<Sum, Half>>("ReduceSum_FP16"),
      MakeKernel<Reduce<Sum, Half, float>>("ReduceSum_FP16_FP32"),
  };
}

}  // namespace gk::nn
