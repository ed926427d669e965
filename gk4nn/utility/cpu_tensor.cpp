#include "gk4nn/utility/cpu_tensor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>

namespace vt {
namespace {

constexpr auto kShapeMismatch = "Shape mis-match";

template <class T = float>
std::vector<T> Refuse(const char* operation, const char* reason) {
  std::printf("%s: %s!!\n", operation, reason);
  return {};
}

template <class T>
bool Fits(const std::vector<T>& values, const Shape& shape) {
  return std::ssize(values) == Size(shape) &&
         std::all_of(shape.begin(), shape.end(), [](int n) { return n >= 0; });
}

// Steps to the next coordinates in row-major order.
void Advance(Shape& coordinates, const Shape& shape) {
  for (size_t i = shape.size(); i-- > 0 && ++coordinates[i] == shape[i];) coordinates[i] = 0;
}

template <class T>
std::vector<T> Permute(const std::vector<T>& x, const Shape& shape, const Shape& permutation) {
  constexpr auto kName = "vt::Transpose";
  if (permutation.size() != shape.size()) return Refuse<T>(kName, "Permutation mis-matches shape");
  const Shape axes = Range(0, static_cast<int>(shape.size()), 1);
  if (!std::is_permutation(axes.begin(), axes.end(), permutation.begin())) {
    return Refuse<T>(kName, "Permutation exceeds shape index");
  }
  if (!Fits(x, shape)) return Refuse<T>(kName, kShapeMismatch);

  Shape new_shape;
  std::vector<int64_t> strides;
  for (const int axis : permutation) {
    new_shape.push_back(shape[axis]);
    strides.push_back(Product(std::span(shape).subspan(axis + 1)));
  }
  std::vector<T> result(x.size());
  Shape at(shape.size());
  for (T& value : result) {
    value = x[std::inner_product(at.begin(), at.end(), strides.begin(), int64_t{0})];
    Advance(at, new_shape);
  }
  return result;
}

template <class Function>
Values Map(Values x, Function function) {
  std::transform(x.begin(), x.end(), x.begin(), function);
  return x;
}

}  // namespace

int64_t Product(std::span<const int> extents) {
  return std::accumulate(extents.begin(), extents.end(), int64_t{1}, std::multiplies<>());
}

int64_t Size(const Shape& shape) { return shape.empty() ? 0 : Product(shape); }

int64_t Index(const Shape& coordinates, const Shape& shape) {
  if (coordinates.size() != shape.size()) {
    Refuse("vt::Index", "Size mis-match");
    return -1;
  }
  int64_t flat = 0;
  for (size_t i = 0; i < shape.size(); ++i) flat = flat * shape[i] + coordinates[i];
  return flat;
}

Shape Unravel(uint64_t flat, const Shape& shape) {
  Shape coordinates(shape.size());
  for (size_t i = shape.size(); i-- > 0; flat /= shape[i]) coordinates[i] = static_cast<int>(flat % shape[i]);
  return coordinates;
}

Shape Range(int start, int end, int step) {
  Shape range;
  for (int value = start; step > 0 && value < end; value += step) range.push_back(value);
  return range;
}

Values _Op(const Values& a, const Values& b, Operation operation) {
  if (a.size() != b.size()) return Refuse("vt::_Op", kShapeMismatch);
  Values result(a.size());
  std::transform(a.begin(), a.end(), b.begin(), result.begin(), [operation](double x, double y) {
    return static_cast<float>(
        std::clamp<double>(operation == Operation::kSum ? x + y : x * y, -FLT_MAX, FLT_MAX));
  });
  return result;
}

Values BroadcastAdd(const Values& a, const Shape& a_shape, const Values& b, const Shape& b_shape) {
  if (Size(a_shape) == Size(b_shape)) return _Op(a, b);
  const int64_t b_count = std::max<int64_t>(Size(b_shape), 1);
  int64_t leading = 1;
  for (auto extent = a_shape.begin(); extent != a_shape.end() && leading != b_count;) leading *= *extent++;
  if (leading != b_count || std::ssize(b) < b_count || !Fits(a, a_shape)) {
    return Refuse("vt::BroadcastAdd", kShapeMismatch);
  }
  Values result = a;
  const size_t inner = a.size() / b_count;
  for (size_t i = 0; i < result.size(); ++i) result[i] += b[i / inner];
  return result;
}

Values Concat(const Values& a, const Shape& a_shape, const Values& b, const Shape& b_shape, int axis) {
  constexpr auto kName = "vt::Concat";
  if (!Fits(a, a_shape) || !Fits(b, b_shape) || a_shape.size() != b_shape.size()) {
    return Refuse(kName, kShapeMismatch);
  }
  const int rank = static_cast<int>(a_shape.size());
  if (axis < 0) axis += rank;
  if (axis < 0 || axis >= rank) return Refuse(kName, "Invalid axis");
  for (int i = 0; i < rank; ++i) {
    if (i != axis && a_shape[i] != b_shape[i]) return Refuse(kName, kShapeMismatch);
  }
  const int64_t a_run = Product(std::span(a_shape).subspan(axis));
  const int64_t b_run = Product(std::span(b_shape).subspan(axis));
  Values result;
  for (int64_t i = 0; i < Product(std::span(a_shape).first(axis)); ++i) {
    result.insert(result.end(), a.begin() + i * a_run, a.begin() + (i + 1) * a_run);
    result.insert(result.end(), b.begin() + i * b_run, b.begin() + (i + 1) * b_run);
  }
  return result;
}

Values Conv(const Values& x, const Shape& shape, const Values& weights, const Shape& weight_shape, int pad,
            int groups, int dilation, int stride) {
  constexpr auto kName = "vt::Conv";
  if (shape.size() != 3 || weight_shape.size() != 4 || pad < 0 || dilation < 1 || stride < 1) {
    return Refuse(kName, kShapeMismatch);
  }
  const int out_channels = weight_shape[0];
  if (groups < 1 || shape[0] / groups != weight_shape[1] || out_channels % groups != 0) {
    return Refuse(kName, "Group mis-match");
  }
  if (!Fits(x, shape) || !Fits(weights, weight_shape)) return Refuse(kName, kShapeMismatch);

  const Values padded = Pad(x, shape, std::vector<uint32_t>(4, pad));
  const int height = shape[1] + 2 * pad;
  const int width = shape[2] + 2 * pad;
  const auto positions = [&](int extent, int taps) {
    return std::max(0, (extent - dilation * (taps - 1) + stride - 1) / stride);
  };
  const Shape out_shape{out_channels, positions(height, weight_shape[2]), positions(width, weight_shape[3])};
  const Shape filter_shape(weight_shape.begin() + 1, weight_shape.end());
  const int64_t filter_size = Size(filter_shape);

  Values result(Size(out_shape));
  Shape at(3);
  Shape tap(3);
  for (float& sum : result) {
    const int first_channel = at[0] / (out_channels / groups) * weight_shape[1];
    for (int64_t i = 0; i < filter_size; ++i, Advance(tap, filter_shape)) {
      const int64_t row = int64_t{first_channel + tap[0]} * height + at[1] * stride + tap[1] * dilation;
      sum += padded[row * width + at[2] * stride + tap[2] * dilation] * weights[at[0] * filter_size + i];
    }
    Advance(at, out_shape);
  }
  return result;
}

Values Pad(const Values& x, const Shape& shape, std::vector<uint32_t> pads) {
  if (pads.size() % 2 != 0) return Refuse("vt::Pad", "pad list must be multiple of 2");
  if (!Fits(x, shape)) return Refuse("vt::Pad", kShapeMismatch);
  if (pads.size() < 2 * shape.size()) pads.insert(pads.begin(), 2 * shape.size() - pads.size(), 0);
  Shape new_shape = shape;
  for (size_t i = 0; i < shape.size(); ++i) new_shape[i] += static_cast<int>(pads[2 * i] + pads[2 * i + 1]);

  Values result(Size(new_shape));
  Shape from(shape.size());
  Shape to(shape.size());
  for (const float value : x) {
    for (size_t i = 0; i < shape.size(); ++i) to[i] = from[i] + static_cast<int>(pads[2 * i]);
    result[Index(to, new_shape)] = value;
    Advance(from, shape);
  }
  return result;
}

Values Transpose(const Values& x, const Shape& shape, const Shape& permutation) {
  return Permute(x, shape, permutation);
}

std::vector<uint8_t> Transpose(const std::vector<uint8_t>& x, const Shape& shape, const Shape& permutation) {
  return Permute(x, shape, permutation);
}

Values Relu(Values x) {
  return Map(std::move(x), [](float v) { return v > 0 ? v : 0.0f; });
}

Values Sigmoid(Values x) {
  return Map(std::move(x), [](float v) { return 1 / (std::exp(-v) + 1); });
}

Values Tanh(Values x) {
  return Map(std::move(x), [](float v) { return std::tanh(v); });
}

}  // namespace vt
