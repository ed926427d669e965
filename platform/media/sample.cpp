#include "platform/media/sample.h"

#include <new>

namespace platform {

Ref<Sample> Sample::Create(Texture* texture) {
  if (!texture) return {};
  return Ref<Sample>::Adopt(new (std::nothrow) Sample(texture));
}

Ref<Sample> Sample::CreateInMemory(int width, int height, int pitch) {
  const auto layout = LayoutOf(width, height, Format::kNv12);
  if (!layout || pitch < layout->pitch) return {};
  const int64_t rows = layout->size / layout->pitch;
  if (int64_t{pitch} * rows > INT32_MAX) return {};
  try {
    return Ref<Sample>::Adopt(new Sample(pitch, static_cast<uint32_t>(pitch * rows)));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

Sample::Lock2D Sample::Lock() const {
  if (texture_) {
    const std::span<uint8_t> bytes = texture_->bytes();
    return {bytes.data(), texture_->pitch(), static_cast<uint32_t>(bytes.size())};
  }
  return {memory_->data(), pitch_, static_cast<uint32_t>(memory_->size())};
}

}  // namespace platform
