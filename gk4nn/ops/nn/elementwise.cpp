/*
 * Runs value-by-value operators over whole surface rows, without regard to where one plane ends
 * and the next begins. A kernel turns its thread space back into an area of values with BlockArea,
 * and ForEachRow clips that area to the output and hands its rows to a row function from RowMath.
 * Inputs and output share one area, so a value keeps its place on the surface.
 */
#include "gk4nn/ops/nn/elementwise.h"

#include "gk4nn/ops/nn/kernel.h"
#include "gk4nn/ops/nn/row_math.h"

namespace gk::nn {
namespace {

template <class T>
void Add(const Launch& launch, Plane<const T> a, Plane<const T> b, Plane<T> out, float scale0, float scale1,
         int /*mode*/) {
  const auto sum = RowMath<T>::Best().weighted_sum;
  // Binds the two factors, which leaves the (out, count, inputs) form that ForEachRow calls. The
  // max and min functions have that form already.
  const auto row = [=](T* to, int count, const T* x, const T* y) { sum(to, count, x, y, scale0, scale1); };
  ForEachRow(launch, BlockArea<T>(launch), row, out, a, b);
}

template <class T>
void ElementMax(const Launch& launch, Plane<const T> a, Plane<const T> b, Plane<T> out) {
  ForEachRow(launch, BlockArea<T>(launch), RowMath<T>::Best().max, out, a, b);
}

template <class T>
void ElementMin(const Launch& launch, Plane<const T> a, Plane<const T> b, Plane<T> out) {
  ForEachRow(launch, BlockArea<T>(launch), RowMath<T>::Best().min, out, a, b);
}

template <class T>
void Sigmoid(const Launch& launch, Plane<const T> in, Plane<T> out, int x, int y, int /*reserved*/) {
  ForEachRow(launch, BlockArea<T>(launch, x, y), RowMath<T>::Best().sigmoid, out, in);
}

template <class T>
void Round(const Launch& launch, Plane<const T> in, Plane<T> out, int x, int y, int mode) {
  const Rect area = BlockArea<T>(launch, x, y);
  // Modes other than kKeep all go on to the rounding below.
  if (mode == RoundParameter::kKeep) return gkrt::Copy(in, x, y, out, area);
  ForEachRow(launch, area, RowMath<T>::Best().round, out, in);
}

}  // namespace

Kernels ElementwiseKernels() {
  return {
      MakeKernel<Add<float>>("Add"),
      MakeKernel<Add<Half>>("Add_FP16"),
      MakeKernel<ElementMax<float>>("ElementMax"),
      MakeKernel<ElementMax<Half>>("ElementMax_FP16"),
      MakeKernel<ElementMin<float>>("ElementMin"),
      MakeKernel<ElementMin<Half>>("ElementMin_FP16"),
      MakeKernel<Sigmoid<float>>("Sigmoid"),
      MakeKernel<Sigmoid<Half>>("Sigmoid_FP16"),
      MakeKernel<Round<float>>("Round"),
      MakeKernel<Round<Half>>("Round_FP16"),
  };
}

}  // namespace gk::nn
