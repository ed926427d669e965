#include "platform/system/pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace platform {
namespace {

// The address sanitizer guards only the heap.
#ifdef ZOLT_ADDRESS_SANITIZER
constexpr size_t kSmallestMapping = SIZE_MAX;
#else
constexpr size_t kSmallestMapping = 16 << 10;
#endif

void* Allocate(size_t size) {
  if (size < kSmallestMapping) return std::calloc(std::max<size_t>(size, 1), 1);
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  madvise(memory, size, MADV_NOHUGEPAGE);  // or one touched byte would make 2 MB resident
  return memory;
}

}  // namespace

Pages::Pages(size_t size) : data_(static_cast<uint8_t*>(Allocate(size))), size_(size) {
  if (!data_) throw std::bad_alloc();
}

Pages::~Pages() {
  if (size_ < kSmallestMapping) {
    std::free(data_);
  } else {
    munmap(data_, size_);
  }
}

}  // namespace platform
