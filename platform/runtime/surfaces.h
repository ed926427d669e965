// Buffers, 2D surfaces and samplers.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "platform/media/texture.h"
#include "platform/runtime/launch.h"
#include "platform/runtime/object_table.h"

namespace gkrt {

// The memory behind a surface. A running kernel shares it, so the surface may be destroyed meanwhile.
class Storage {
 public:
  explicit Storage(uint32_t bytes);
  Storage(platform::Ref<platform::Texture> texture, bool untouched);
  // Wraps memory that stays the caller's: there are no pages or texture to keep it alive, and a
  // fill with zero is always carried out.
  explicit Storage(const Memory& callers) : memory_(callers) {}

  // Marks the storage as touched before handing it out, even if the caller only reads. Whoever may
  // write must come through here, or a later Fill(0) could be skipped and leave old bytes behind.
  const Memory& Access() {
    untouched_.store(false, std::memory_order_relaxed);
    return memory_;
  }
  // Null unless the storage was made from a texture. Does not mark the storage as touched.
  platform::Texture* texture() const { return texture_.get(); }

  int Read(void* destination, uint64_t bytes) const;
  int Write(const void* source, uint64_t bytes);
  void Fill(uint32_t value);

 private:
  // pages_ and texture_ must stay declared before memory_, whose initialisers read them.
  std::optional<platform::Pages> pages_;
  platform::Ref<platform::Texture> texture_;
  Memory memory_;
  std::atomic<bool> untouched_ = false;  // clearing such pages would only make them resident
};

template <class Interface>
class Surface : public Interface {
 public:
  // The arguments choose the Storage constructor. storage_ must stay declared before index_, which
  // is initialised from it.
  template <class... Args>
  explicit Surface(ObjectTable& table, Args&&... args)
      : storage_(std::make_shared<Storage>(std::forward<Args>(args)...)),
        index_(table, {.storage = storage_}) {}

  int GetIndex(SurfaceIndex*& index) override {
    // Points into this object, so the index is valid only as long as the surface is.
    index = &index_;
    return GK_SUCCESS;
  }
  const std::shared_ptr<Storage>& storage() const { return storage_; }

 private:
  std::shared_ptr<Storage> storage_;
  BoundIndex index_;
};

// Enqueued work is finished work, so transfers have nothing to wait for.
template <class Interface>
class DeviceSurface : public Surface<Interface> {
 public:
  using Surface<Interface>::Surface;

  // Copies at most the surface's size and ignores the event; a null destination is the one
  // failure.
  int ReadSurface(void* destination, GkEvent* /*after*/, uint64_t bytes) override {
    return this->storage()->Read(destination, bytes);
  }
  int WriteSurface(const void* source, GkEvent* /*after*/, uint64_t bytes) override {
    return this->storage()->Write(source, bytes);
  }
  // Repeats the four bytes of `value` over the whole surface, not its low byte alone.
  int InitSurface(uint32_t value, GkEvent* /*after*/) override {
    this->storage()->Fill(value);
    return GK_SUCCESS;
  }
};

using Buffer = DeviceSurface<GkBuffer>;
using BufferUP = Surface<GkBufferUP>;
using Surface2DUP = Surface<GkSurface2DUP>;

class Surface2D final : public DeviceSurface<GkSurface2D> {
 public:
  using DeviceSurface::DeviceSurface;

  int GetD3D11Texture2D(platform::Texture*& texture) override;
};

class SamplerObject final : public GkSampler {
 public:
  // A sampler has no storage: its index carries just the filter flag.
  SamplerObject(ObjectTable& table, bool linear) : index_(table, {.is_sampler = true, .linear = linear}) {}

  int GetIndex(SurfaceIndex*& index) override {
    index = &index_;
    return GK_SUCCESS;
  }

 private:
  BoundIndex index_;
};

Memory BufferMemory(void* data, uint32_t bytes);

}  // namespace gkrt
