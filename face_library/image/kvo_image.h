// Operations on image records. The caller owns the record; data made here is freed by kvo_image_destroy.
#pragma once

#include "face_library/common/kvo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// A stride below 1 asks for rows aligned to 16 bytes; one too small for a row becomes the row's length.
int32_t kvo_image_create(kvo_image* image, int32_t width, int32_t height, int32_t stride, int32_t format,
                         int32_t rotation);
// Keeps the data when it already has this shape.
int32_t kvo_image_recreate(kvo_image* image, int32_t width, int32_t height, int32_t stride, int32_t format);
void kvo_image_destroy(kvo_image* image);

int32_t kvo_image_copy(const kvo_image* src, kvo_image* dst);
int32_t kvo_image_clone(const kvo_image* src, kvo_image* dst);

int32_t kvo_image_bits_per_pixel(const kvo_image* image);
int32_t kvo_image_bytes_per_pixel(const kvo_image* image);

// The luma of every scale-th pixel of every scale-th row. Creates dst unless it has that size.
int32_t kvo_image_to_gray(kvo_image* dst, const kvo_image* src, int32_t scale);

// Gray, RGBA, NV12 and NV21 only. dst has src's format and room for the result.
int32_t kvo_image_rotate180(const kvo_image* src, kvo_image* dst);
int32_t kvo_image_rotate_ccw90(const kvo_image* src, kvo_image* dst);
int32_t kvo_image_rotate_cw90(const kvo_image* src, kvo_image* dst);
int32_t kvo_image_mirror(kvo_image* image);

// Fills the gray dst from src's luma, by the similarity that takes the two s points to the two d points.
int32_t kvo_image_warp_by_2_points(const kvo_image* src, int32_t sx1, int32_t sy1, int32_t sx2, int32_t sy2,
                                   kvo_image* dst, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2);

// Bilinear resize of a rectangle of an NV12 or RGBA image to the whole of dst, which has the same format.
int32_t kvo_image_crop_resize(const kvo_image* src, const kvo_rect* rect, kvo_image* dst);

#ifdef __cplusplus
}
#endif
