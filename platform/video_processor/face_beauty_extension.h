// The driver's face detection and beautification extension of the video processor: its identifier and the
// records that pass through the extension calls. A caller fills these; the driver reads them.
#pragma once

#include <cstdint>

#include "platform/video_processor/video.h"

namespace platform::fdfb {

inline constexpr Guid kExtensionGuid = {
    0x5a6f6c74, 0x4642, 0x4644, {0x9e, 0x21, 0x3b, 0x7c, 0x52, 0xd4, 0x08, 0x6a}};

// The 16-byte record of every call.
struct ExtensionCall {
  uint32_t function = 0;
  uint32_t reserved = 0;
  void* payload = nullptr;
};
static_assert(sizeof(ExtensionCall) == 16);

// Processor-level functions, each with a payload of one u32.
inline constexpr uint32_t kSetVersion = 0x1;
inline constexpr uint32_t kSetStatusQuery = 0x5;
inline constexpr uint32_t kSetMode = 0x20;
inline constexpr uint32_t kVersion = 3;
inline constexpr uint32_t kModeFaceDetectionBeautification = 4;

// Stream-level functions, whose payload is a parameter record.
inline constexpr uint32_t kGetStreamParameter = 0x200;
inline constexpr uint32_t kSetStreamParameter = 0x201;

// A parameter id, the size of its value in bytes, then the value.
struct ParameterHeader {
  uint32_t id = 0;
  uint32_t size = 0;
};

template <class Value>
struct Parameter {
  ParameterHeader header;
  Value value{};
};

template <class Value>
Parameter<Value> MakeParameter(uint32_t id, Value value) {
  return {{id, sizeof(Value)}, value};
}

// Queries.
inline constexpr uint32_t kQueryFormat = 7;        // in: a format; out: non-zero when supported
inline constexpr uint32_t kQueryFeatures = 100;    // out: u64 feature bits
inline constexpr uint32_t kQueryMaxInputSize = 9;  // out: four u32, the last two the width and height limits
inline constexpr uint32_t kQueryMaxFaces = 3;      // out: u32

// Settings.
inline constexpr uint32_t kFdpMode = 0;  // kFdpModeConfig or kFdpModeExec
inline constexpr uint32_t kFdpModeExec = 0;
inline constexpr uint32_t kFdpModeConfig = 1;
inline constexpr uint32_t kFdfbMode = 0x801;  // 0: detect faces and beautify them
inline constexpr uint32_t kFdpInitMaxFaceCount = 3;
inline constexpr uint32_t kFbpMaxFaceCount = 0x1001;
inline constexpr uint32_t kFaceCount = 0x802;
inline constexpr uint32_t kFaceRegions = 0x803;     // FaceRegion, then 4 zero bytes
inline constexpr uint32_t kFeatureMask = 0x1010;    // u64, bit k for feature k
inline constexpr uint32_t kFirstStrength = 0x1020;  // i32 strength of feature k at kFirstStrength + 0x10 * k

inline constexpr uint32_t StrengthId(int feature) {
  return kFirstStrength + 0x10 * static_cast<uint32_t>(feature);
}

struct FaceRegion {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  uint8_t reserved[24] = {};
};
static_assert(sizeof(FaceRegion) == 40);

struct FaceRegions {
  FaceRegion region;
  uint32_t padding = 0;
};
static_assert(sizeof(FaceRegions) == 44);

// The features, in the order of their bits.
enum Feature : int {
  kRedLip,
  kBigEye,
  kSlimFace,
  kHappyFace,
  kCuteNose,
  kSkinBrightening,
  kSkinWhitening,
  kSkinFoundation,
  kSkinSmooth,
  kCirclesRemoval,
  kEyeBagsRemoval,
  kEyeWrinklesRemoval,
  kBlush,
  kFeatureCount
};

}  // namespace platform::fdfb
