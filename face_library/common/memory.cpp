// An aligned block lies inside a larger one; the 16-bit word below it says how far inside.
#include "face_library/common/memory.h"

#include <cstdlib>
#include <cstring>

namespace {

// Over-allocates, moves the start up to the alignment and stores the distance moved just below the
// block, so that freeing can find the original address. Aligned blocks must therefore go back
// through kvo_free_aligned and plain ones through kvo_free.
constexpr size_t kWord = sizeof(uint16_t);

void* AlignInside(void* base, size_t alignment) {
  if (!base) return nullptr;
  uint8_t* const first = static_cast<uint8_t*>(base) + kWord;
  // The gap is 1 to alignment, never 0. From base 4096 with alignment 16, first is 4098, the gap
  // 14 and the block 4112; freeing reads 14 at 4110 and returns to 4096.
  const auto gap = static_cast<uint16_t>(alignment - reinterpret_cast<uintptr_t>(first) % alignment);
  std::memcpy(first + gap - kWord, &gap, kWord);
  return first + gap;
}

bool CanAlign(size_t size, size_t alignment) {
  // The alignment limit lets the gap fit its 16-bit word.
  return size > 0 && alignment > 0 && alignment <= UINT16_MAX && size <= PTRDIFF_MAX - alignment - kWord;
}

}  // namespace

void* kvo_malloc(size_t size) { return std::malloc(size); }
void* kvo_calloc(size_t count, size_t size) { return std::calloc(count, size); }
void kvo_free(void* block) { std::free(block); }

void* kvo_malloc_aligned(size_t size, size_t alignment) {
  return CanAlign(size, alignment) ? AlignInside(std::malloc(size + alignment + kWord), alignment) : nullptr;
}

void* kvo_calloc_aligned(size_t count, size_t size, size_t alignment) {
  if (count == 0 || !CanAlign(size, alignment)) return nullptr;
  return AlignInside(std::calloc(count, size + alignment + kWord), alignment);
}

void kvo_free_aligned(void* block) {
  if (!block) return;
  uint8_t* const word = static_cast<uint8_t*>(block) - kWord;
  uint16_t gap;
  std::memcpy(&gap, word, kWord);
  std::free(word - gap);
}

bool kvo_is_aligned(const void* pointer, size_t alignment) {
  return (reinterpret_cast<uintptr_t>(pointer) & (alignment - 1)) == 0;
}
