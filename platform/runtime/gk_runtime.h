// The interfaces of the compute runtime, libgkrt64.so.
//
// Every operation returns a status. Out-parameters are written only on success. Objects belong to the device
// that made them and go with it; its destroy operations clear the pointer that they are given. A device may
// be used from several threads, each of its objects from one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/media/format.h"

namespace platform {
class Device;
class Texture;
}  // namespace platform

enum GkStatus : int {
  GK_SUCCESS = 0,
  GK_FAILURE = -1,
  GK_NOT_IMPLEMENTED = -2,
  GK_SURFACE_ALLOCATION_FAILURE = -3,
  GK_OUT_OF_HOST_MEMORY = -4,
  GK_INVALID_SURFACE_SHAPE = -5,
  GK_INVALID_ARG_INDEX = -8,
  GK_INVALID_ARG_SIZE = -9,
  GK_INVALID_ARG_VALUE = -10,
  GK_ARG_NOT_SET = -11,
  GK_INVALID_PROGRAM = -12,
  GK_KERNEL_NOT_FOUND = -13,
  GK_INVALID_THREAD_SPACE = -14,
  GK_INVALID_OBJECT = -15,
  GK_EXCEED_MAX_KERNEL_PER_ENQUEUE = -21,
  GK_NULL_POINTER = -90,
};

// Names a surface or a sampler among a kernel's arguments, where it is bound whole. 0 is no surface.
class SurfaceIndex {
 public:
  SurfaceIndex() = default;
  explicit SurfaceIndex(uint32_t index) : index_(index) {}
  SurfaceIndex(const SurfaceIndex&) = default;
  SurfaceIndex& operator=(const SurfaceIndex&) = default;
  virtual ~SurfaceIndex() = default;

  virtual uint32_t Value() const { return index_; }

 private:
  uint32_t index_ = 0;
};
static_assert(sizeof(SurfaceIndex) == 16);

enum class GkFilter : uint32_t { kPoint = 0, kLinear = 1 };
enum class GkAddressMode : uint32_t { kClamp = 3 };

struct GkSamplerState {
  GkFilter min_filter = GkFilter::kPoint;
  GkFilter mag_filter = GkFilter::kPoint;
  GkAddressMode address_u = GkAddressMode::kClamp;
  GkAddressMode address_v = GkAddressMode::kClamp;
  GkAddressMode address_w = GkAddressMode::kClamp;
};

// kVerticalWave: a thread starts only after the one above it has finished.
enum class GkDependency : uint32_t { kNone = 0, kVerticalWave = 4 };

// Each is answered with a 32-bit value.
enum class GkCapability : uint32_t { kHardwareThreads = 11, kPlatform = 17 };

struct GkTaskProperty {
  uint32_t turbo = 0;
  uint32_t reserved[3] = {};
};

// As the byte count of a transfer: all of the surface.
constexpr uint64_t kGkWholeSurface = ~uint64_t{0};

class GkObject {
 public:
  GkObject() = default;
  GkObject(const GkObject&) = delete;
  GkObject& operator=(const GkObject&) = delete;

 protected:
  virtual ~GkObject() = default;
};

class GkEvent : public GkObject {
 public:
  virtual int GetExecutionTime(uint64_t& nanoseconds) = 0;
  virtual int WaitForTaskFinished(uint32_t milliseconds) = 0;
};

// Something that a kernel can be given.
class GkResource : public GkObject {
 public:
  // The index lives as long as the resource.
  virtual int GetIndex(SurfaceIndex*& index) = 0;
};

// Transfers block, see all work enqueued before them, and are clipped to the surface.
class GkDeviceMemory : public GkResource {
 public:
  virtual int ReadSurface(void* destination, GkEvent* after, uint64_t bytes = kGkWholeSurface) = 0;
  virtual int WriteSurface(const void* source, GkEvent* after, uint64_t bytes = kGkWholeSurface) = 0;
  // Gives every 32-bit word the value.
  virtual int InitSurface(uint32_t value, GkEvent* after = nullptr) = 0;
};

class GkBuffer : public GkDeviceMemory {};

class GkSurface2D : public GkDeviceMemory {
 public:
  // The texture over the same memory. No reference is added.
  virtual int GetD3D11Texture2D(platform::Texture*& texture) = 0;
};

class GkSurface3D : public GkDeviceMemory {};

// Surfaces over the caller's memory.
class GkBufferUP : public GkResource {};
class GkSurface2DUP : public GkResource {};

class GkSampler : public GkResource {};

class GkProgram : public GkObject {};

class GkThreadSpace : public GkObject {
 public:
  virtual int SelectThreadDependencyPattern(GkDependency pattern) = 0;
};

class GkKernel : public GkObject {
 public:
  // Copies the value. A launch uses the values that the kernel has when it is enqueued.
  virtual int SetKernelArg(uint32_t index, size_t bytes, const void* value) = 0;
  virtual int AssociateThreadSpace(GkThreadSpace*& space) = 0;
};

class GkTask : public GkObject {
 public:
  virtual int AddKernel(GkKernel* kernel) = 0;
  // Later kernels wait for the earlier ones.
  virtual int AddSync() = 0;
  virtual int SetProperty(const GkTaskProperty& property) = 0;
};

class GkQueue : public GkObject {
 public:
  virtual int Enqueue(GkTask* task, GkEvent*& event, const GkThreadSpace* space = nullptr) = 0;
  // Copies a surface into another of the same size and format.
  virtual int EnqueueCopyGPUToGPU(GkSurface2D* destination, GkSurface2D* source, uint32_t option,
                                  GkEvent*& event) = 0;
  virtual int DestroyEvent(GkEvent*& event) = 0;
};

class GkDevice : public GkObject {
 public:
  virtual int CreateBuffer(uint32_t bytes, GkBuffer*& buffer) = 0;
  virtual int CreateSurface2D(platform::Texture* texture, GkSurface2D*& surface) = 0;
  virtual int CreateSurface2D(int width, int height, platform::Format format, GkSurface2D*& surface) = 0;
  virtual int DestroySurface(GkSurface3D*& surface) = 0;
  virtual int DestroySurface(GkSurface2D*& surface) = 0;
  virtual int DestroySurface(GkBuffer*& buffer) = 0;
  // A queue needs no destruction.
  virtual int CreateQueue(GkQueue*& queue) = 0;
  virtual int LoadProgram(const void* code, uint32_t bytes, GkProgram*& program, const char* options) = 0;
  virtual int CreateKernel(GkProgram* program, const char* name, GkKernel*& kernel,
                           const char* options = nullptr) = 0;
  virtual int CreateSampler(const GkSamplerState& state, GkSampler*& sampler) = 0;
  virtual int DestroyKernel(GkKernel*& kernel) = 0;
  virtual int DestroySampler(GkSampler*& sampler) = 0;
  virtual int DestroyProgram(GkProgram*& program) = 0;
  virtual int DestroyThreadSpace(GkThreadSpace*& space) = 0;
  virtual int CreateTask(GkTask*& task) = 0;
  virtual int DestroyTask(GkTask*& task) = 0;
  virtual int GetCaps(GkCapability capability, size_t& bytes, void* value) = 0;
  // An empty thread space is no work.
  virtual int CreateThreadSpace(int width, int height, GkThreadSpace*& space) = 0;
  virtual int CreateBufferUP(uint32_t bytes, void* host, GkBufferUP*& buffer) = 0;
  virtual int DestroyBufferUP(GkBufferUP*& buffer) = 0;
  virtual int GetSurface2DInfo(int width, int height, platform::Format format, int& pitch,
                               uint32_t& bytes) = 0;
  virtual int CreateSurface2DUP(int width, int height, platform::Format format, void* host,
                                GkSurface2DUP*& surface) = 0;
  virtual int DestroySurface2DUP(GkSurface2DUP*& surface) = 0;
  // The graphics device underneath. No reference is added.
  virtual int GetD3D11Device(platform::Device*& device) = 0;
  virtual int CreateSamplerSurface2D(GkSurface2D* surface, SurfaceIndex*& index) = 0;
  virtual int DestroySamplerSurface(SurfaceIndex*& index) = 0;
  virtual int CreateSamplerSurface2DUP(GkSurface2DUP* surface, SurfaceIndex*& index) = 0;
};
