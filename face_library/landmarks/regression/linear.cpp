// The matrix-vector products of the regressors.
#include "face_library/landmarks/regression/linear.h"

#include "face_library/landmarks/regression/float4.h"

namespace kvo {

// Multiplies packed weight matrices by a vector, four floats at a time. Both row functions call
// Dot once per output and step through the weights, so the pointer they return can start the next
// matrix.
float Dot(const float* weights, std::span<const float> values) {
  const auto product = [&](size_t i) { return Load4(weights + i) * Load4(&values[i]); };
  Float4 sums[4] = {};  // independent, so that the additions overlap
  size_t i = 0;
  for (; i + 16 <= values.size(); i += 16) {
    for (size_t k = 0; k < 4; ++k) sums[k] += product(i + 4 * k);
  }
  // Of 24 values, the loop above takes 16 and this one two groups of four.
  for (; i + 4 <= values.size(); i += 4) sums[0] += product(i);
  return Sum((sums[0] + sums[1]) + (sums[2] + sums[3]));
}

const float* MultiplyRows(const float* rows, std::span<const float> in, std::span<float> out) {
  for (float& value : out) {
    value = Dot(rows, in);
    rows += in.size();
  }
  return rows;
}

const float* MultiplyBiasedRows(const float* rows, std::span<const float> in, std::span<float> out) {
  for (float& value : out) {
    value = rows[0] + Dot(rows + 1, in);
    // With 64 inputs a row takes 65 floats.
    rows += 1 + in.size();
  }
  return rows;
}

}  // namespace kvo
