// Resizing of gray planes, with positions in 1/1024 pixel. A stride of 0 stands for the width.
#pragma once

#include "face_library/common/kvo_types.h"

namespace kvo {

int resize_grayimage_nn(uint8_t* dst, int dst_width, int dst_height, int dst_stride, const uint8_t* src,
                        int src_width, int src_height, int src_stride);

// Resizes the rectangle to the whole destination; what lies outside the source becomes 0.
int crop_resize_grayimage_nn(const uint8_t* src, int src_width, int src_height, int src_stride,
                             const kvo_rect* rect, uint8_t* dst, int dst_width, int dst_height,
                             int dst_stride);

}  // namespace kvo
