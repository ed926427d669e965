#include "platform/media/texture.h"

#include <new>

namespace platform {

Ref<Texture> Texture::Create(Device* device, const TextureDesc& desc) {
  const auto layout = LayoutOf(desc.width, desc.height, desc.format);
  if (!device || !layout) return {};
  try {
    return Ref<Texture>::Adopt(new Texture(device, desc, *layout));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace platform
