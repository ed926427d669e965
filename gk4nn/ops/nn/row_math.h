// Vector arithmetic on rows of floats or halves. The output may be one of the inputs.
#pragma once

namespace gk::nn {

template <class T>
struct RowMath {
  // a * a_scale + b * b_scale
  void (*weighted_sum)(T* out, int count, const T* a, const T* b, float a_scale, float b_scale);
  void (*max)(T* out, int count, const T* a, const T* b);
  void (*min)(T* out, int count, const T* a, const T* b);
  // in * factor + addend
  void (*affine)(T* out, int count, const T* in, float factor, float addend);
  void (*sigmoid)(T* out, int count, const T* in);
  // To the nearest whole number, ties to even.
  void (*round)(T* out, int count, const T* in);

  // The routines for this processor.
  static RowMath Best();
};

}  // namespace gk::nn
