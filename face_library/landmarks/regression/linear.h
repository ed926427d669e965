// The matrix-vector products of the regressors. Lengths are multiples of 4.
#pragma once

#include <span>

namespace kvo {

float Dot(const float* weights, std::span<const float> values);

// Each output is the product of the next row with `in`. Both return the position after the last row.
const float* MultiplyRows(const float* rows, std::span<const float> in, std::span<float> out);
// Each row starts with a bias.
const float* MultiplyBiasedRows(const float* rows, std::span<const float> in, std::span<float> out);

}  // namespace kvo
