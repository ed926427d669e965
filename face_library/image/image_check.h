// What the C entry points ask of a caller's image.
#pragma once

#include "face_library/common/report.h"

namespace kvo {

// Whether the first plane's rows fit the stride and the buffer. A stride of 0 stands for packed rows.
bool RowsFitBuffer(const kvo_image& image);

}  // namespace kvo

// For a parameter `const kvo_image* image`.
#define KVO_CHECK_IMAGE()                                                                                  \
  do {                                                                                                     \
    KVO_CHECK_ARG(image != nullptr);                                                                       \
    KVO_CHECK_ARG(image->width > 0 && image->height > 0 && image->rotation % 90 == 0 && image->size > 0 && \
                  image->data != nullptr);                                                                 \
    KVO_CHECK_ARG(kvo::RowsFitBuffer(*image));                                                             \
  } while (false)
