// 128-bit vectors, which every supported processor has.
#pragma once

#include <cstdint>
#include <cstring>

namespace kvo {

using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

inline Float4 Load4(const float* values) {
  Float4 result;
  // Copying lets values have any alignment; a cast to Float4 would require 16 bytes.
  std::memcpy(&result, values, sizeof(result));
  return result;
}

inline float Sum(Float4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }
inline Float4 ToFloat(Int4 v) { return __builtin_convertvector(v, Float4); }

// A true comparison is -1.
inline Int4 Floor(Float4 v) {
  // Truncation goes towards zero, so negative fractions need one less: -1.5 becomes -1, which is
  // greater than -1.5, and ends as -2.
  const Int4 truncated = __builtin_convertvector(v, Int4);
  return truncated + (ToFloat(truncated) > v);
}

inline Int4 Clamp(Int4 v, int32_t low, int32_t high) {
  v = v < low ? low : v;
  return v > high ? high : v;
}

}  // namespace kvo
