// The C functions of include/zolt/media.h.
#include <cstring>
#include <new>

#include "gk4nn/core/logger.h"
#include "packages/zolt/runtime_handles.h"
#include "platform/media/sample.h"
#include "platform/runtime/gk_runtime.h"
#include "zolt/media.h"

namespace zolt {

RuntimeHandles& RuntimeHandles::Instance() {
  static auto* handles = new RuntimeHandles;  // never destroyed: a host may call from a static destructor
  return *handles;
}

void RuntimeHandles::AddDevice(const void* device) {
  const std::lock_guard lock(mutex_);
  devices_.insert(device);
}

void RuntimeHandles::RemoveDevice(const void* device) {
  const std::lock_guard lock(mutex_);
  devices_.erase(device);
  // Without this, IsSurface would go on accepting surfaces of a device that is gone, and Destroy
  // would call into that device.
  std::erase_if(surfaces_, [device](const auto& entry) { return entry.second.device == device; });
}

bool RuntimeHandles::IsDevice(const void* device) const {
  const std::lock_guard lock(mutex_);
  // Null is refused before the lookup.
  return device && devices_.contains(device);
}

void RuntimeHandles::AddSurface(const void* device, const void* surface, Kind kind) {
  const std::lock_guard lock(mutex_);
  // Assigns instead of inserting: when an address is used again for a new surface, the new device
  // and kind replace an entry left under it.
  surfaces_[surface] = {device, kind};
}

bool RuntimeHandles::IsSurface(const void* surface, Kind kind, const void* device) const {
  const std::lock_guard lock(mutex_);
  const auto found = surfaces_.find(surface);
  // A null device matches surfaces of any live device; the read and write functions rely on that,
  // as they are given no device.
  return found != surfaces_.end() && found->second.kind == kind &&
         (!device || found->second.device == device);
}

bool RuntimeHandles::RemoveSurface(const void* device, const void* surface, Kind kind) {
  // Lookup and erasure share one lock, so when two threads destroy the same surface, one gets true
  // and the other is refused.
  const std::lock_guard lock(mutex_);
  const auto found = surfaces_.find(surface);
  if (found == surfaces_.end() || found->second.kind != kind || found->second.device != device) return false;
  surfaces_.erase(found);
  return true;
}

}  // namespace zolt

namespace {

using platform::Object;
using zolt::RuntimeHandles;

// Every handle is the address of the object.
template <class Handle>
Handle* ToHandle(Object* object) {
  return reinterpret_cast<Handle*>(object);
}
template <class T>
T* FromHandle(const void* handle) {
  return Object::FromHandle<T>(handle);
}

template <class T>
void Write(T* out, T value) {
  // A null pointer means that the caller does not want this value, which makes the out parameters
  // of the C functions optional.
  if (out) *out = value;
}

// The device of a live context, or null.
GkDevice* Runtime(void* device) {
  // Compares the address without reading through it, so a pointer to a context that is gone can be
  // refused; the cast is made only after the match.
  return RuntimeHandles::Instance().IsDevice(device) ? static_cast<GkDevice*>(device) : nullptr;
}

// A device, a texture or a sample.
Object* Shared(void* handle) {
  if (!handle) return nullptr;
  auto* object = static_cast<Object*>(handle);
  // The kind is read from the object itself, so the handle must still point to a live object.
  // Other kinds give null, which turns media_add_ref and media_release into no-ops.
  switch (object->kind()) {
    case Object::Kind::kDevice:
    case Object::Kind::kTexture:
    case Object::Kind::kSample:
      return object;
    default:
      return nullptr;
  }
}

// Records a new surface as its device's; false, with the error logged, when memory runs out on the way.
bool Register(const void* device, const void* surface, RuntimeHandles::Kind kind) {
  // Recording allocates map nodes and may throw. The exception is stopped here, before it could
  // leave through a C function, and the callers destroy the unrecorded surface.
  try {
    RuntimeHandles::Instance().AddSurface(device, surface, kind);
    return true;
  } catch (const std::bad_alloc&) {
    GK_LOG(kError, "media: out of memory while recording a surface");
    return false;
  }
}

template <class Surface>
int Destroy(const char* function, void* device, Surface* surface, RuntimeHandles::Kind kind,
            int (GkDevice::*destroy)(Surface*&)) {
  // Destroying null succeeds without a lookup, as with free.
  if (!surface) return 0;
  // The record goes before the surface: once the surface is destroyed its address may be reused,
  // and a late removal could erase the record of the new one.
  if (!RuntimeHandles::Instance().RemoveSurface(device, surface, kind)) {
    GK_LOG(kError, "%s: not a surface of this device, or its context is gone", function);
    return GK_INVALID_OBJECT;
  }
  // The cast is valid because the record named this very device, and RemoveDevice drops such
  // records together with the device.
  return (static_cast<GkDevice*>(device)->*destroy)(surface);
}

}  // namespace

extern "C" {

// A failed allocation gives a null handle, not an exception.
MediaDevice* media_create_device(void) { return ToHandle<MediaDevice>(new (std::nothrow) platform::Device); }

MediaTexture* media_create_texture(MediaDevice* device, int width, int height, int format) {
  const platform::TextureDesc desc{width, height, static_cast<platform::Format>(format)};
  // Detach passes the smart pointer's reference to the caller, who gives it back with
  // media_release.
  return ToHandle<MediaTexture>(
      platform::Texture::Create(FromHandle<platform::Device>(device), desc).Detach());
}

int media_map_texture(MediaTexture* handle, void** data, int* pitch, size_t* bytes) {
  const auto* texture = FromHandle<platform::Texture>(handle);
  // On failure none of the outputs is written.
  if (!texture) return -1;
  Write(data, static_cast<void*>(texture->bytes().data()));
  Write(pitch, texture->pitch());
  Write(bytes, texture->bytes().size());
  return 0;
}

MediaSample* media_create_texture_sample(MediaTexture* texture) {
  return ToHandle<MediaSample>(platform::Sample::Create(FromHandle<platform::Texture>(texture)).Detach());
}

MediaSample* media_create_memory_sample(int width, int height, int pitch) {
  return ToHandle<MediaSample>(platform::Sample::CreateInMemory(width, height, pitch).Detach());
}

int media_lock_sample(MediaSample* handle, void** data, int* pitch, size_t* bytes) {
  const auto* sample = FromHandle<platform::Sample>(handle);
  if (!sample) return -1;
  const platform::Sample::Lock2D lock = sample->Lock();
  Write(data, static_cast<void*>(lock.scanline0));
  Write(pitch, lock.pitch);
  Write(bytes, size_t{lock.length});
  return 0;
}

void media_add_ref(void* object) {
  if (const Object* shared = Shared(object)) shared->AddRef();
}

void media_release(void* object) {
  if (const Object* shared = Shared(object)) shared->Release();
}

int media_surface_layout(int width, int height, int* pitch, size_t* bytes) {
  const auto layout = platform::LayoutOf(width, height, platform::Format::kNv12);
  // WrapInPlace compares frames with this same layout, so a memory sample of this pitch and at
  // least this size can be used without a copy.
  if (!layout) return -1;
  Write(pitch, layout->pitch);
  Write(bytes, size_t{layout->size});
  return 0;
}

GkSurface2D* media_create_surface(void* device, int width, int height) {
  GkDevice* runtime = Runtime(device);
  GkSurface2D* surface = nullptr;
  if (!runtime || runtime->CreateSurface2D(width, height, platform::Format::kNv12, surface) != 0)
    return nullptr;
  // Destroy refuses surfaces that are not on record, so an unrecorded one could never be freed by
  // the caller; it is destroyed at once.
  if (!Register(device, surface, RuntimeHandles::Kind::kSurface2D)) {
    runtime->DestroySurface(surface);
    return nullptr;
  }
  return surface;
}

int media_write_surface(GkSurface2D* surface, const void* data, size_t bytes) {
  if (!surface || !data) return GK_NULL_POINTER;
  // A memory surface is refused as well, since its recorded kind differs.
  if (!RuntimeHandles::Instance().IsSurface(surface, RuntimeHandles::Kind::kSurface2D))
    return GK_INVALID_OBJECT;
  return surface->WriteSurface(data, nullptr, bytes);
}

int media_read_surface(GkSurface2D* surface, void* data, size_t bytes) {
  if (!surface || !data) return GK_NULL_POINTER;
  if (!RuntimeHandles::Instance().IsSurface(surface, RuntimeHandles::Kind::kSurface2D))
    return GK_INVALID_OBJECT;
  return surface->ReadSurface(data, nullptr, bytes);
}

void media_destroy_surface(void* device, GkSurface2D* surface) {
  // The status is dropped because the function returns nothing; a refused surface shows up only in
  // the log.
  Destroy("media_destroy_surface", device, surface, RuntimeHandles::Kind::kSurface2D,
          &GkDevice::DestroySurface);
}

GkSurface2DUP* media_create_memory_surface(void* device, int width, int height, void* memory) {
  GkDevice* runtime = Runtime(device);
  GkSurface2DUP* surface = nullptr;
  // The surface lies over the caller's memory, which must stay valid until the surface is
  // destroyed.
  if (!runtime || runtime->CreateSurface2DUP(width, height, platform::Format::kNv12, memory, surface) != 0)
    return nullptr;
  if (!Register(device, surface, RuntimeHandles::Kind::kSurface2DUP)) {
    runtime->DestroySurface2DUP(surface);
    return nullptr;
  }
  return surface;
}

void media_destroy_memory_surface(void* device, GkSurface2DUP* surface) {
  // The kind keeps an ordinary surface from reaching the runtime call meant for memory surfaces,
  // and the other way round.
  Destroy("media_destroy_memory_surface", device, surface, RuntimeHandles::Kind::kSurface2DUP,
          &GkDevice::DestroySurface2DUP);
}

}  // extern "C"
