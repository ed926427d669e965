/*
 * Gives buffers, textures and callers' memory one description, Memory, through which they are
 * read, written and filled. Writers go through Access, which clears the untouched mark; Fill
 * relies on that mark to skip zeroing pages that nobody has written.
 */
#include "platform/runtime/surfaces.h"

#include <algorithm>
#include <cstring>

namespace gkrt {

Memory BufferMemory(void* data, uint32_t bytes) {
  const int width = static_cast<int>(bytes);
  return {.data = static_cast<uint8_t*>(data), .size = bytes, .width = width, .height = 1, .pitch = width};
}

Storage::Storage(uint32_t bytes)
    : pages_(std::in_place, bytes), memory_(BufferMemory(pages_->data(), bytes)), untouched_(true) {}

// The parameter has been moved from by the time memory_ is set, so memory_ reads the member
// texture_.
Storage::Storage(platform::Ref<platform::Texture> texture, bool untouched)
    : texture_(std::move(texture)),
      memory_{.data = texture_->bytes().data(),
              .size = texture_->bytes().size(),
              .width = texture_->GetDesc().width,
              .height = texture_->GetDesc().height,
              .pitch = texture_->pitch(),
              .format = texture_->GetDesc().format},
      untouched_(untouched) {}

int Storage::Read(void* destination, uint64_t bytes) const {
  if (!destination) return GK_NULL_POINTER;
  std::memmove(destination, memory_.data, std::min<uint64_t>(bytes, memory_.size));
  return GK_SUCCESS;
}

// The count is clipped to the surface, so a larger one means all of it. The null check comes
// before Access, so a refused write leaves the mark as it was.
int Storage::Write(const void* source, uint64_t bytes) {
  if (!source) return GK_NULL_POINTER;
  std::memmove(Access().data, source, std::min<uint64_t>(bytes, memory_.size));
  return GK_SUCCESS;
}

void Storage::Fill(uint32_t value) {
  if (value == 0 && untouched_.load(std::memory_order_relaxed)) return;
  uint8_t* data = Access().data;
  // True if all four bytes are equal: 0x80808080 can go to memset, 0x000000ff cannot.
  if (value == (value & 0xff) * 0x01010101) {
    std::memset(data, static_cast<int>(value & 0xff), memory_.size);
    return;
  }
  const size_t words = memory_.size / sizeof value;
  std::fill_n(reinterpret_cast<uint32_t*>(data), words, value);
  // The tail takes the value's first bytes in memory: a surface of 10 bytes gets two words and
  // then 2 bytes.
  std::memcpy(data + words * sizeof value, &value, memory_.size % sizeof value);
}

int Surface2D::GetD3D11Texture2D(platform::Texture*& texture) {
  // The caller may write through the texture unseen, so the storage counts as touched from here
  // on.
  storage()->Access();
  texture = storage()->texture();
  return GK_SUCCESS;
}

}  // namespace gkrt
