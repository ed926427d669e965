// Samples: the frames that a host hands over, each with one buffer, in a texture or in system memory.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/media/texture.h"

namespace platform {

class Sample : public Object {
 public:
  static constexpr Kind kKind = Kind::kSample;

  // A frame in a texture.
  static Ref<Sample> Create(Texture* texture);
  // A zeroed NV12 frame in system memory: luma rows, then the interleaved chroma rows, each `pitch` bytes
  // apart. None for a pitch below the width or a size of 2 GB or more.
  static Ref<Sample> CreateInMemory(int width, int height, int pitch);

  // Null for a frame in system memory.
  Texture* GetTexture() const { return texture_.get(); }

  // The first row, the distance between rows and the bytes from the first row on.
  struct Lock2D {
    uint8_t* scanline0 = nullptr;
    int pitch = 0;
    uint32_t length = 0;
  };
  Lock2D Lock() const;

 private:
  explicit Sample(Texture* texture) : Object(kKind), texture_(texture) {}
  Sample(int pitch, uint32_t length)
      : Object(kKind), memory_(std::make_unique<Pages>(length)), pitch_(pitch) {}

  Ref<Texture> texture_;
  std::unique_ptr<Pages> memory_;
  int pitch_ = 0;
};

}  // namespace platform
