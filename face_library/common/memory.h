// The library's allocation wrappers, and owners for what they and new hand out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
void* kvo_malloc(size_t size);
void* kvo_calloc(size_t count, size_t size);
void kvo_free(void* block);

// The alignment is a power of two below 65536.
void* kvo_malloc_aligned(size_t size, size_t alignment);
void* kvo_calloc_aligned(size_t count, size_t size, size_t alignment);
void kvo_free_aligned(void* block);
bool kvo_is_aligned(const void* pointer, size_t alignment);
}

namespace kvo {

// A unique_ptr that adopts a fresh allocation by assignment, so that KVO_CHECK_ALLOC can quote the statement.
template <typename T, typename Deleter = std::default_delete<T>>
struct Owned : std::unique_ptr<T, Deleter> {
  using Base = std::unique_ptr<T, Deleter>;
  using Base::Base;

  Owned& operator=(typename Base::pointer block) {
    this->reset(block);
    return *this;
  }
};

template <auto kRelease>
struct ReleaseWith {
  template <typename T>
  void operator()(T* block) const {
    kRelease(block);
  }
};

template <typename T>
using OwnedBlock = Owned<T, ReleaseWith<kvo_free>>;
template <typename T>
using OwnedAlignedBlock = Owned<T, ReleaseWith<kvo_free_aligned>>;

}  // namespace kvo
