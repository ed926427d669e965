// The C functions of include/zolt/media.h.
#include <cstring>

#include "platform/media/sample.h"
#include "platform/runtime/gk_runtime.h"
#include "zolt/media.h"

namespace {

using platform::Object;

// Every handle is the address of the object's reference count.
template <class Handle>
Handle* ToHandle(Object* object) {
  return reinterpret_cast<Handle*>(object);
}
template <class T, class Handle>
T* FromHandle(Handle* handle) {
  return static_cast<T*>(reinterpret_cast<Object*>(handle));
}

template <class T>
void Write(T* out, T value) {
  if (out) *out = value;
}

GkDevice* Runtime(void* device) { return static_cast<GkDevice*>(device); }

}  // namespace

extern "C" {

MediaDevice* media_create_device(void) { return ToHandle<MediaDevice>(new (std::nothrow) platform::Device); }

MediaTexture* media_create_texture(MediaDevice* device, int width, int height, int format) {
  const platform::TextureDesc desc{width, height, static_cast<platform::Format>(format)};
  return ToHandle<MediaTexture>(
      platform::Texture::Create(FromHandle<platform::Device>(device), desc).Detach());
}

int media_map_texture(MediaTexture* handle, void** data, int* pitch, size_t* bytes) {
  const auto* texture = FromHandle<platform::Texture>(handle);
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
  if (object) static_cast<Object*>(object)->AddRef();
}

void media_release(void* object) {
  if (object) static_cast<Object*>(object)->Release();
}

int media_surface_layout(int width, int height, int* pitch, size_t* bytes) {
  const auto layout = platform::LayoutOf(width, height, platform::Format::kNv12);
  if (!layout) return -1;
  Write(pitch, layout->pitch);
  Write(bytes, size_t{layout->size});
  return 0;
}

GkSurface2D* media_create_surface(void* device, int width, int height) {
  GkSurface2D* surface = nullptr;
  if (!device || Runtime(device)->CreateSurface2D(width, height, platform::Format::kNv12, surface) != 0)
    return nullptr;
  return surface;
}

int media_write_surface(GkSurface2D* surface, const void* data, size_t bytes) {
  if (!surface || !data) return GK_NULL_POINTER;
  return surface->WriteSurface(data, nullptr, bytes);
}

int media_read_surface(GkSurface2D* surface, void* data, size_t bytes) {
  if (!surface || !data) return GK_NULL_POINTER;
  return surface->ReadSurface(data, nullptr, bytes);
}

void media_destroy_surface(void* device, GkSurface2D* surface) {
  if (device && surface) Runtime(device)->DestroySurface(surface);
}

GkSurface2DUP* media_create_memory_surface(void* device, int width, int height, void* memory) {
  GkSurface2DUP* surface = nullptr;
  if (!device ||
      Runtime(device)->CreateSurface2DUP(width, height, platform::Format::kNv12, memory, surface) != 0)
    return nullptr;
  return surface;
}

void media_destroy_memory_surface(void* device, GkSurface2DUP* surface) {
  if (device && surface) Runtime(device)->DestroySurface2DUP(surface);
}

}  // extern "C"
