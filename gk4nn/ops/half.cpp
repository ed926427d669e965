/*
 * Converts rows between half and single precision, with Highway compiling the loops once per
 * target and Convert choosing the best one at run time.
 */
#include "gk4nn/ops/half.h"

#undef HWY_TARGET_INCLUDE
// Has to name this very file, which foreach_target.h includes again for each target.
#define HWY_TARGET_INCLUDE "gk4nn/ops/half.cpp"
#include <hwy/foreach_target.h>

#include "gk4nn/ops/simd-inl.h"

HWY_BEFORE_NAMESPACE();
namespace gk::HWY_NAMESPACE {

// The function passed in changes nothing; the conversion comes from loading one type and storing
// the other.
template <class From, class To>
void ConvertRow(const From* from, size_t count, To* to) {
  simd::HWY_NAMESPACE::TransformRow(
      count, [](auto values) HWY_ATTR { return values; }, to, from);
}

void Widen(const Half* from, size_t count, float* to) { ConvertRow(from, count, to); }
void Narrow(const float* from, size_t count, Half* to) { ConvertRow(from, count, to); }

}  // namespace gk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace gk {

HWY_EXPORT(Widen);
HWY_EXPORT(Narrow);

void Convert(const Half* from, size_t count, float* to) { HWY_DYNAMIC_DISPATCH(Widen)(from, count, to); }
void Convert(const float* from, size_t count, Half* to) { HWY_DYNAMIC_DISPATCH(Narrow)(from, count, to); }
// Lets templates call Convert whatever their value type; memmove allows the rows to overlap.
void Convert(const float* from, size_t count, float* to) { std::memmove(to, from, count * sizeof(float)); }

}  // namespace gk
#endif
