// Beautification by the video processor: each frame is copied through the processor, whose driver extension
// finds the faces and retouches them on the way.
#pragma once

#include <array>
#include <cstdint>

#include "packages/face_beautification/face_beautifier.h"
#include "platform/video_processor/face_beauty_extension.h"
#include "platform/video_processor/video.h"

namespace fb {

class FaceBeautifierQem final : public FaceBeautifier {
 public:
  explicit FaceBeautifierQem(const FaceBeautifierParams& params);
  ~FaceBeautifierQem();
  FaceBeautifierQem(const FaceBeautifierQem&) = delete;
  FaceBeautifierQem& operator=(const FaceBeautifierQem&) = delete;

  int LoadFrameAndRun(platform::Sample* input, platform::Sample* output) override;
  int LoadFrameAndRun(std::vector<gk::Surface> surfaces) override;
  int LoadFrameAndRun(void* input, void* output) override;
  int UpdateFaceBeautifierParam(const FaceBeautifierParam& param) override;
  int SetFaceRoi(FaceRect face) override;
  GkDevice* GetDevice() override { return device_; }
  // True also after a failed set-up: the frame operations then report that nothing was built.
  bool IsReady() override { return true; }

 private:
  using HRESULT = platform::HRESULT;

  HRESULT InitInstance();
  HRESULT CreateVideoProcessor(platform::Device* device);
  HRESULT CheckFdfbCapacity();
  HRESULT SetupFdfbMode();
  HRESULT ActivateFeatures(
      const std::array<std::pair<uint32_t, int32_t>, platform::fdfb::kFeatureCount>& pairs);
  HRESULT PrepareInput(platform::Sample* sample);
  HRESULT FaceBeauty();
  HRESULT CopyOutput(platform::Sample* sample);
  // Copies the frame into, or out of, the mapped staging texture.
  HRESULT CopyRows(platform::Sample* sample, bool toStaging);

  HRESULT SetProcessor(uint32_t function, uint32_t value);
  template <class Value>
  HRESULT Query(uint32_t id, Value& value);
  template <class Value>
  HRESULT Set(uint32_t id, Value value);

  platform::Ref<platform::DeviceContext> immediateContext_;
  platform::Ref<platform::VideoContext> videoContext_;
  platform::Ref<platform::VideoDevice> videoDevice_;
  platform::Ref<platform::VideoProcessorEnumerator> enumerator_;
  platform::Ref<platform::VideoProcessor> processor_;
  platform::Ref<platform::Texture> staging_;
  platform::Ref<platform::Texture> input_;
  platform::Ref<platform::VideoProcessorInputView> inputView_;
  platform::Ref<platform::Texture> output_;
  platform::Ref<platform::VideoProcessorOutputView> outputView_;
  platform::VideoProcessorStream stream_;
  uint32_t driverFaceLimit_ = 0;
  uint32_t featureMask_ = 0;
  uint32_t faceCount_ = 0;
  uint32_t configuredFaceLimit_ = 0;
  platform::fdfb::FaceRegion faceRegion_{};
  GkDevice* device_ = nullptr;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  bool initialized_ = false;
};

}  // namespace fb
