// A gray image whose pixels several values share, aligned to a page.
#pragma once

#include <cstdint>

#include "face_library/common/memory.h"
#include "face_library/common/report.h"

namespace kvo {

template <typename T>
class image_ {
 public:
  image_() = default;
  image_(const image_& other) { *this = other; }
  image_& operator=(const image_& other) {
    if (this == &other) return *this;
    release();
    width = other.width, height = other.height, stride = other.stride, data = other.data;
    allocated_data_ = other.allocated_data_, ref_count_ = other.ref_count_;
    if (ref_count_) ++*ref_count_;
    return *this;
  }
  ~image_() { release(); }

  // Keeps the pixels when the size and a non-zero stride match. A stride of 0 rounds the width up to 64.
  int create(int32_t new_width, int32_t new_height, int32_t new_stride) {
    if (data && new_width == width && new_height == height && new_stride != 0 && new_stride == stride) {
      return kvo_success;
    }
    release();
    width = new_width, height = new_height;
    stride = new_stride != 0 ? new_stride : (new_width + 63) / 64 * 64;
    KVO_CHECK_ARG(width > 0 && height > 0 && stride >= width);
    if (!Allocates([&] {
          return (this->data = allocated_data_ =
                      (T*)kvo_malloc_aligned(this->stride * this->height * sizeof(T), 0x1000)) != nullptr;
        })) {
      release();
      return ::kvo::ReportException(
          "image_<unsigned char>::create", __LINE__, kvo_err_nomem,
          "from this->data = allocated_data_ = (T*)kvo_malloc_aligned(this->stride*this->"
          "height*sizeof(T), 0x1000)");
    }
    if (!Allocates([&] { return (this->ref_count_ = new int32_t(1)) != nullptr; })) {
      kvo_free_aligned(allocated_data_);
      allocated_data_ = data = nullptr;
      release();
      return ::kvo::ReportException("image_<unsigned char>::create", __LINE__, kvo_err_nomem,
                                    "from this->ref_count_ = new int32_t(1)");
    }
    return kvo_success;
  }

  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  T* data = nullptr;

 private:
  void release() {
    if (ref_count_ && --*ref_count_ < 1) {
      kvo_free_aligned(allocated_data_);
      delete ref_count_;
    }
    allocated_data_ = data = nullptr;
    ref_count_ = nullptr;
    width = height = stride = 0;
  }

  T* allocated_data_ = nullptr;
  int32_t* ref_count_ = nullptr;
};

}  // namespace kvo
