// The graphics device and its textures: images in the device's memory, which here is the process's.
#pragma once

#include <span>

#include "platform/media/format.h"
#include "platform/media/object.h"
#include "platform/system/pages.h"

namespace platform {

// A device is an identity: textures can be shared only among the users of one.
class Device : public Object {
 public:
  static constexpr Kind kKind = Kind::kDevice;
  Device() : Object(kKind) {}
};

struct TextureDesc {
  int width = 0;
  int height = 0;
  Format format = Format::kNone;

  bool operator==(const TextureDesc&) const = default;
};

class Texture : public Object {
 public:
  static constexpr Kind kKind = Kind::kTexture;

  // A zeroed texture; none for a bad description or when memory runs out.
  static Ref<Texture> Create(Device* device, const TextureDesc& desc);

  const TextureDesc& GetDesc() const { return desc_; }
  Device* GetDevice() const { return device_.get(); }
  int pitch() const { return pitch_; }
  std::span<uint8_t> bytes() const { return {pages_.data(), pages_.size()}; }

 private:
  Texture(Device* device, const TextureDesc& desc, const ImageLayout& layout)
      : Object(kKind), device_(device), desc_(desc), pitch_(layout.pitch), pages_(layout.size) {}

  Ref<Device> device_;
  TextureDesc desc_;
  int pitch_;
  Pages pages_;
};

}  // namespace platform
