#include "gk4nn/core/layer.h"

#include <cmath>

#include "platform/media/texture.h"

namespace gk {
namespace {

bool HasRecordedSize(const Surface& surface) {
  platform::Texture* texture = nullptr;
  if (surface.AsSurface2D()->GetD3D11Texture2D(texture) != 0) return false;
  return texture->GetDesc().width == surface.width && texture->GetDesc().height == surface.height;
}

}  // namespace

int Layer::operator()(const Surfaces& inputs, const Surfaces& outputs) {
  if (!built_) return GK_NOT_BUILT;
  if (!kernel_) {
    GkKernel* kernel = nullptr;
    GK_CHECK(context_.device->CreateKernel(context_.program, kernel_name_.c_str(), kernel),
             "Fail to create kernel: %s", kernel_name_.c_str());
    kernel_ = {kernel, {context_.device}};
  }
  if (GkThreadSpace* space = thread_space_.get()) kernel_->AssociateThreadSpace(space);
  inputs_ = &inputs;
  outputs_ = &outputs;
  const int status = Call(inputs, outputs);
  inputs_ = outputs_ = nullptr;
  return status;
}

SurfaceIndex* Layer::QueryIndex(const Surface& surface, bool sampler, Format format, int* width,
                                int* height) {
  if (!sampler) return SurfaceManager::GetIndex(surface);
  if (surface.kind != SurfaceKind::Surface2D && surface.kind != SurfaceKind::Surface2DUP) {
    GK_LOG(kError, "Sampler doesn't support non 2D surface");
    return nullptr;
  }
  if (format != Format::kNone && format != surface.format) {
    GK_REPORT(GK_FAILURE, "Surface format mis-match!");
    return nullptr;
  }
  if (width) *width = surface.width;
  if (height) *height = surface.height;

  sampler_surface_.reset();
  GkDevice* device = context_.device;
  SurfaceIndex* index = nullptr;
  const bool on_host = surface.kind == SurfaceKind::Surface2DUP;
  const int status =
      on_host ? device->CreateSamplerSurface2DUP(static_cast<GkSurface2DUP*>(surface.object), index)
              : device->CreateSamplerSurface2D(surface.AsSurface2D(), index);
  if (GK_REPORT(status, "Fail to get SamplerSurface2D%s index", on_host ? "UP" : "") < 0) return nullptr;
  sampler_surface_ = {index, {device}};
  if (!on_host && !HasRecordedSize(surface)) {
    GK_LOG(kWarning, "!!! What Happened!!!");
    return nullptr;
  }
  return index;
}

int Layer::SetThreadSpace(int width, int height, GkDependency pattern) {
  thread_space_.reset();
  if (static_cast<uint32_t>(width) >= 1024 || static_cast<uint32_t>(height) >= 4096) {
    GK_LOG(kWarning, "%s thread space [%dx%d] a little bit too much.", GetName(), width, height);
  }
  GkThreadSpace* space = nullptr;
  int status = context_.device->CreateThreadSpace(width, height, space);
  GK_CHECK(status, "Fail to create thread space %ux%u", width, height);
  thread_space_ = {space, {context_.device}};
  if (pattern != GkDependency::kNone) {
    status = space->SelectThreadDependencyPattern(pattern);
    GK_CHECK(status, "Fail to select thread dependency pattern");
  }
  if (kernel_) kernel_->AssociateThreadSpace(space);
  return status;
}

int Layer::BindOne(uint32_t index, In input) {
  if (input.position >= inputs_->size()) return GK_NOT_ENOUGH_SURFACE;
  return BindOne(index, QueryIndex((*inputs_)[input.position]));
}

int Layer::BindOne(uint32_t index, Out output) {
  if (output.position >= outputs_->size()) return GK_NOT_ENOUGH_SURFACE;
  return BindOne(index, QueryIndex((*outputs_)[output.position]));
}

int Layer::BindOne(uint32_t index, Sampled input) {
  if (input.position >= inputs_->size()) return GK_NOT_ENOUGH_SURFACE;
  return BindOne(index, QueryIndex((*inputs_)[input.position], true, input.format));
}

int Layer::BindOne(uint32_t index, const Surface& surface) {
  return surface ? BindOne(index, QueryIndex(surface)) : GK_NOT_BUILT;
}

int Layer::BindOne(uint32_t index, const SurfaceIndex* surface) {
  return surface ? SetKernelArgs(kernel_.get(), index, *surface) : GK_INVALID_ARGUMENTS;
}

int Layer::BindOne(uint32_t index, const OwnedSampler& sampler) {
  SurfaceIndex* sampler_index = nullptr;
  GK_CHECK(sampler ? sampler->GetIndex(sampler_index) : GK_NOT_BUILT, "Fail to get sampler index");
  return BindOne(index, sampler_index);
}

int Layer::BindArray(uint32_t index, const Surfaces& surfaces, std::span<SurfaceIndex> slots) {
  if (surfaces.size() > slots.size()) return GK_INVALID_ARGUMENTS;
  for (size_t i = 0; i < surfaces.size(); ++i) {
    const SurfaceIndex* surface = QueryIndex(surfaces[i]);
    if (!surface) return GK_INVALID_ARGUMENTS;
    slots[i] = *surface;
  }
  return kernel_->SetKernelArg(index, slots.size_bytes(), slots.data());
}

int ChannelPitch(int channels, int group) {
  if (channels <= group) return channels;
  const int groups = channels / group;
  int rows = static_cast<int>(std::ceil(std::sqrt(groups)));
  while (groups % rows != 0) ++rows;
  return groups / rows * group;
}

}  // namespace gk
