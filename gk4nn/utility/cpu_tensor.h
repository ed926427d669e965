// Small tensor operations on the CPU. A tensor is its values in row-major order and its shape.
// A failed check prints a message to standard output and gives no values.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vt {

using Values = std::vector<float>;
using Shape = std::vector<int>;

// 1 for no extents.
int64_t Product(std::span<const int> extents);
// 0 for an empty shape.
int64_t Size(const Shape& shape);
// -1 unless there is one coordinate per extent.
int64_t Index(const Shape& coordinates, const Shape& shape);
Shape Unravel(uint64_t flat, const Shape& shape);
Shape Range(int start, int end, int step);

enum class Operation { kSum, kProduct };

// Element by element, saturating at the largest float.
Values _Op(const Values& a, const Values& b, Operation operation = Operation::kSum);
// Adds b over the extents of a that follow those which b spans.
Values BroadcastAdd(const Values& a, const Shape& a_shape, const Values& b, const Shape& b_shape);
// A negative axis counts from the end.
Values Concat(const Values& a, const Shape& a_shape, const Values& b, const Shape& b_shape, int axis);
// x is [C, H, W] and the weights are [Cout, C / groups, kH, kW].
Values Conv(const Values& x, const Shape& shape, const Values& weights, const Shape& weight_shape,
            int pad = 0, int groups = 1, int dilation = 1, int stride = 1);
// `pads` holds (before, after) pairs for the trailing extents.
Values Pad(const Values& x, const Shape& shape, std::vector<uint32_t> pads);

// Extent i of the result is extent permutation[i] of x.
Values Transpose(const Values& x, const Shape& shape, const Shape& permutation);
std::vector<uint8_t> Transpose(const std::vector<uint8_t>& x, const Shape& shape, const Shape& permutation);

Values Relu(Values x);
Values Sigmoid(Values x);
Values Tanh(Values x);

}  // namespace vt
