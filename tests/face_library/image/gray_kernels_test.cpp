// The further gray kernels against what they must give in plain cases.
#include <gtest/gtest.h>

#include <vector>

#include "face_library/image/gray_kernels.h"

namespace kvo {
namespace {

// Runs the gray kernels on small, tightly packed images built by Ramp, passing a stride of 0
// throughout, and compares whole outputs with values known in advance. The largest Ramp value, at
// (19, 11) of the 20 x 12 image, is 19 * 5 + 11 * 3 = 128, so no pixel wraps.
std::vector<uint8_t> Ramp(int width, int height) {
  std::vector<uint8_t> image(size_t(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image[y * width + x] = static_cast<uint8_t>(x * 5 + y * 3);
  }
  return image;
}

TEST(GrayKernels, EqualSizesAndNoTurnCopy) {
  const std::vector<uint8_t> src = Ramp(20, 12);
  std::vector<uint8_t> dst(src.size());
  ASSERT_EQ(resize_grayimage_bilinear(dst.data(), 20, 12, 0, src.data(), 20, 12, 0), kvo_success);
  EXPECT_EQ(dst, src);
  ASSERT_EQ(resize_grayimage_rotated_nn(dst.data(), 20, 12, 0, src.data(), 20, 12, 0, 0), kvo_success);
  EXPECT_EQ(dst, src);
  ASSERT_EQ(
      warp_grayimage_by_2_points(src.data(), 20, 12, 0, 2, 3, 12, 3, dst.data(), 20, 12, 0, 2, 3, 12, 3),
      kvo_success);
  EXPECT_EQ(dst, src);
  const kvo_rect whole = {0, 0, 20, 12};
  ASSERT_EQ(crop_rotated_grayimage_nn(src.data(), 20, 12, 0, &whole, 0, 1, dst.data(), 20, 12, 0),
            kvo_success);
  EXPECT_EQ(dst, src);
}

TEST(GrayKernels, AHalfTurnReversesAndOutsideIsZero) {
  const std::vector<uint8_t> src = Ramp(10, 6);
  std::vector<uint8_t> dst(src.size());
  ASSERT_EQ(resize_grayimage_rotated_nn(dst.data(), 10, 6, 0, src.data(), 10, 6, 0, 180), kvo_success);
  for (size_t i = 0; i < src.size(); ++i) EXPECT_EQ(dst[i], src[src.size() - 1 - i]);
  EXPECT_EQ(resize_grayimage_rotated_nn(dst.data(), 10, 6, 0, src.data(), 10, 6, 0, 30),
            kvo_err_invalid_argument);
  // The right edge is 0, so the rectangle ends where the image begins and no source pixel falls
  // inside it.
  const kvo_rect beyond = {-10, 0, 0, 6};
  ASSERT_EQ(crop_resize_grayimage_bilinear(src.data(), 10, 6, 0, &beyond, dst.data(), 10, 6, 0), kvo_success);
  for (const uint8_t v : dst) EXPECT_EQ(v, 0);
  // Both target points are (4, 4), a segment without length or direction, from which no scale or
  // turn can be derived.
  EXPECT_EQ(warp_grayimage_by_2_points(src.data(), 10, 6, 0, 0, 0, 1, 1, dst.data(), 10, 6, 0, 4, 4, 4, 4),
            kvo_err_invalid_argument);
}

TEST(GrayKernels, TheNineBitPatternMarksBrightPixels) {
  std::vector<uint8_t> src(5 * 5, 10);
  src[2 * 5 + 2] = 200;
  // The fill of 0xFFFF shows that the border code of 0 checked below was really written.
  std::vector<uint16_t> codes(src.size(), 0xFFFF);
  ASSERT_EQ(mlbp9_grayimage(src.data(), 5, 5, 0, codes.data(), 0), kvo_success);
  // Bits run row by row through the 3 x 3 window: row 1, column 1 is bit 3 + 1 = 4, and row 2,
  // column 2 is bit 6 + 2 = 8.
  EXPECT_EQ(codes[2 * 5 + 2], 1 << 4);  // the centre alone
  EXPECT_EQ(codes[1 * 5 + 1], 1 << 8);  // the bright pixel is this window's lower right
  EXPECT_EQ(codes[0], 0);
}

}  // namespace
}  // namespace kvo
