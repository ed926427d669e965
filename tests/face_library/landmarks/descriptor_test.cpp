// The descriptor against its pixel-by-pixel definition. The trained models depend on every detail of it.
#include "face_library/landmarks/regression/descriptor.h"

#include <gmock/gmock.h>

#include <numeric>
#include <random>

namespace kvo {
namespace {

// Recomputes the descriptor slowly and directly, as a reference for Surf64 at positions inside,
// across and far outside the image. The 32 x 32 window around (x, y) is split into 4 x 4 cells of
// 8 x 8 pixels, each giving four gradient sums, and the whole is scaled to unit length.
std::vector<float> PlainDescriptor(const Plane& image, int x, int y) {
  std::vector<float> values;
  for (int cell = 0; cell < 16; ++cell) {
    const int block_left = x - 16 + cell % 4 / 2 * 16;
    // Columns are dropped in blocks of 16 pixels, and a dropped cell adds no values, so later
    // cells move forward and resize pads the end with zeros. In the 70-pixel-wide image x = 17
    // keeps both blocks, but x = 16 loses the left one.
    if (block_left <= 0 || block_left >= image.width - 16) continue;
    float sums[4] = {};
    for (int i = 0; i < 64; ++i) {
      const int u = cell % 4 * 8 + i % 8, v = cell / 4 * 8 + i / 8, c = x - 16 + u, r = y - 16 + v;
      // Rows are dropped singly, because the vertical difference reads r - 1 and r + 1; the cell
      // keeps its place with smaller sums.
      if (r <= 0 || r >= image.height - 1) continue;
      const float w = std::exp(-((u - 15.5f) * (u - 15.5f) + (v - 15.5f) * (v - 15.5f)) / 256);
      const float dx = w * (*image.At(c + 1, r) - *image.At(c - 1, r));
      const float dy = w * (*image.At(c, r + 1) - *image.At(c, r - 1));
      sums[0] += dx, sums[1] += std::abs(dx), sums[2] += dy, sums[3] += std::abs(dy);
    }
    values.insert(values.end(), sums, sums + 4);
  }
  values.resize(kDescriptorSize);
  const float length = std::sqrt(std::inner_product(values.begin(), values.end(), values.begin(), 0.0f));
  // The small term keeps an all-zero descriptor at zero instead of dividing by zero.
  for (float& value : values) value /= length + 1e-6f;
  return values;
}

TEST(Descriptor, MatchesItsDefinitionUpToAndBeyondTheEdges) {
  std::vector<uint8_t> pixels(size_t{70} * 50);
  std::generate(pixels.begin(), pixels.end(), std::minstd_rand());
  const Plane image{pixels.data(), 70, 50, 70};
  // 0 and 1, 16 and 17, 53 and 54, and 69 and 70 lie on either side of a block limit.
  for (const int x : {-40, 0, 1, 16, 17, 35, 53, 54, 69, 70, 1 << 30}) {
    for (const int y : {-(1 << 30), -14, 3, 25, 34, 49, 64}) {
      // No normalised value can reach 9, so an entry left unwritten fails.
      std::vector<float> values(kDescriptorSize, 9);
      ASSERT_EQ(Surf64(image, x, y, values.data()), kvo_success);
      EXPECT_THAT(values, testing::Pointwise(testing::FloatNear(1e-5), PlainDescriptor(image, x, y)))
          << x << ',' << y;
    }
  }
}

}  // namespace
}  // namespace kvo
