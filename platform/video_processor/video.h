// The video processor of a graphics device: frame copies between textures on the device's immediate context,
// and the blit that carries the driver's private extensions. Errors are HRESULT values, as a driver gives
// them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/media/texture.h"

namespace platform {

using HRESULT = int32_t;
inline constexpr HRESULT kOk = 0;
inline constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT kAbort = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT kWasStillDrawing = static_cast<HRESULT>(0x887A000A);

inline bool Failed(HRESULT result) { return result < 0; }

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  bool operator==(const Guid&) const = default;
};

// Textures as the device makes them. Only single-level, single-sample, unarrayed textures exist here.
enum class Usage : uint32_t { kDefault = 0, kStaging = 3 };
inline constexpr uint32_t kBindRenderTarget = 0x20;
inline constexpr uint32_t kCpuAccessWrite = 0x10000;
inline constexpr uint32_t kCpuAccessRead = 0x20000;

struct Texture2DDesc {
  int width = 0;
  int height = 0;
  uint32_t mipLevels = 1;
  uint32_t arraySize = 1;
  Format format = Format::kNone;
  uint32_t sampleCount = 1;
  Usage usage = Usage::kDefault;
  uint32_t bindFlags = 0;
  uint32_t cpuAccessFlags = 0;
};

HRESULT CreateTexture2D(Device* device, const Texture2DDesc& desc, Ref<Texture>* texture);

enum class MapType : uint32_t { kRead = 1, kWrite = 2, kReadWrite = 3 };
inline constexpr uint32_t kMapFlagDoNotWait = 0x100000;

struct MappedSubresource {
  uint8_t* data = nullptr;
  int rowPitch = 0;
  uint32_t depthPitch = 0;  // the bytes of the whole image
};

// The device's one immediate context.
class DeviceContext : public Object {
 public:
  explicit DeviceContext(Device* device) : device_(device) {}

  // Whole-resource copy between textures of one description; anything else is ignored, as the device does.
  void CopyResource(Texture* destination, Texture* source);
  HRESULT Map(Texture* texture, uint32_t subresource, MapType type, uint32_t flags,
              MappedSubresource* mapped);
  void Unmap(Texture* texture, uint32_t subresource);

 private:
  Ref<Device> device_;
};

Ref<DeviceContext> GetImmediateContext(Device* device);

// Video processing.
struct Rational {
  uint32_t numerator = 0;
  uint32_t denominator = 1;
};

enum class FrameFormat : uint32_t { kProgressive = 0 };
enum class VideoUsage : uint32_t { kPlaybackNormal = 0 };

struct ContentDesc {
  FrameFormat inputFrameFormat = FrameFormat::kProgressive;
  Rational inputFrameRate;
  int inputWidth = 0;
  int inputHeight = 0;
  Rational outputFrameRate;
  int outputWidth = 0;
  int outputHeight = 0;
  VideoUsage usage = VideoUsage::kPlaybackNormal;
};

inline constexpr uint32_t kFormatSupportInput = 0x1;
inline constexpr uint32_t kFormatSupportOutput = 0x2;

class VideoProcessorEnumerator : public Object {
 public:
  explicit VideoProcessorEnumerator(const ContentDesc& content) : content_(content) {}

  HRESULT CheckVideoProcessorFormat(Format format, uint32_t* flags) const;
  const ContentDesc& content() const { return content_; }

 private:
  ContentDesc content_;
};

class DriverExtension;

class VideoProcessor : public Object {
 public:
  explicit VideoProcessor(const ContentDesc& content);
  ~VideoProcessor() override;

  const ContentDesc& content() const { return content_; }
  // The private extension that the driver attaches to the processor.
  DriverExtension& extension() { return *extension_; }

 private:
  ContentDesc content_;
  std::unique_ptr<DriverExtension> extension_;
};

enum class ViewDimension : uint32_t { kTexture2D = 1 };

struct InputViewDesc {
  uint32_t fourCC = 0;
  ViewDimension dimension = ViewDimension::kTexture2D;
  uint32_t mipSlice = 0;
  uint32_t arraySlice = 0;
};

struct OutputViewDesc {
  ViewDimension dimension = ViewDimension::kTexture2D;
  uint32_t mipSlice = 0;
};

class VideoProcessorView : public Object {
 public:
  explicit VideoProcessorView(Texture* texture) : texture_(texture) {}
  Texture* texture() const { return texture_.get(); }

 private:
  Ref<Texture> texture_;
};

class VideoProcessorInputView : public VideoProcessorView {
  using VideoProcessorView::VideoProcessorView;
};
class VideoProcessorOutputView : public VideoProcessorView {
  using VideoProcessorView::VideoProcessorView;
};

class VideoDevice : public Object {
 public:
  explicit VideoDevice(Device* device) : device_(device) {}

  HRESULT CreateVideoProcessorEnumerator(const ContentDesc& content,
                                         Ref<VideoProcessorEnumerator>* enumerator);
  HRESULT CreateVideoProcessor(VideoProcessorEnumerator* enumerator, uint32_t rateConversionIndex,
                               Ref<VideoProcessor>* processor);
  HRESULT CreateVideoProcessorInputView(Texture* texture, VideoProcessorEnumerator* enumerator,
                                        const InputViewDesc& desc, Ref<VideoProcessorInputView>* view);
  HRESULT CreateVideoProcessorOutputView(Texture* texture, VideoProcessorEnumerator* enumerator,
                                         const OutputViewDesc& desc, Ref<VideoProcessorOutputView>* view);

 private:
  Ref<Device> device_;
};

// One input stream of a blit; no past or future frames are used here.
struct VideoProcessorStream {
  bool enable = false;
  uint32_t outputIndex = 0;
  uint32_t inputFrameOrField = 0;
  uint32_t pastFrames = 0;
  uint32_t futureFrames = 0;
  VideoProcessorInputView* inputSurface = nullptr;
};

class VideoContext : public Object {
 public:
  // Extension calls name the extension by its identifier; data is the extension's own call record.
  HRESULT VideoProcessorSetOutputExtension(VideoProcessor* processor, const Guid& extension, uint32_t size,
                                           void* data);
  HRESULT VideoProcessorSetStreamExtension(VideoProcessor* processor, uint32_t stream, const Guid& extension,
                                           uint32_t size, void* data);
  HRESULT VideoProcessorGetStreamExtension(VideoProcessor* processor, uint32_t stream, const Guid& extension,
                                           uint32_t size, void* data);
  // Copies the stream's input into the output view, applying what the processor's extensions do on the way.
  HRESULT VideoProcessorBlt(VideoProcessor* processor, VideoProcessorOutputView* view, uint32_t outputFrame,
                            uint32_t streamCount, const VideoProcessorStream* streams);
};

// The video interfaces of a device and of its immediate context.
HRESULT QueryVideoDevice(Device* device, Ref<VideoDevice>* video);
HRESULT QueryVideoContext(DeviceContext* context, Ref<VideoContext>* video);

}  // namespace platform
