/*
 * Implements a video processor on textures held in plain memory: a blit copies the source frame's
 * bytes to the target, then lets the processor's DriverExtension change them there. A caller makes
 * an enumerator from the content sizes, a processor from the enumerator and views from NV12
 * textures, then hands processor and views to VideoProcessorBlt. Extension calls go to the object
 * the processor owns, so they must name the same processor that later blits.
 */
#include "platform/video_processor/video.h"

#include <cstring>
#include <new>

#include "platform/video_processor/driver_extension.h"

namespace platform {
namespace {

// Only the allocation of T itself is nothrow. An exception from T's constructor passes through, so
// a caller whose T allocates while being built must catch it.
template <class T, class... Args>
HRESULT Make(Ref<T>* out, Args&&... args) {
  if (!out) return kInvalidArgument;
  *out = Ref<T>::Adopt(new (std::nothrow) T(std::forward<Args>(args)...));
  return *out ? kOk : kOutOfMemory;
}

}  // namespace

HRESULT CreateTexture2D(Device* device, const Texture2DDesc& desc, Ref<Texture>* texture) {
  if (!device || !texture || desc.mipLevels != 1 || desc.arraySize != 1 || desc.sampleCount != 1)
    return kInvalidArgument;
  if (desc.usage == Usage::kStaging && desc.bindFlags != 0) return kInvalidArgument;
  // Usage and flags are only checked here; Texture::Create gets just the size and format.
  if (desc.usage != Usage::kStaging && desc.cpuAccessFlags != 0) return kInvalidArgument;
  if (!LayoutOf(desc.width, desc.height, desc.format)) return kInvalidArgument;
  *texture = Texture::Create(device, {.width = desc.width, .height = desc.height, .format = desc.format});
  return *texture ? kOk : kOutOfMemory;
}

void DeviceContext::CopyResource(Texture* destination, Texture* source) {
  // Equal descriptions keep the memcpy within both buffers, and a texture is not copied onto
  // itself because memcpy ranges may not overlap. A refused copy leaves the destination unchanged
  // and reports nothing.
  if (!destination || !source || destination == source || !(destination->GetDesc() == source->GetDesc()))
    return;
  if (destination->GetDevice() != device_.get() || source->GetDevice() != device_.get()) return;
  std::memcpy(destination->bytes().data(), source->bytes().data(), source->bytes().size());
}

HRESULT DeviceContext::Map(Texture* texture, uint32_t subresource, MapType /*type*/, uint32_t /*flags*/,
                           MappedSubresource* mapped) {
  // The caller gets a pointer straight into the texture's own bytes, so writes land at once,
  // whatever the map type or flags.
  if (!texture || subresource != 0 || !mapped || texture->GetDevice() != device_.get())
    return kInvalidArgument;
  *mapped = {.data = texture->bytes().data(),
             .rowPitch = texture->pitch(),
             .depthPitch = static_cast<uint32_t>(texture->bytes().size())};
  return kOk;
}

// Map lends the texture's own memory, so there is nothing to write back or release.
void DeviceContext::Unmap(Texture* /*texture*/, uint32_t /*subresource*/) {}

Ref<DeviceContext> GetImmediateContext(Device* device) {
  if (!device) return {};
  Ref<DeviceContext> context;
  // The result is dropped: if the allocation fails, context stays empty and the caller must test
  // for that.
  Make(&context, device);
  return context;
}

// An unsupported format is no error: the call returns kOk with flags 0, so callers must look at
// both.
HRESULT VideoProcessorEnumerator::CheckVideoProcessorFormat(Format format, uint32_t* flags) const {
  if (!flags) return kInvalidArgument;
  *flags = format == Format::kNv12 ? kFormatSupportInput | kFormatSupportOutput : 0;
  return kOk;
}

VideoProcessor::VideoProcessor(const ContentDesc& content)
    : content_(content), extension_(std::make_unique<DriverExtension>()) {}

// Defined here, where driver_extension.h is included, because deleting the extension needs its
// complete type.
VideoProcessor::~VideoProcessor() = default;

HRESULT VideoDevice::CreateVideoProcessorEnumerator(const ContentDesc& content,
                                                    Ref<VideoProcessorEnumerator>* enumerator) {
  if (content.inputWidth <= 0 || content.inputHeight <= 0 || content.outputWidth <= 0 ||
      content.outputHeight <= 0)
    return kInvalidArgument;
  return Make(enumerator, content);
}

HRESULT VideoDevice::CreateVideoProcessor(VideoProcessorEnumerator* enumerator, uint32_t rateConversionIndex,
                                          Ref<VideoProcessor>* processor) {
  if (!enumerator || rateConversionIndex != 0) return kInvalidArgument;
  // The processor's constructor uses make_unique for its extension, which throws when memory runs
  // out; the nothrow new in Make does not cover that.
  try {
    return Make(processor, enumerator->content());
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

HRESULT VideoDevice::CreateVideoProcessorInputView(Texture* texture, VideoProcessorEnumerator* enumerator,
                                                   const InputViewDesc& desc,
                                                   Ref<VideoProcessorInputView>* view) {
  if (!texture || !enumerator || texture->GetDevice() != device_.get() ||
      texture->GetDesc().format != Format::kNv12 || desc.dimension != ViewDimension::kTexture2D ||
      desc.mipSlice != 0 || desc.arraySlice != 0)
    return kInvalidArgument;
  return Make(view, texture);
}

HRESULT VideoDevice::CreateVideoProcessorOutputView(Texture* texture, VideoProcessorEnumerator* enumerator,
                                                    const OutputViewDesc& desc,
                                                    Ref<VideoProcessorOutputView>* view) {
  if (!texture || !enumerator || texture->GetDevice() != device_.get() ||
      texture->GetDesc().format != Format::kNv12 || desc.dimension != ViewDimension::kTexture2D ||
      desc.mipSlice != 0)
    return kInvalidArgument;
  return Make(view, texture);
}

HRESULT VideoContext::VideoProcessorSetOutputExtension(VideoProcessor* processor, const Guid& extension,
                                                       uint32_t size, void* data) {
  if (!processor) return kInvalidArgument;
  return processor->extension().SetOutput(extension, size, data);
}

HRESULT VideoContext::VideoProcessorSetStreamExtension(VideoProcessor* processor, uint32_t stream,
                                                       const Guid& extension, uint32_t size, void* data) {
  // VideoProcessorBlt takes exactly one stream, so 0 is the only valid index.
  if (!processor || stream != 0) return kInvalidArgument;
  return processor->extension().SetStream(extension, size, data);
}

HRESULT VideoContext::VideoProcessorGetStreamExtension(VideoProcessor* processor, uint32_t stream,
                                                       const Guid& extension, uint32_t size, void* data) {
  if (!processor || stream != 0) return kInvalidArgument;
  return processor->extension().GetStream(extension, size, data);
}

HRESULT VideoContext::VideoProcessorBlt(VideoProcessor* processor, VideoProcessorOutputView* view,
                                        uint32_t /*outputFrame*/, uint32_t streamCount,
                                        const VideoProcessorStream* streams) {
  if (!processor || !view || streamCount != 1 || !streams || !streams->enable || !streams->inputSurface)
    return kInvalidArgument;
  Texture* source = streams->inputSurface->texture();
  Texture* target = view->texture();
  const TextureDesc& in = source->GetDesc();
  const TextureDesc& out = target->GetDesc();
  // Without rectangles or scaling set, the processor copies the frame as it stands.
  if (!(in == out)) return kInvalidArgument;
  // Two views of one texture give an in-place run without a copy. Otherwise the copy comes first,
  // so the extension works on the target and the source keeps its pixels.
  if (source != target) std::memcpy(target->bytes().data(), source->bytes().data(), source->bytes().size());
  processor->extension().Apply(target->bytes().data(), target->pitch(), out.width, out.height);
  return kOk;
}

HRESULT QueryVideoDevice(Device* device, Ref<VideoDevice>* video) {
  if (!device) return kNoInterface;
  return Make(video, device);
}

HRESULT QueryVideoContext(DeviceContext* context, Ref<VideoContext>* video) {
  if (!context) return kNoInterface;
  // The context serves only for the null test; VideoContext is built without arguments and works
  // on the processor and views passed to each call.
  return Make(video);
}

}  // namespace platform
