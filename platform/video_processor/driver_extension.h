// The driver's side of the face detection and beautification extension: the settings that the calls make,
// and, during a blit, faces found and tracked with the face library and retouched in the output frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/video_processor/face_beauty_extension.h"
#include "platform/video_processor/face_finder.h"
#include "platform/video_processor/retouch.h"
#include "platform/video_processor/video.h"

namespace platform {

class DriverExtension {
 public:
  static constexpr uint32_t kMaxFaces = 4;
  static constexpr int kMaxWidth = 4096;
  static constexpr int kMaxHeight = 4096;
  // The features whose pixels change; the others are accepted and do nothing.
  static constexpr uint64_t kRetouchFeatures = (1u << fdfb::kSkinSmooth) | (1u << fdfb::kCirclesRemoval) |
                                               (1u << fdfb::kEyeBagsRemoval) |
                                               (1u << fdfb::kEyeWrinklesRemoval);

  DriverExtension();
  ~DriverExtension();

  HRESULT SetOutput(const Guid& extension, uint32_t size, void* data);
  HRESULT SetStream(const Guid& extension, uint32_t size, void* data);
  HRESULT GetStream(const Guid& extension, uint32_t size, void* data);

  // Retouches the faces of an NV12 frame in place, when the extension is set up and a feature is on.
  void Apply(uint8_t* frame, int pitch, int width, int height);

  // A driver fault, for the tests of callers: every later set call of this parameter id fails; none for 0.
  static void FailParameter(uint32_t id);

  // Strengths clamped to 0..100 of the features that are on, in Retouch's terms.
  RetouchStrengths Strengths() const;

 private:
  // The parameter record of a stream call, with `size` value bytes, or null.
  static fdfb::ParameterHeader* Record(const Guid& extension, uint32_t size, void* data, uint32_t function);
  HRESULT Query(fdfb::ParameterHeader& record);
  HRESULT Set(const fdfb::ParameterHeader& record);

  uint32_t version_ = 0;
  uint32_t mode_ = 0;
  bool statusQuery_ = false;
  uint32_t fdpMode_ = fdfb::kFdpModeConfig;
  uint32_t faceLimit_ = 0;
  uint64_t featureMask_ = 0;
  std::array<int32_t, fdfb::kFeatureCount> strengths_{};
  fdfb::FaceRegion region_{};
  uint32_t regionCount_ = 0;
  std::unique_ptr<FaceFinder> finder_;
  Retoucher retoucher_;
};

}  // namespace platform
