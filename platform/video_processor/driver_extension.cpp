/*
 * Checks the extension calls, stores the settings they carry and uses them to retouch faces in a
 * frame. Processor-level calls come first: the version, then the mode, without which stream calls
 * are refused. Stream calls then pass through one check of identifier, function and value size
 * before the record is read or written. Settings begin in a configuring phase, where a face limit
 * must be set before execution can be switched on. Apply leaves the frame alone until then.
 */
#include "platform/video_processor/driver_extension.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace platform {
namespace {

// The value follows its header.
template <class T>
T Read(const fdfb::ParameterHeader& record) {
  // Copied bytewise, so the record needs no alignment for T. The size is not checked here: Record
  // has already matched it to the parameter.
  T value;
  std::memcpy(static_cast<void*>(&value), reinterpret_cast<const uint8_t*>(&record) + sizeof(record),
              sizeof(T));
  return value;
}

// T fixes how many bytes are written, so callers name it explicitly to match ValueSize.
template <class T>
void Write(fdfb::ParameterHeader& record, T value) {
  std::memcpy(reinterpret_cast<uint8_t*>(&record) + sizeof(record), static_cast<const void*>(&value),
              sizeof(T));
}

// The value size of each parameter.
uint32_t ValueSize(uint32_t function, uint32_t id) {
  // The function must be known first because ids overlap: 3 is the query for the most faces here
  // and a face count setting below.
  if (function == fdfb::kGetStreamParameter) {
    switch (id) {
      case fdfb::kQueryFormat:
      case fdfb::kQueryMaxFaces:
        return 4;
      case fdfb::kQueryFeatures:
        return 8;
      case fdfb::kQueryMaxInputSize:
        return 16;
      default:
        // Zero marks an unknown id, which Record turns into a refusal.
        return 0;
    }
  }
  switch (id) {
    case fdfb::kFdpMode:
    case fdfb::kFdfbMode:
    case fdfb::kFdpInitMaxFaceCount:
    case fdfb::kFbpMaxFaceCount:
    case fdfb::kFaceCount:
      return 4;
    case fdfb::kFaceRegions:
      return sizeof(fdfb::FaceRegions);
    case fdfb::kFeatureMask:
      return 8;
    default:
      // Strength ids run from 0x1020 to 0x10E0 in steps of 0x10, one for each of the 13 features.
      // Set derives an array index from the id and relies on this test to keep it in range.
      if (id >= fdfb::kFirstStrength && id <= fdfb::StrengthId(fdfb::kFeatureCount - 1) && id % 0x10 == 0)
        return 4;
      return 0;
  }
}

// Shared by all instances, hence atomic. Zero stands for no failure, so kFdpMode, whose id is 0,
// cannot be made to fail.
std::atomic<uint32_t> g_failing{0};

}  // namespace

void DriverExtension::FailParameter(uint32_t id) { g_failing = id; }

DriverExtension::DriverExtension() = default;
DriverExtension::~DriverExtension() = default;

HRESULT DriverExtension::SetOutput(const Guid& extension, uint32_t size, void* data) {
  if (!(extension == fdfb::kExtensionGuid) || size != sizeof(fdfb::ExtensionCall) || !data)
    return kInvalidArgument;
  fdfb::ExtensionCall call;
  std::memcpy(&call, data, sizeof(call));
  if (!call.payload) return kInvalidArgument;
  // Read before the function is known, since the payload of each processor-level function is one
  // u32.
  uint32_t value;
  std::memcpy(&value, call.payload, sizeof(value));
  switch (call.function) {
    case fdfb::kSetVersion:
      if (value != fdfb::kVersion) return kInvalidArgument;
      version_ = value;
      return kOk;
    case fdfb::kSetMode:
      // The version must have been accepted first, so a set mode implies an agreed version.
      if (version_ != fdfb::kVersion || value != fdfb::kModeFaceDetectionBeautification)
        return kInvalidArgument;
      mode_ = value;
      return kOk;
    case fdfb::kSetStatusQuery:
      if (version_ != fdfb::kVersion) return kInvalidArgument;
      statusQuery_ = value != 0;
      return kOk;
    default:
      return kNotImplemented;
  }
}

fdfb::ParameterHeader* DriverExtension::Record(const Guid& extension, uint32_t size, void* data,
                                               uint32_t function) {
  if (!(extension == fdfb::kExtensionGuid) || size != sizeof(fdfb::ExtensionCall) || !data) return nullptr;
  fdfb::ExtensionCall call;
  std::memcpy(&call, data, sizeof(call));
  if (call.function != function || !call.payload) return nullptr;
  auto* record = static_cast<fdfb::ParameterHeader*>(call.payload);
  // An exact match is required: Read and Write later touch that many bytes after the header, in
  // the caller's own memory.
  const uint32_t expected = ValueSize(function, record->id);
  return expected != 0 && record->size == expected ? record : nullptr;
}

HRESULT DriverExtension::GetStream(const Guid& extension, uint32_t size, void* data) {
  fdfb::ParameterHeader* record = Record(extension, size, data, fdfb::kGetStreamParameter);
  if (!record) return kInvalidArgument;
  // The answer is written into the caller's record, over the value it came with.
  return Query(*record);
}

HRESULT DriverExtension::SetStream(const Guid& extension, uint32_t size, void* data) {
  fdfb::ParameterHeader* record = Record(extension, size, data, fdfb::kSetStreamParameter);
  if (!record) return kInvalidArgument;
  return Set(*record);
}

HRESULT DriverExtension::Query(fdfb::ParameterHeader& record) {
  if (mode_ != fdfb::kModeFaceDetectionBeautification) return kNotImplemented;
  switch (record.id) {
    case fdfb::kQueryFormat:
      // The value serves both ways: the format asked about is read before the answer replaces it.
      Write<uint32_t>(record, Read<uint32_t>(record) == static_cast<uint32_t>(Format::kNv12) ? 1 : 0);
      return kOk;
    case fdfb::kQueryFeatures:
      // Bits 8 to 11, which is 0xF00. Mask bits of other features can still be set.
      Write<uint64_t>(record, kRetouchFeatures);
      return kOk;
    case fdfb::kQueryMaxInputSize:
      Write<std::array<uint32_t, 4>>(record, {0, 0, kMaxWidth, kMaxHeight});
      return kOk;
    case fdfb::kQueryMaxFaces:
      Write<uint32_t>(record, kMaxFaces);
      return kOk;
    default:
      return kInvalidArgument;
  }
}

HRESULT DriverExtension::Set(const fdfb::ParameterHeader& record) {
  if (mode_ != fdfb::kModeFaceDetectionBeautification) return kNotImplemented;
  const uint32_t id = record.id;
  if (id != 0 && id == g_failing) return kFail;
  // Taken before the switch, so it describes the phase in which the call arrived.
  const bool configuring = fdpMode_ == fdfb::kFdpModeConfig;
  switch (id) {
    case fdfb::kFdpMode: {
      const auto mode = Read<uint32_t>(record);
      if (mode != fdfb::kFdpModeConfig && mode != fdfb::kFdpModeExec) return kInvalidArgument;
      // Execution needs a face limit above zero. Returning to configuration is possible at any
      // time and keeps the other settings.
      if (mode == fdfb::kFdpModeExec && faceLimit_ == 0) return kInvalidArgument;
      fdpMode_ = mode;
      return kOk;
    }
    case fdfb::kFdfbMode:
      // Zero is the one accepted value, so there is nothing to store.
      return configuring && Read<uint32_t>(record) == 0 ? kOk : kInvalidArgument;
    case fdfb::kFdpInitMaxFaceCount:
    case fdfb::kFbpMaxFaceCount: {
      const auto limit = Read<uint32_t>(record);
      // Both ids set the same limit and the later call wins. Zero is accepted here but then bars
      // the switch to execution.
      if (!configuring || limit > kMaxFaces) return kInvalidArgument;
      faceLimit_ = limit;
      return kOk;
    }
    // From here on the phase is not checked: counts, regions, the mask and strengths may change
    // between frames while executing.
    case fdfb::kFaceCount: {
      const auto count = Read<uint32_t>(record);
      if (count > kMaxFaces) return kInvalidArgument;
      regionCount_ = count;
      return kOk;
    }
    case fdfb::kFaceRegions:
      // Hints only: the faces come from the driver's own detection.
      region_ = Read<fdfb::FaceRegions>(record).region;
      return kOk;
    case fdfb::kFeatureMask:
      featureMask_ = Read<uint64_t>(record);
      return kOk;
    default:
      // Only strength ids arrive here, because Record refused unknown ones: 0x10A0 gives (0x10A0 -
      // 0x1020) / 0x10 = 8, skin smoothing. An id newly added to ValueSize needs its own case
      // above, or it would be taken for a strength.
      strengths_[(id - fdfb::kFirstStrength) / 0x10] = Read<int32_t>(record);
      return kOk;
  }
}

RetouchStrengths DriverExtension::Strengths() const {
  const auto strength = [&](int feature) {
    // A feature whose mask bit is clear counts as zero, but its stored strength remains for when
    // the bit returns.
    if (!(featureMask_ & (uint64_t{1} << feature))) return 0.0f;
    // Set stores strengths as given and the range is applied here: 35 becomes 0.35, 150 becomes 1
    // and -5 becomes 0.
    return static_cast<float>(std::clamp(strengths_[feature], 0, 100)) / 100.0f;
  };
  return {.skinSmooth = strength(fdfb::kSkinSmooth),
          .circlesRemoval = strength(fdfb::kCirclesRemoval),
          .eyeBagsRemoval = strength(fdfb::kEyeBagsRemoval),
          .eyeWrinklesRemoval = strength(fdfb::kEyeWrinklesRemoval)};
}

void DriverExtension::Apply(uint8_t* frame, int pitch, int width, int height) {
  if (mode_ != fdfb::kModeFaceDetectionBeautification || fdpMode_ != fdfb::kFdpModeExec) return;
  const RetouchStrengths strengths = Strengths();
  // Leaves before the search for faces, so frames with nothing to change cost no detection, and
  // the finder does not see them.
  if (!strengths.Any()) return;
  // The finder is created by the first frame that needs it. If that fails, the frame stays as it
  // is and the next one tries again.
  if (!finder_) {
    finder_ = FaceFinder::Create();
    if (!finder_) return;
  }
  // An NV12 frame begins with its luma plane, so the same pointer serves as the finder's input.
  // All faces are found before the first is retouched, so detection sees unaltered pixels. The
  // span refers to the finder's own storage and holds until the next Find.
  const std::span<const FaceShape> faces = finder_->Find(frame, pitch, width, height, faceLimit_);
  for (const FaceShape& face : faces) retoucher_.Apply(frame, pitch, width, height, face, strengths);
}

}  // namespace platform
