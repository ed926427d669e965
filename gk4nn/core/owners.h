// Move-only owners of runtime objects. The device must outlive them all.
#pragma once

#include <memory>
#include <span>
#include <utility>

#include "gk4nn/core/memory_factory.h"

namespace gkrt {
class KernelTable;
}

namespace gk {

struct DeviceDeleter {
  void operator()(GkDevice* device) const;
};
using OwnedDevice = std::unique_ptr<GkDevice, DeviceDeleter>;

// Null, and logged, on failure.
OwnedDevice MakeDevice(platform::Device* graphics = nullptr);

template <class T, int (GkDevice::*kDestroy)(T*&)>
struct ObjectDeleter {
  GkDevice* device = nullptr;

  void operator()(T* object) const { (device->*kDestroy)(object); }
};
template <class T, int (GkDevice::*kDestroy)(T*&)>
using Owned = std::unique_ptr<T, ObjectDeleter<T, kDestroy>>;

using OwnedProgram = Owned<GkProgram, &GkDevice::DestroyProgram>;
using OwnedSampler = Owned<GkSampler, &GkDevice::DestroySampler>;

// Loads the kernels as precompiled and, failing that, with no options; the fall-back logs a warning with the
// first status. Logs nothing else: the caller reports a failure.
int LoadProgram(GkDevice* device, const gkrt::KernelTable& kernels, OwnedProgram& program);

// A clamping sampler; logs "Fail to create sampler".
int CreateSampler(GkDevice* device, GkFilter filter, OwnedSampler& sampler);

// Stands wherever a record is wanted; false when the creation failed.
class OwnedSurface : public Surface {
 public:
  OwnedSurface() = default;
  OwnedSurface(GkDevice* device, const Surface& surface) : Surface(surface), device_(device) {}
  // A new 2D surface.
  OwnedSurface(GkDevice* device, int columns, int rows, Format pixels)
      : OwnedSurface(device, CreateSurface2D(device, columns, rows, pixels)) {}
  OwnedSurface(OwnedSurface&& other) noexcept { Swap(other); }
  OwnedSurface& operator=(OwnedSurface other) noexcept {
    Swap(other);
    return *this;
  }
  ~OwnedSurface() { DestroySurface(device_, *this); }

 private:
  void Swap(OwnedSurface& other) noexcept {
    std::swap<Surface>(*this, other);
    std::swap(device_, other.device_);
  }

  GkDevice* device_ = nullptr;
};

// A new buffer that holds the bytes; empty, and logged, on failure.
OwnedSurface UploadBuffer(GkDevice* device, std::span<const std::byte> bytes);

// Owns the many surfaces of a pipeline, which keeps plain records of them and asks once whether all were
// made.
class SurfaceStore {
 public:
  explicit SurfaceStore(GkDevice* device) : device_(device) {}

  Surface Keep(const Surface& created);
  Surface Add2D(int width, int height, Format format = Format::kR32Float);
  Surfaces AddMany2D(int count, int width, int height, Format format = Format::kR32Float);
  Surface Add1D(uint32_t size);

  // 0, or a failure if any of the surfaces could not be made.
  int Status() const;
  void Clear() { surfaces_.clear(); }

 private:
  GkDevice* device_;
  std::vector<OwnedSurface> surfaces_;
};

}  // namespace gk
