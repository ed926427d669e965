#include "platform/runtime/device.h"

#include <algorithm>

#include "platform/runtime/kernel_objects.h"
#include "platform/runtime/queue.h"
#include "platform/runtime/surfaces.h"

namespace gkrt {
namespace {

using platform::Format;

constexpr uint32_t kPlatformId = 1000;
// Callers size one-row thread spaces by this. It is fixed so that results are the same on every machine.
constexpr uint32_t kHardwareThreads = 64;
constexpr int kLongestThreadSpaceSide = 1 << 20;

bool IsBufferSize(uint32_t bytes) { return bytes > 0 && bytes <= INT32_MAX; }

class Device final : public GkDevice {
 public:
  explicit Device(platform::Device* graphics)
      : graphics_(graphics ? platform::Ref(graphics) : platform::MakeRef<platform::Device>()) {}

  int CreateBuffer(uint32_t bytes, GkBuffer*& buffer) override {
    if (!IsBufferSize(bytes)) return GK_INVALID_SURFACE_SHAPE;
    return table_.Create<Buffer>(buffer, table_, bytes);
  }

  int CreateBufferUP(uint32_t bytes, void* host, GkBufferUP*& buffer) override {
    if (!host) return GK_NULL_POINTER;
    if (!IsBufferSize(bytes)) return GK_INVALID_SURFACE_SHAPE;
    return table_.Create<BufferUP>(buffer, table_, BufferMemory(host, bytes));
  }

  int CreateSurface2D(platform::Texture* texture, GkSurface2D*& surface) override {
    if (!texture) return GK_NULL_POINTER;
    if (texture->GetDevice() != graphics_.get()) return GK_INVALID_OBJECT;
    return table_.Create<Surface2D>(surface, table_, platform::Ref(texture), /*untouched=*/false);
  }

  int CreateSurface2D(int width, int height, Format format, GkSurface2D*& surface) override {
    if (!platform::LayoutOf(width, height, format)) return GK_INVALID_SURFACE_SHAPE;
    const auto texture = platform::Texture::Create(graphics_.get(), {width, height, format});
    if (!texture) return GK_SURFACE_ALLOCATION_FAILURE;
    return table_.Create<Surface2D>(surface, table_, texture, /*untouched=*/true);
  }

  int CreateSurface2DUP(int width, int height, Format format, void* host, GkSurface2DUP*& surface) override {
    if (!host) return GK_NULL_POINTER;
    const auto layout = platform::LayoutOf(width, height, format);
    if (!layout) return GK_INVALID_SURFACE_SHAPE;
    const Memory memory{static_cast<uint8_t*>(host), layout->size, width, height, layout->pitch, format};
    return table_.Create<Surface2DUP>(surface, table_, memory);
  }

  int GetSurface2DInfo(int width, int height, Format format, int& pitch, uint32_t& bytes) override {
    const auto layout = platform::LayoutOf(width, height, format);
    if (!layout) return GK_INVALID_SURFACE_SHAPE;
    pitch = layout->pitch;
    bytes = layout->size;
    return GK_SUCCESS;
  }

  int CreateSampler(const GkSamplerState& state, GkSampler*& sampler) override {
    const bool clamps = state.address_u == GkAddressMode::kClamp && state.address_v == GkAddressMode::kClamp;
    const bool one_filter = state.min_filter == state.mag_filter && state.mag_filter <= GkFilter::kLinear;
    if (!clamps || !one_filter) return GK_NOT_IMPLEMENTED;
    return table_.Create<SamplerObject>(sampler, table_, state.mag_filter == GkFilter::kLinear);
  }

  int CreateSamplerSurface2D(GkSurface2D* surface, SurfaceIndex*& index) override {
    return CreateSamplerSurface(table_.Find<Surface2D>(surface), index);
  }

  int CreateSamplerSurface2DUP(GkSurface2DUP* surface, SurfaceIndex*& index) override {
    return CreateSamplerSurface(table_.Find<Surface2DUP>(surface), index);
  }

  int LoadProgram(const void* code, uint32_t bytes, GkProgram*& program, const char* /*options*/) override {
    ProgramCode descriptor;
    if (!code || bytes != sizeof descriptor) return GK_INVALID_PROGRAM;
    std::memcpy(&descriptor, code, bytes);
    if (descriptor.tag != ProgramCode::kTag) return GK_INVALID_PROGRAM;
    return table_.Create<Program>(program, descriptor);
  }

  int CreateKernel(GkProgram* program, const char* name, GkKernel*& kernel,
                   const char* /*options*/) override {
    if (!name) return GK_NULL_POINTER;
    const auto found = table_.Find<Program>(program);
    if (!found) return GK_INVALID_PROGRAM;
    const auto info = std::find_if(found->kernels.begin(), found->kernels.end(),
                                   [&](const KernelInfo& candidate) { return candidate.name == name; });
    if (info == found->kernels.end()) return GK_KERNEL_NOT_FOUND;
    return table_.Create<Kernel>(kernel, table_, *info);
  }

  int CreateThreadSpace(int width, int height, GkThreadSpace*& space) override {
    if (std::min(width, height) < 0 || std::max(width, height) > kLongestThreadSpaceSide) {
      return GK_INVALID_THREAD_SPACE;
    }
    return table_.Create<ThreadSpace>(space, width, height);
  }

  int CreateTask(GkTask*& task) override { return table_.Create<Task>(task, table_); }

  // Queues cannot be destroyed, so everyone gets the same one.
  int CreateQueue(GkQueue*& queue) override {
    queue = &queue_;
    return GK_SUCCESS;
  }

  int DestroySurface(GkSurface3D*& /*surface*/) override { return GK_INVALID_OBJECT; }  // none is ever made
  int DestroySurface(GkSurface2D*& surface) override { return table_.Destroy<Surface2D>(surface); }
  int DestroySurface(GkBuffer*& buffer) override { return table_.Destroy<Buffer>(buffer); }
  int DestroyBufferUP(GkBufferUP*& buffer) override { return table_.Destroy<BufferUP>(buffer); }
  int DestroySurface2DUP(GkSurface2DUP*& surface) override { return table_.Destroy<Surface2DUP>(surface); }
  int DestroySampler(GkSampler*& sampler) override { return table_.Destroy<SamplerObject>(sampler); }
  int DestroySamplerSurface(SurfaceIndex*& index) override { return table_.Destroy<BoundIndex>(index); }
  int DestroyProgram(GkProgram*& program) override { return table_.Destroy<Program>(program); }
  int DestroyKernel(GkKernel*& kernel) override { return table_.Destroy<Kernel>(kernel); }
  int DestroyThreadSpace(GkThreadSpace*& space) override { return table_.Destroy<ThreadSpace>(space); }
  int DestroyTask(GkTask*& task) override { return table_.Destroy<Task>(task); }

  int GetCaps(GkCapability capability, size_t& bytes, void* value) override {
    if (capability != GkCapability::kHardwareThreads && capability != GkCapability::kPlatform) {
      return GK_NOT_IMPLEMENTED;
    }
    if (!value) return GK_NULL_POINTER;
    if (bytes < sizeof(uint32_t)) return GK_INVALID_ARG_SIZE;
    bytes = sizeof(uint32_t);
    std::memcpy(value, capability == GkCapability::kPlatform ? &kPlatformId : &kHardwareThreads, bytes);
    return GK_SUCCESS;
  }

  int GetD3D11Device(platform::Device*& device) override {
    device = graphics_.get();
    return GK_SUCCESS;
  }

 private:
  template <class T>
  int CreateSamplerSurface(const std::shared_ptr<T>& surface, SurfaceIndex*& index) {
    if (!surface) return GK_INVALID_OBJECT;
    return table_.Create<BoundIndex>(index, table_, Binding{.storage = surface->storage()});
  }

  platform::Ref<platform::Device> graphics_;
  ObjectTable table_;
  Queue queue_{table_};
};

}  // namespace

std::shared_ptr<GkDevice> MakeDevice(platform::Device* graphics) {
  return std::make_shared<Device>(graphics);
}

}  // namespace gkrt
