// Further resampling kernels of gray planes, with positions in 1/1024 pixel. A stride of 0 stands for the
// width.
#pragma once

#include "face_library/common/kvo_types.h"

namespace kvo {

// Bilinear; the right and lower neighbours fall back to the pixel itself at the last column and row.
int resize_grayimage_bilinear(uint8_t* dst, int dst_width, int dst_height, int dst_stride, const uint8_t* src,
                              int src_width, int src_height, int src_stride);
int crop_resize_grayimage_bilinear(const uint8_t* src, int src_width, int src_height, int src_stride,
                                   const kvo_rect* rect, uint8_t* dst, int dst_width, int dst_height,
                                   int dst_stride);

// Nearest-neighbour resize and a turn of 0, 90, -90, 45, -45 or 180 degrees about the centre; what falls
// outside the source is 0.
int resize_grayimage_rotated_nn(uint8_t* dst, int dst_width, int dst_height, int dst_stride,
                                const uint8_t* src, int src_width, int src_height, int src_stride,
                                int degrees);

// The rectangle's content turned about its centre by a multiple of 5 degrees, shrunk by `scale_divisor`.
int crop_rotated_grayimage_nn(const uint8_t* src, int src_width, int src_height, int src_stride,
                              const kvo_rect* rect, int degrees, int scale_divisor, uint8_t* dst,
                              int dst_width, int dst_height, int dst_stride);

// The similarity that takes the two d points to the two s points, sampled bilinearly.
int warp_grayimage_by_2_points(const uint8_t* src, int src_width, int src_height, int src_stride, int sx1,
                               int sy1, int sx2, int sy2, uint8_t* dst, int dst_width, int dst_height,
                               int dst_stride, int dx1, int dy1, int dx2, int dy2);

// A bit per pixel of the 3 x 3 window, set when 9 times the pixel exceeds the window's sum; 0 at the edge.
int mlbp9_grayimage(const uint8_t* src, int width, int height, int src_stride, uint16_t* dst, int dst_stride);

}  // namespace kvo
