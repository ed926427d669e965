// Vector loads and stores of floats that are kept as float or as Half. Included once per instruction set.

#if defined(GK4NN_OPS_SIMD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef GK4NN_OPS_SIMD_INL_H_
#undef GK4NN_OPS_SIMD_INL_H_
#else
#define GK4NN_OPS_SIMD_INL_H_
#endif

#include <hwy/highway.h>

#include <cstring>

#include "gk4nn/ops/half.h"

HWY_BEFORE_NAMESPACE();
namespace gk::simd::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Where the processor has no conversion of its own, Highway's truncates and knows no infinity.
constexpr bool kConvertsHalves =
    HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL;

template <class D>
HWY_INLINE hn::Vec<D> LoadFloats(D d, const float* from) {
  return hn::LoadU(d, from);
}

template <class D>
HWY_INLINE hn::Vec<D> LoadFloats(D d, const Half* from) {
  if constexpr (kConvertsHalves) {
    return hn::PromoteTo(
        d, hn::LoadU(hn::Rebind<hwy::float16_t, D>(), reinterpret_cast<const hwy::float16_t*>(from)));
  } else {
    const hn::RebindToUnsigned<D> du;
    const auto bits = hn::PromoteTo(du, hn::LoadU(hn::Rebind<uint16_t, D>(), &from->bits));
    const auto sign = hn::ShiftLeft<16>(hn::And(bits, hn::Set(du, 0x8000)));
    const auto shifted = hn::BitCast(d, hn::ShiftLeft<13>(hn::And(bits, hn::Set(du, 0x7fff))));
    const auto magnitude =
        hn::Mul(shifted, hn::Set(d, 0x1p112f));  // moves the exponent's bias from 15 to 127
    const auto not_finite = hn::IfThenElseZero(hn::Ge(magnitude, hn::Set(d, 65536.0f)), hn::Inf(d));
    return hn::Or(hn::Or(magnitude, not_finite), hn::BitCast(d, sign));
  }
}

template <class D>
HWY_INLINE void StoreFloats(hn::Vec<D> values, D d, float* to) {
  hn::StoreU(values, d, to);
}

template <class D>
HWY_INLINE void StoreFloats(hn::Vec<D> values, D d, Half* to) {
  if constexpr (kConvertsHalves) {
    const hn::Rebind<hwy::float16_t, D> dh;
    hn::StoreU(hn::DemoteTo(dh, values), dh, reinterpret_cast<hwy::float16_t*>(to));
  } else {
    const hn::RebindToSigned<D> di;
    const hn::Rebind<uint16_t, D> dh;
    const auto constant = [di](int32_t value) HWY_ATTR { return hn::Set(di, value); };
    const auto bits = hn::BitCast(di, hn::Abs(values));
    const auto odd = hn::And(hn::ShiftRight<13>(bits), constant(1));
    const auto rebiased = hn::Add(hn::Sub(bits, constant(112 << 23)), hn::Add(odd, constant(0xfff)));
    const auto normal = hn::Min(hn::ShiftRight<13>(rebiased), constant(0x7c00));
    // Adding 0.5 leaves a subnormal half, rounded, in the low bits.
    const auto subnormal =
        hn::Sub(hn::BitCast(di, hn::Add(hn::Abs(values), hn::Set(d, 0.5f))), constant(126 << 23));
    const auto number = hn::IfThenElse(hn::Lt(bits, constant(113 << 23)), subnormal, normal);
    const auto magnitude = hn::IfThenElse(hn::Gt(bits, constant(255 << 23)), constant(0x7e00), number);
    const auto sign = hn::And(hn::ShiftRight<16>(hn::BitCast(di, values)), constant(0x8000));
    hn::StoreU(hn::DemoteTo(dh, hn::Or(magnitude, sign)), dh, &to->bits);
  }
}

// out[i] = function(in[i]...) on whole vectors, for rows of any length. `out` may be one of the inputs.
template <class Function, class Out, class... In>
HWY_INLINE void TransformRow(size_t count, const Function& function, Out* out, const In*... in) {
  const hn::ScalableTag<float> d;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  for (; i + lanes <= count; i += lanes) StoreFloats(function(LoadFloats(d, in + i)...), d, out + i);
  if (i == count) return;
  const auto load_rest = [&]<class T>(const T* row) HWY_ATTR {
    T rest[hn::MaxLanes(d)] = {};
    std::memcpy(rest, row + i, (count - i) * sizeof(T));
    return LoadFloats(d, rest);
  };
  Out rest[hn::MaxLanes(d)];
  StoreFloats(function(load_rest(in)...), d, rest);
  std::memcpy(out + i, rest, (count - i) * sizeof(Out));
}

}  // namespace gk::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
