#include "gk4nn/core/memory_factory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gk4nn/core/status.h"
#include "platform/media/texture.h"

namespace gk {
namespace {

using HostMemory = std::unique_ptr<void, decltype(&std::free)>;

// Zeroed pages, unless the caller has brought memory: `host` is then the one or the other, or null.
HostMemory ProvideHostMemory(void*& host, size_t size) {
  constexpr size_t kPage = 4096;
  HostMemory own(host ? nullptr : std::aligned_alloc(kPage, (size / kPage + 1) * kPage), std::free);
  if (own) host = std::memset(own.get(), 0, size);
  return own;
}

Surface WithSize(Surface surface, uint32_t size) {
  surface.size = size;
  return surface;
}

Surface WithShape(Surface surface, GkDevice* device, int width, int height, Format format) {
  surface.width = width;
  surface.height = height;
  surface.format = format;
  if (device) device->GetSurface2DInfo(width, height, format, surface.pitch, surface.size);
  return surface;
}

bool HasDevice(const GkDevice* device) {
  if (!device) GK_LOG(kError, "GkDevice is nullptr");
  return device != nullptr;
}

// The object may be gone already (the record was a copy): the runtime finds its objects by their address,
// so the pointer is converted without a look at the object. Runtime objects derive along one line.
template <class T>
int Destroy(GkDevice* device, int (GkDevice::*destroy)(T*&), GkResource* resource) {
  auto* object = static_cast<T*>(static_cast<void*>(resource));
  return device ? (device->*destroy)(object) : GK_NULL_POINTER;
}

bool IsOnDevice(const Surface& surface) {
  return surface.kind == SurfaceKind::Buffer || surface.kind == SurfaceKind::Surface2D;
}

bool IsOnHost(const Surface& surface) {
  return surface.kind == SurfaceKind::BufferUP || surface.kind == SurfaceKind::Surface2DUP;
}

int CheckTransfer(const Surface& surface, const void* buffer, uint64_t bytes, const char* verb,
                  const char* activity) {
  if (bytes < surface.size) {
    if (!IsPacked(surface)) {
      GK_LOG(kError, "The buffer size is smaller than surface size, could cause %s violation.", verb);
      return GK_NOT_ENOUGH_MEMORY;
    }
    GK_LOG(kWarning, "Using smaller buffer size for %s is unstable", activity);
  }
  if (!IsOnDevice(surface) && !IsOnHost(surface)) return GK_NOT_BUILT;
  if (!surface.object || !buffer || (IsOnHost(surface) && !surface.host)) return GK_NULL_POINTER;
  return 0;
}

}  // namespace

Surface CreateSurface1D(GkDevice* device, uint32_t size) {
  GkBuffer* buffer = nullptr;
  if (!HasDevice(device) || GK_REPORT(device->CreateBuffer(size, buffer)) < 0) return {};
  buffer->InitSurface(0);
  return WrapSurface1D(device, buffer, size);
}

Surface CreateSurface2D(GkDevice* device, int width, int height, Format format) {
  GkSurface2D* surface = nullptr;
  if (!HasDevice(device) || GK_REPORT(device->CreateSurface2D(width, height, format, surface)) < 0) return {};
  if (!surface) {
    GK_LOG(kError, "Failed to CreateSurface2D");
    return {};
  }
  surface->InitSurface(0);
  return WrapSurface2D(device, surface, width, height, format);
}

Surface CreateSurface2D(GkDevice* device, platform::Texture* texture) {
  GkSurface2D* surface = nullptr;
  if (!HasDevice(device) || GK_REPORT(device->CreateSurface2D(texture, surface)) < 0) return {};
  const platform::TextureDesc& desc = texture->GetDesc();
  return WithShape(Surface(surface), nullptr, desc.width, desc.height, desc.format);
}

Surface CreateSurface1DUP(GkDevice* device, uint32_t size, void* host) {
  HostMemory own = ProvideHostMemory(host, size);
  GkBufferUP* buffer = nullptr;
  if (!HasDevice(device) || GK_REPORT(device->CreateBufferUP(size, host, buffer)) < 0) return {};
  Surface record = WrapSurface1DUP(device, buffer, size);
  record.host = own ? own.release() : host;
  return record;
}

Surface CreateSurface2DUP(GkDevice* device, int width, int height, Format format, void* host) {
  if (!HasDevice(device)) return {};
  Surface record = WrapSurface2DUP(device, nullptr, width, height, format);
  HostMemory own = ProvideHostMemory(host, record.size);
  GkSurface2DUP* surface = nullptr;
  if (GK_REPORT(device->CreateSurface2DUP(width, height, format, host, surface)) < 0) return {};
  record = surface;
  record.host = own ? own.release() : host;
  return record;
}

Surface WrapSurface1D(GkDevice* /*device*/, GkBuffer* buffer, uint32_t size) {
  return WithSize(Surface(buffer), size);
}

Surface WrapSurface1DUP(GkDevice* /*device*/, GkBufferUP* buffer, uint32_t size) {
  return WithSize(Surface(buffer), size);
}

Surface WrapSurface2D(GkDevice* device, GkSurface2D* surface, int width, int height, Format format) {
  return WithShape(Surface(surface), device, width, height, format);
}

Surface WrapSurface2DUP(GkDevice* device, GkSurface2DUP* surface, int width, int height, Format format) {
  return WithShape(Surface(surface), device, width, height, format);
}

void DestroySurface(GkDevice* device, Surface& surface) {
  int status = GK_SUCCESS;
  switch (surface.kind) {
    case SurfaceKind::Buffer:
      status = Destroy<GkBuffer>(device, &GkDevice::DestroySurface, surface.object);
      break;
    case SurfaceKind::Surface2D:
      status = Destroy<GkSurface2D>(device, &GkDevice::DestroySurface, surface.object);
      break;
    case SurfaceKind::OtherSurface:
      status = Destroy<GkSurface3D>(device, &GkDevice::DestroySurface, surface.object);
      break;
    case SurfaceKind::BufferUP:
      status = Destroy(device, &GkDevice::DestroyBufferUP, surface.object);
      break;
    case SurfaceKind::Surface2DUP:
      status = Destroy(device, &GkDevice::DestroySurface2DUP, surface.object);
      break;
    case SurfaceKind::Empty:
      break;
  }
  // A copy of a record that was destroyed before names memory that is gone: the runtime refuses its object.
  if (IsOnHost(surface) && status == GK_SUCCESS) std::free(surface.host);
  surface = Surface();
}

void DestroySurfaces(GkDevice* device, const Surfaces& surfaces) {
  for (Surface surface : surfaces) DestroySurface(device, surface);
}

SurfaceIndex* SurfaceManager::GetIndex(const Surface& surface) {
  SurfaceIndex* index = nullptr;
  const bool has_index = surface.object && (IsOnDevice(surface) || IsOnHost(surface));
  const int status = has_index ? surface.object->GetIndex(index) : GK_FAILURE;
  return GK_REPORT(status, "Get surface index failed") < 0 ? nullptr : index;
}

bool IsPacked(const Surface& surface) {
  if (surface.kind == SurfaceKind::Buffer || surface.kind == SurfaceKind::BufferUP) return true;
  if (surface.kind != SurfaceKind::Surface2D && surface.kind != SurfaceKind::Surface2DUP) return false;
  if (const int pixel = platform::BytesPerPixel(surface.format))
    return surface.pitch == pixel * surface.width;
  return surface.width > 0 && surface.pitch % surface.width == 0;
}

int ReadSurface(const Surface& surface, void* destination, uint64_t bytes) {
  GK_RETURN_IF_FAILED(CheckTransfer(surface, destination, bytes, "read", "reading"));
  if (IsOnDevice(surface)) {
    return static_cast<GkDeviceMemory*>(surface.object)->ReadSurface(destination, nullptr, bytes);
  }
  std::memcpy(destination, surface.host, std::min<uint64_t>(surface.size, bytes));
  return 0;
}

int WriteSurface(const Surface& surface, const void* source, uint64_t bytes) {
  GK_RETURN_IF_FAILED(CheckTransfer(surface, source, bytes, "write", "writing"));
  if (IsOnDevice(surface))
    return static_cast<GkDeviceMemory*>(surface.object)->WriteSurface(source, nullptr, bytes);
  std::memcpy(surface.host, source, std::min<uint64_t>(surface.size, bytes));
  return 0;
}

}  // namespace gk
