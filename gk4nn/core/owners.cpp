/*
 * Creates runtime objects and puts each under an owner that carries the device needed to destroy
 * it. LoadProgram and CreateSampler fill the caller's owner only on success, while UploadBuffer
 * returns an empty one on failure. SurfaceStore keeps failed surfaces too, so that a pipeline can
 * add everything first and check Status once.
 */
#include "gk4nn/core/owners.h"

#include <algorithm>

#include "gk4nn/core/runtime_binding.h"
#include "gk4nn/core/status.h"
#include "platform/runtime/program.h"

namespace gk {

void DeviceDeleter::operator()(GkDevice* device) const { DestroyGkDevice(device); }

OwnedDevice MakeDevice(platform::Device* graphics) {
  GkDevice* device = nullptr;
  uint32_t version = 0;
  const int status = graphics ? CreateGkDeviceEx(device, version, graphics) : CreateGkDevice(device, version);
  // Stricter than a test for negative values: a positive status also gives null.
  return OwnedDevice(GK_REPORT(status) == 0 ? device : nullptr);
}

int LoadProgram(GkDevice* device, const gkrt::KernelTable& kernels, OwnedProgram& program) {
  if (!device) return GK_NULL_POINTER;
  const gkrt::ProgramCode code = kernels.code();
  GkProgram* loaded = nullptr;
  int status = device->LoadProgram(&code, sizeof code, loaded, "-precompiled");
  if (status != 0) {
    // Logged before the second attempt, which overwrites the first status.
    GK_LOG(kWarning, "The precompiled program did not load (status %d); loading it as code", status);
    status = device->LoadProgram(&code, sizeof code, loaded, nullptr);
  }
  // Assigning releases the program held before; if both attempts fail, the caller keeps it.
  if (status == 0) program = OwnedProgram(loaded, {device});
  return status;
}

int CreateSampler(GkDevice* device, GkFilter filter, OwnedSampler& sampler) {
  GkSampler* created = nullptr;
  GK_CHECK(device->CreateSampler({.min_filter = filter, .mag_filter = filter}, created),
           "Fail to create sampler");
  sampler = OwnedSampler(created, {device});
  return 0;
}

OwnedSurface UploadBuffer(GkDevice* device, std::span<const std::byte> bytes) {
  OwnedSurface buffer(device, CreateSurface1D(device, static_cast<uint32_t>(bytes.size())));
  // On a failed write the local owner destroys the new surface as it goes out of scope.
  if (!buffer || GK_REPORT(WriteSurface(buffer, bytes.data(), bytes.size())) < 0) return {};
  return buffer;
}

Surface SurfaceStore::Keep(const Surface& created) {
  // Owned before the vector grows, so the surface is destroyed if push_back throws. The record
  // returned is a plain one, good until Clear or the end of the store.
  OwnedSurface owned(device_, created);
  surfaces_.push_back(std::move(owned));
  return created;
}

Surface SurfaceStore::Add2D(int width, int height, Format format) {
  return Keep(CreateSurface2D(device_, width, height, format));
}

Surfaces SurfaceStore::AddMany2D(int count, int width, int height, Format format) {
  Surfaces added;
  // Failed surfaces are added as well, so positions in the list match i; a count of zero or less
  // gives an empty list.
  for (int i = 0; i < count; ++i) added.push_back(Add2D(width, height, format));
  return added;
}

Surface SurfaceStore::Add1D(uint32_t size) { return Keep(CreateSurface1D(device_, size)); }

int SurfaceStore::Status() const {
  // An empty store counts as a success.
  const bool all_made =
      std::all_of(surfaces_.begin(), surfaces_.end(), [](const Surface& s) { return bool{s}; });
  return all_made ? GK_SUCCESS : GK_SURFACE_ALLOCATION_FAILURE;
}

}  // namespace gk
