#include "gk4nn/ops/nn/row_math.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "gk4nn/ops/nn/row_math.cpp"
#include <hwy/foreach_target.h>

#include <hwy/contrib/math/math-inl.h>

#include "gk4nn/ops/simd-inl.h"

HWY_BEFORE_NAMESPACE();
namespace gk::nn::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using simd::HWY_NAMESPACE::TransformRow;
using Floats = hn::Vec<hn::ScalableTag<float>>;
constexpr hn::ScalableTag<float> d;

template <class T>
void WeightedSum(T* out, int count, const T* a, const T* b, float a_scale, float b_scale) {
  const auto sum = [=](Floats x, Floats y) HWY_ATTR {
    return hn::MulAdd(x, hn::Set(d, a_scale), hn::Mul(y, hn::Set(d, b_scale)));
  };
  TransformRow(count, sum, out, a, b);
}

template <class T>
void Larger(T* out, int count, const T* a, const T* b) {
  const auto larger = [](Floats x, Floats y) HWY_ATTR { return hn::Max(x, y); };
  TransformRow(count, larger, out, a, b);
}

template <class T>
void Smaller(T* out, int count, const T* a, const T* b) {
  const auto smaller = [](Floats x, Floats y) HWY_ATTR { return hn::Min(x, y); };
  TransformRow(count, smaller, out, a, b);
}

template <class T>
void Affine(T* out, int count, const T* in, float factor, float addend) {
  const auto affine = [=](Floats x)
                          HWY_ATTR { return hn::MulAdd(x, hn::Set(d, factor), hn::Set(d, addend)); };
  TransformRow(count, affine, out, in);
}

template <class T>
void Logistic(T* out, int count, const T* in) {
  const auto logistic = [](Floats x) HWY_ATTR {
    const Floats limit = hn::Set(d, 60.0f);  // keeps the power finite and normal
    const Floats one = hn::Set(d, 1.0f);
    const Floats exponent = hn::Clamp(hn::IfThenZeroElse(hn::IsNaN(x), hn::Neg(x)), hn::Neg(limit), limit);
    return hn::Div(one, hn::Add(one, hn::Exp(d, exponent)));
  };
  TransformRow(count, logistic, out, in);
}

template <class T>
void Nearest(T* out, int count, const T* in) {
  const auto nearest = [](Floats x) HWY_ATTR { return hn::Round(x); };
  TransformRow(count, nearest, out, in);
}

template <class T>
constexpr RowMath<T> kRowMath{WeightedSum<T>, Larger<T>, Smaller<T>, Affine<T>, Logistic<T>, Nearest<T>};

}  // namespace

RowMath<float> FloatRowMath() { return kRowMath<float>; }
RowMath<Half> HalfRowMath() { return kRowMath<Half>; }

}  // namespace gk::nn::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace gk::nn {

HWY_EXPORT(FloatRowMath);
HWY_EXPORT(HalfRowMath);

template <class T>
RowMath<T> RowMath<T>::Best() {
  if constexpr (std::is_same_v<T, Half>) {
    return HWY_DYNAMIC_DISPATCH(HalfRowMath)();
  } else {
    return HWY_DYNAMIC_DISPATCH(FloatRowMath)();
  }
}

template struct RowMath<float>;
template struct RowMath<Half>;

}  // namespace gk::nn
#endif
