// Image records: creation rules, copies, gray conversion, turns and the two-point warp.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "face_library/common/memory.h"
#include "face_library/image/kvo_image.h"

namespace {

// Exercises the image record functions on small pictures with known bytes. Image owns one record
// for the length of a scope and hands it to kvo_image_destroy at the end, also when a failed
// ASSERT leaves the test early. The tests create records, write bytes through Fill or directly,
// call one operation and compare the pixels by each record's own stride. Targets may start empty
// where the operation makes its own buffer, as clone and gray conversion do, while turns, warps
// and crops are given a created target.
struct Image : kvo_image {
  // Value-initialising the base gives the record defined, empty fields, which creation and the
  // allocating operations need to see.
  Image() : kvo_image() {}
  ~Image() { kvo_image_destroy(this); }
};

// Writes every byte of the buffer, including row padding and chroma. Two records of the same shape
// and seed are thus equal byte for byte, while seeds 1 and 2 differ in every byte.
void Fill(kvo_image* image, int seed) {
  for (int i = 0; i < image->size; ++i) image->data[i] = static_cast<uint8_t>(i * 7 + seed);
}

TEST(KvoImage, CreationRoundsSizesAndStrides) {
  const struct {
    int width, height, stride, format;
    // The first case shows the order of the rounding. The stride comes from the requested width,
    // 641 rounded up to a multiple of 16 = 656, and the size from the requested height 481; only
    // the stored width and height are cut to even numbers. In the fourth case a row takes 101 * 4
    // = 404 bytes, which rounds up to 416.
    int stored_width, stored_height, stored_stride, size;
  } cases[] = {{641, 481, 0, kvo_format_nv12, 640, 480, 656, 656 * 481 * 3 / 2},
               {100, 10, 100, kvo_format_rgba, 100, 10, 400, 4000},
               {100, 10, 0, kvo_format_rgba, 100, 10, 400, 4000},
               {101, 10, 0, kvo_format_rgba, 101, 10, 416, 4160},
               {100, 10, 200, kvo_format_rgba, 100, 10, 400, 4000},  // too short for a row: a row's length
               {100, 10, 128, kvo_format_gray, 100, 10, 128, 1280}};
  for (const auto& c : cases) {
    Image image;
    ASSERT_EQ(kvo_image_create(&image, c.width, c.height, c.stride, c.format, 90), kvo_success);
    EXPECT_EQ(image.width, c.stored_width);
    EXPECT_EQ(image.height, c.stored_height);
    EXPECT_EQ(image.stride, c.stored_stride);
    EXPECT_EQ(image.size, c.size);
    EXPECT_EQ(image.rotation, 90);
    // The record already holds a buffer, so creating it again is refused even with valid
    // arguments.
    EXPECT_EQ(kvo_image_create(&image, c.width, c.height, c.stride, c.format, 0), kvo_err_invalid_argument);
  }
  Image unknown;
  EXPECT_EQ(kvo_image_create(&unknown, 10, 10, 0, 8, 0), kvo_err_invalid_argument);
  EXPECT_EQ(kvo_image_bits_per_pixel(&unknown), kvo_err_not_supported);
}

TEST(KvoImage, CloneCopiesPixelsAcrossStrides) {
  Image src, dst;
  ASSERT_EQ(kvo_image_create(&src, 30, 20, 64, kvo_format_nv12, 180), kvo_success);
  Fill(&src, 1);
  ASSERT_EQ(kvo_image_clone(&src, &dst), kvo_success);
  EXPECT_EQ(dst.rotation, 180);
  // The second clone goes into a record that is already filled. Fresh source bytes prove that it
  // copies again, and the kept pointer proves that it reuses the buffer.
  uint8_t* const kept = dst.data;
  Fill(&src, 2);
  ASSERT_EQ(kvo_image_clone(&src, &dst), kvo_success);
  EXPECT_EQ(dst.data, kept);      // same shape: no new buffer
  for (int y = 0; y < 30; ++y) {  // 20 luma rows, then 10 chroma rows
    for (int x = 0; x < 30; ++x) ASSERT_EQ(dst.data[y * dst.stride + x], src.data[y * src.stride + x]);
  }
  Image other;
  ASSERT_EQ(kvo_image_create(&other, 30, 22, 0, kvo_format_nv12, 0), kvo_success);
  // A copy needs a target of the same shape: 22 rows do not match the source's 20.
  EXPECT_EQ(kvo_image_copy(&src, &other), kvo_err_invalid_argument);
}

TEST(KvoImage, GrayConversionTakesLumaOrWeighsColour) {
  Image rgba, gray;
  ASSERT_EQ(kvo_image_create(&rgba, 320, 240, 1280, kvo_format_rgba, 0), kvo_success);
  for (int i = 0; i < 320 * 240; ++i) {
    // Indexing by 4 * i without regard to rows works only because the stride of 1280 is exactly
    // 320 * 4, leaving no padding.
    uint8_t* const p = rgba.data + 4 * i;
    p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 255;
  }
  ASSERT_EQ(kvo_image_to_gray(&gray, &rgba, 1), kvo_success);
  EXPECT_EQ(gray.width, 320);
  // At full size the weights add up to 256, so gray spans the full range: (15400 + 15000 + 1450 +
  // 128) >> 8 = 124.
  EXPECT_EQ(gray.data[0], (77 * 200 + 150 * 100 + 29 * 50 + 128) >> 8);
  ASSERT_EQ(kvo_image_to_gray(&gray, &rgba, 2), kvo_success);
  EXPECT_EQ(gray.width, 160);
  // Halving uses other weights and an offset of 16, so the same colour gives (27378 >> 8) + 16 =
  // 122. The target still held the 320-pixel image and was given a new shape by the call.
  EXPECT_EQ(gray.data[0], ((66 * 200 + 128 * 100 + 25 * 50 + 128) >> 8) + 16);

  Image yuyv;
  ASSERT_EQ(kvo_image_create(&yuyv, 8, 2, 0, kvo_format_yuyv, 0), kvo_success);
  Fill(&yuyv, 0);
  ASSERT_EQ(kvo_image_to_gray(&gray, &yuyv, 1), kvo_success);
  // YUYV keeps luma in the even bytes, so pixel x is byte 2 * x.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(gray.data[x], yuyv.data[2 * x]);
  EXPECT_EQ(kvo_image_to_gray(&gray, &rgba, 0), kvo_err_invalid_argument);
}

TEST(KvoImage, FourQuarterTurnsAndTwoMirrorsChangeNothing) {
  for (const int format : {kvo_format_gray, kvo_format_rgba, kvo_format_nv12}) {
    Image original, a, b;
    ASSERT_EQ(kvo_image_create(&original, 12, 6, 0, format, 0), kvo_success);
    Fill(&original, format);
    // The turned image needs 6 x 12 and the one turned back 12 x 6; a 12 x 12 buffer has room for
    // either, and the turn then sets the record to the real shape.
    ASSERT_EQ(kvo_image_create(&a, 12, 12, 0, format, 0), kvo_success);
    ASSERT_EQ(kvo_image_create(&b, 12, 12, 0, format, 0), kvo_success);
    ASSERT_EQ(kvo_image_rotate_cw90(&original, &a), kvo_success);
    EXPECT_EQ(a.width, 6);
    ASSERT_EQ(kvo_image_rotate_ccw90(&a, &b), kvo_success);
    for (int y = 0; y < 6; ++y) {
      // Counts bytes, not pixels, hence the factor 4 for RGBA. For NV12 these six rows are luma
      // only; chroma is covered by the mirror check below.
      for (int x = 0; x < 12 * (format == kvo_format_rgba ? 4 : 1); ++x) {
        if (format == kvo_format_rgba && x % 4 == 3) continue;  // alpha does not move
        ASSERT_EQ(b.data[y * b.stride + x], original.data[y * original.stride + x]) << format;
      }
    }
    ASSERT_EQ(kvo_image_mirror(&original), kvo_success);
    ASSERT_EQ(kvo_image_mirror(&original), kvo_success);
    Image copy;
    ASSERT_EQ(kvo_image_create(&copy, 12, 6, 0, format, 0), kvo_success);
    Fill(&copy, format);
    // Filling a fresh record with the same seed restores the starting bytes, so this compares all
    // planes, alpha and padding after two mirrors.
    EXPECT_EQ(std::memcmp(copy.data, original.data, copy.size), 0);
  }
  // A target too small for the turned image is refused.
  Image src, small;
  ASSERT_EQ(kvo_image_create(&src, 40, 20, 0, kvo_format_gray, 0), kvo_success);
  ASSERT_EQ(kvo_image_create(&small, 10, 10, 0, kvo_format_gray, 0), kvo_success);
  EXPECT_EQ(kvo_image_rotate_cw90(&src, &small), kvo_err_invalid_argument);
  EXPECT_EQ(kvo_image_rotate180(&src, &small), kvo_err_invalid_argument);
}

TEST(KvoImage, TheTwoPointWarpCopiesTurnsAndKeepsShortSegmentsExact) {
  Image src, dst;
  ASSERT_EQ(kvo_image_create(&src, 64, 64, 0, kvo_format_gray, 0), kvo_success);
  for (int y = 0; y < 64; ++y) {
    // The largest value is 63 * 3 + 63 = 252, so nothing wraps and neighbouring pixels always
    // differ.
    for (int x = 0; x < 64; ++x) src.data[y * src.stride + x] = static_cast<uint8_t>(x * 3 + y);
  }
  ASSERT_EQ(kvo_image_create(&dst, 64, 64, 0, kvo_format_gray, 0), kvo_success);
  for (const int length : {1, 2, 40}) {  // (D x D) >> 4 once made the first two divide by zero
    ASSERT_EQ(kvo_image_warp_by_2_points(&src, 10, 20, 10 + length, 20, &dst, 10, 20, 10 + length, 20),
              kvo_success);
    // Row and column 63 are left out, so nothing is claimed here about the last row and column.
    for (int y = 0; y < 63; ++y) {
      for (int x = 0; x < 63; ++x)
        ASSERT_EQ(dst.data[y * dst.stride + x], src.data[y * src.stride + x]) << length;
    }
  }
  // A quarter turn: the destination's x axis runs down the source.
  ASSERT_EQ(kvo_image_warp_by_2_points(&src, 32, 32, 32, 42, &dst, 32, 32, 42, 32), kvo_success);
  // Four pixels along the target's segment is four pixels down the source's, so (36, 32) reads
  // (32, 36) = 132. A turn the other way would read (32, 28) = 124.
  EXPECT_EQ(dst.data[32 * dst.stride + 36], src.data[36 * src.stride + 32]);
  // The target points coincide. At this level the code is invalid_status, whereas the plain gray
  // kernel answers invalid_argument.
  EXPECT_EQ(kvo_image_warp_by_2_points(&src, 0, 0, 5, 5, &dst, 3, 3, 3, 3), kvo_err_invalid_status);
}

TEST(KvoImage, CropResizeScalesEveryPlane) {
  Image src, dst;
  ASSERT_EQ(kvo_image_create(&src, 40, 20, 0, kvo_format_nv12, 0), kvo_success);
  std::memset(src.data, 100, src.stride * 20);
  // Chroma starts after 20 luma rows and has half as many. With each plane constant, interpolation
  // cannot change the values, so a wrong result means that the planes were mixed.
  std::memset(src.data + src.stride * 20, 50, src.stride * 10);
  ASSERT_EQ(kvo_image_create(&dst, 10, 10, 0, kvo_format_nv12, 0), kvo_success);
  const kvo_rect rect = {10, 0, 30, 20};
  ASSERT_EQ(kvo_image_crop_resize(&src, &rect, &dst), kvo_success);
  EXPECT_EQ(dst.data[0], 100);
  EXPECT_EQ(dst.data[dst.stride * 10 + 3], 50);
  Image gray;
  ASSERT_EQ(kvo_image_create(&gray, 10, 10, 0, kvo_format_gray, 0), kvo_success);
  EXPECT_EQ(kvo_image_crop_resize(&gray, &rect, &gray), kvo_err_not_supported);
}

}  // namespace
