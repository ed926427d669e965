// The gradient descriptor that the regressors see around each landmark.
#include "face_library/landmarks/regression/descriptor.h"

#include "face_library/common/report.h"
#include "face_library/landmarks/regression/float4.h"
#include "face_library/landmarks/regression/linear.h"

namespace kvo {
namespace {

// Turns the pixels around each landmark into gradient sums for the regressors. ExtractFeature
// calls Surf64 for each point; that splits a 32 x 32 patch into blocks of two cells, and
// DescribeBlock adds up weighted differences in each. Sixteen cells of four sums make the 64
// values of a point. Values are scaled twice, first per point and then over all points together.
constexpr int kCellSize = 8;
constexpr int kBlockWidth = 2 * kCellSize;
constexpr int kSumsPerCell = 4;

// Writes the sums of the block's two cells, and returns the position after them.
float* DescribeBlock(const Plane& image, int left, int top, const float* weights, float* out) {
  // One running sum per column, so that the pixel loop needs no test for which cell it is in.
  float sums[kSumsPerCell][kBlockWidth] = {};
  // The differences read the rows above and below, so the image's first and last rows are left
  // out. With top = -3, first is 4 and reading starts at image row 1. A block wholly above or
  // below the image still writes its eight zeros.
  const int first = std::max(0, 1 - top), end = std::min(kCellSize, image.height - 1 - top);
  for (int r = first; r < end; ++r) {
    const uint8_t* const p = image.At(left, top + r);
    const float* const w = weights + r * kPatchSize;
#pragma GCC unroll 1  // stays a loop, which the compiler vectorises
    for (int c = 0; c < kBlockWidth; ++c) {
      const float dx = w[c] * static_cast<float>(p[c + 1] - p[c - 1]);
      const float dy = w[c] * static_cast<float>(p[c + image.stride] - p[c - image.stride]);
      sums[0][c] += dx;
      sums[1][c] += std::abs(dx);
      sums[2][c] += dy;
      sums[3][c] += std::abs(dy);
    }
  }
  for (int c = 0; c < kBlockWidth; c += kCellSize) {
    for (const float* columns : sums) *out++ = Sum(Load4(columns + c) + Load4(columns + c + 4));
  }
  return out;
}

float Length(std::span<const float> values) { return std::sqrt(Dot(values.data(), values)); }

void Divide(std::span<float> values, float divisor) {
  const float factor = 1 / divisor;
  for (float& value : values) value *= factor;
}

}  // namespace

const std::array<float, kPatchSize * kPatchSize>& DescriptorWeights() {
  static const auto weights = [] {
    // The centre is 15.5, between two pixels, so the table is symmetric. Corner weights are
    // exp(-480.5 / 256), about 0.15.
    constexpr float kCenter = (kPatchSize - 1) / 2.0f;
    std::array<float, kPatchSize * kPatchSize> table;
    for (int y = 0; y < kPatchSize; ++y) {
      for (int x = 0; x < kPatchSize; ++x) {
        table[y * kPatchSize + x] =
            std::exp(-((x - kCenter) * (x - kCenter) + (y - kCenter) * (y - kCenter)) / 256);
      }
    }
    return table;
  }();
  return weights;
}

int Surf64(const Plane& image, int x, int y, float* des) {
  KVO_CHECK_ARG(des != nullptr);
  const std::span values(des, kDescriptorSize);
  std::fill(values.begin(), values.end(), 0.0f);
  const int left = x - kPatchSize / 2, top = y - kPatchSize / 2;
  for (int r = 0; r < kPatchSize; r += kCellSize) {
    for (int c = 0; c < kPatchSize; c += kBlockWidth) {
      // The differences also need a column on either side. In an image 100 wide the last block
      // allowed starts at 83 and reads up to column 99. A skipped block does not advance des, so
      // the zeros end up at the end.
      if (left + c <= 0 || left + c >= image.width - kBlockWidth) continue;
      des = DescribeBlock(image, left + c, top + r, &DescriptorWeights()[r * kPatchSize + c], des);
    }
  }
  // The small addend keeps a patch without gradients at zero instead of dividing by zero.
  Divide(values, Length(values) + 1e-6f);
  return kvo_success;
}

int ExtractFeature(const Plane& image, std::span<const ShapePoint> points, float* features) {
  for (size_t i = 0; i < points.size(); ++i) {
    KVO_CHECK(
        Surf64(image, RoundToPixel(points[i].x), RoundToPixel(points[i].y), features + i * kDescriptorSize));
  }
  const std::span values(features, points.size() * kDescriptorSize);
  const float len = Length(values);
  // Each point with gradients has a length of about 1, so 27 of them give about 5.2. Only when
  // nearly all are flat does this fail, before the division.
  KVO_ASSERT(len >= 0.001);
  Divide(values, len);
  return kvo_success;
}

}  // namespace kvo
