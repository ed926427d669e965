// A layer is one kernel with its thread space. Concrete layers derive from OpLayer (op_layer.h).
#pragma once

#include <array>
#include <span>
#include <string>
#include <type_traits>

#include "gk4nn/core/owners.h"
#include "gk4nn/core/parameter.h"
#include "gk4nn/core/status.h"

namespace gk {

struct ThreadSpace {
  int width = 1;
  int height = 1;
  GkDependency pattern = GkDependency::kNone;

  bool operator==(const ThreadSpace&) const = default;
};

// What Layer::Bind takes besides plain values, surface records and samplers: the call's surfaces by position.
struct In {
  size_t position;
};
struct Out {
  size_t position;
};
// An input that the kernel reads through a sampler.
struct Sampled {
  size_t position;
  Format format = Format::kNone;  // any
};
// A list as one argument of N indices; those past its end are "no surface".
template <size_t N>
struct IndexArray {
  const Surfaces& surfaces;
};

class Layer {
 public:
  Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  virtual ~Layer() = default;

  // A layer without weights answers with a warning.
  virtual int Load(std::span<const uint8_t> /*weights*/) { return 1; }
  virtual void Print() const {}
  virtual int WeightSize() const { return 0; }
  // The channel pitch of the output tensor.
  virtual int OutputPitch() const { return -1; }
  // Takes a new record for the existing kernel.
  virtual int Reset(ParameterRef /*record*/) { return GK_NOT_IMPLEMENTED; }
  // The thread space that the current record needs; the module sets it after every build and reset.
  virtual ThreadSpace Threads() const { return {}; }

  // Readies the kernel for these surfaces. It runs later, with the task list that holds the layer.
  int operator()(const Surfaces& inputs, const Surfaces& outputs);

  // The index to bind for a surface, or null. A layer has one sampler surface: the latest asked for.
  SurfaceIndex* QueryIndex(const Surface& surface, bool sampler = false, Format format = Format::kNone,
                           int* width = nullptr, int* height = nullptr);
  int SetThreadSpace(int width, int height, GkDependency pattern = GkDependency::kNone);
  void SetPrefix(const std::string& prefix) { name_ = prefix + "/" + name_; }

  const char* GetName() const { return name_.c_str(); }
  bool IsBuilt() const { return built_; }
  GkKernel* GetKernel() const { return kernel_.get(); }

 protected:
  // Binds the kernel's arguments.
  virtual int Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) { return GK_NOT_BUILT; }

  // Inside Call: binds the arguments in order, up to the first that fails. A position past the end of its
  // list gives GK_NOT_ENOUGH_SURFACE, and an empty record among the arguments GK_NOT_BUILT.
  template <class... Args>
  int Bind(const Args&... args) {
    uint32_t index = 0;
    int status = 0;
    (void)(((status = BindOne(index++, args)) == 0) && ...);
    return status;
  }

  std::string kernel_name_;
  std::string name_;
  ModuleContext context_;
  bool built_ = false;

 private:
  int BindOne(uint32_t index, In input);
  int BindOne(uint32_t index, Out output);
  int BindOne(uint32_t index, Sampled input);
  int BindOne(uint32_t index, const Surface& surface);
  int BindOne(uint32_t index, const SurfaceIndex* surface);
  int BindOne(uint32_t index, const OwnedSampler& sampler);
  int BindArray(uint32_t index, const Surfaces& surfaces, std::span<SurfaceIndex> slots);

  template <size_t N>
  int BindOne(uint32_t index, IndexArray<N> list) {
    std::array<SurfaceIndex, N> slots;
    return BindArray(index, list.surfaces, slots);
  }

  template <class T>
  requires(!std::is_base_of_v<Surface, T> && !std::is_pointer_v<T>) int BindOne(uint32_t index,
                                                                                const T& value) {
    return kernel_->SetKernelArg(index, sizeof value, &value);
  }

  Owned<GkThreadSpace, &GkDevice::DestroyThreadSpace> thread_space_;
  Owned<SurfaceIndex, &GkDevice::DestroySamplerSurface> sampler_surface_;
  Owned<GkKernel, &GkDevice::DestroyKernel> kernel_;
  const Surfaces* inputs_ = nullptr;  // of the running Call
  const Surfaces* outputs_ = nullptr;
};

// Binds each value's bytes, from `first_index` on, up to the first that the runtime refuses.
template <class... Args>
int SetKernelArgs(GkKernel* kernel, uint32_t first_index, const Args&... args) {
  int status = 0;
  (void)(((status = kernel->SetKernelArg(first_index++, sizeof args, &args)) == 0) && ...);
  return status;
}

// How many channel planes lie side by side when groups of them are tiled as a near-square grid.
int ChannelPitch(int channels, int group = 4);

// For positive divisors.
constexpr int CeilDiv(int value, int divisor) { return (value + divisor - 1) / divisor; }

}  // namespace gk
