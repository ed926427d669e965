/*
 * Retouches faces by sending each NV12 frame through a D3D11 video processor whose driver
 * extension is switched on during construction. Set-up creates the processor and its textures,
 * checks the driver's limits, then configures the face mode; the outcome is kept in one flag that
 * the parameter, region and typed frame calls test first. Each frame is copied into the input
 * texture, blitted to the output texture and copied out again. Frames in host memory cross through
 * one staging texture that serves both directions, so its content is valid only within the current
 * step.
 */
#include "packages/face_beautification/qem_impl/qem_face_beautifier.h"

#include <cstring>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "platform/media/sample.h"

namespace fb {
namespace {

namespace fdfb = platform::fdfb;
using platform::Failed;
using platform::HRESULT;
using platform::kAbort;
using platform::kFail;

// These results tell a caller apart three cases: set-up failed, the surfaces or samples are
// missing or do not fit the frame, and the frame came in the untyped form. Failures while a frame
// is being processed give -1 instead.
constexpr int kNotBuilt = -10005;
constexpr int kBadSurfaces = -90;
constexpr int kOtherForm = -2;
constexpr const char* kSource = "packages/face_beautification/qem_impl/QemFaceBeautifier";
// The thirteen lowest bits are set, as many as the field table in UpdateFaceBeautifierParam has
// entries.
constexpr uint32_t kAllFeatures = 0x1FFF;

// The log format %08x takes an unsigned value, while a failing HRESULT is a negative signed
// number.
uint32_t Hex(HRESULT result) { return static_cast<uint32_t>(result); }

// The rows of an NV12 frame, luma then interleaved chroma, and the bytes of each; odd sizes round up.
int FrameRows(uint32_t height) { return static_cast<int>(height + (height + 1) / 2); }
// The chroma row holds one pair of bytes for two pixels, so it is as long as the luma row once the
// width is even. A 5 x 5 frame has 5 + 3 = 8 rows of 6 bytes each.
uint32_t RowBytes(uint32_t width) { return width + width % 2; }

}  // namespace

// Nothing is thrown when set-up fails: the result ends up in initialized_, and later calls answer
// kNotBuilt. The members listed here must be set before the body runs, because InitInstance reads
// the device, the size and the face limit.
FaceBeautifierQem::FaceBeautifierQem(const FaceBeautifierParams& params)
    : configuredFaceLimit_(params.maxFaces),
      device_(params.device),
      width_(params.width),
      height_(params.height) {
  GK_LOG(kInfo, "Beautifier Implementation is QEM");
  const ScopedTimer timer("fb::FaceBeautifierQem::initInstance");
  initialized_ = !Failed(InitInstance());
}

FaceBeautifierQem::~FaceBeautifierQem() = default;

// The order of the steps is fixed. CheckFdfbCapacity and SetupFdfbMode talk to the driver through
// the processor and context that CreateVideoProcessor makes, and SetupFdfbMode cuts the face limit
// to the one the capacity check has stored. The first failure ends the chain.
HRESULT FaceBeautifierQem::InitInstance() {
  platform::Device* device = nullptr;
  if (!device_ || device_->GetD3D11Device(device) != 0 || !device) return kFail;
  // One stream record serves every blit. Only its input surface is filled in later, by FaceBeauty;
  // a stream that is not enabled would be left out of the blit.
  stream_ = {.enable = true};
  if (const HRESULT result = CreateVideoProcessor(device); Failed(result)) return result;
  if (const HRESULT result = CheckFdfbCapacity(); Failed(result)) return result;
  return SetupFdfbMode();
}

// Addresses the processor's output side, whereas Query and Set address stream 0. The payload
// points at the by-value parameter, which lives until the call returns.
HRESULT FaceBeautifierQem::SetProcessor(uint32_t function, uint32_t value) {
  fdfb::ExtensionCall call = {.function = function, .payload = &value};
  return videoContext_->VideoProcessorSetOutputExtension(processor_.get(), fdfb::kExtensionGuid, sizeof(call),
                                                         &call);
}

// The record travels both ways: it goes out holding the caller's value, and the answer is read
// back from the same record through the payload pointer. On failure the caller's value is left as
// it was.
template <class Value>
HRESULT FaceBeautifierQem::Query(uint32_t id, Value& value) {
  fdfb::Parameter<Value> record = fdfb::MakeParameter(id, value);
  fdfb::ExtensionCall call = {.function = fdfb::kGetStreamParameter, .payload = &record};
  const HRESULT result = videoContext_->VideoProcessorGetStreamExtension(
      processor_.get(), 0, fdfb::kExtensionGuid, sizeof(call), &call);
  if (!Failed(result)) value = record.value;
  return result;
}

// The type decides the record's layout, so callers name it instead of letting it be deduced: a
// plain 0 would otherwise make an int record, and the 32-bit featureMask_ would not be widened to
// the 64 bits it is sent with.
template <class Value>
HRESULT FaceBeautifierQem::Set(uint32_t id, Value value) {
  fdfb::Parameter<Value> record = fdfb::MakeParameter(id, value);
  fdfb::ExtensionCall call = {.function = fdfb::kSetStreamParameter, .payload = &record};
  return videoContext_->VideoProcessorSetStreamExtension(processor_.get(), 0, fdfb::kExtensionGuid,
                                                         sizeof(call), &call);
}

// Builds everything a blit needs. immediateContext_ is assigned last, so it is set only when every
// step before it has succeeded, and FaceBeauty relies on that test.
HRESULT FaceBeautifierQem::CreateVideoProcessor(platform::Device* device) {
  videoDevice_ = {};
  if (const HRESULT result = platform::QueryVideoDevice(device, &videoDevice_); Failed(result)) return result;
  const platform::Ref<platform::DeviceContext> immediate = platform::GetImmediateContext(device);
  platform::Ref<platform::VideoContext> video;
  if (const HRESULT result = platform::QueryVideoContext(immediate.get(), &video); Failed(result))
    return result;
  // The extension calls below go through the context that is kept only on success.
  videoContext_ = video;

  // The descriptors take signed sizes. Input and output have the same size, so the blit retouches
  // the frame without scaling it.
  const int width = static_cast<int>(width_), height = static_cast<int>(height_);
  const platform::ContentDesc content = {.inputFrameFormat = platform::FrameFormat::kProgressive,
                                         .inputFrameRate = {30, 1},
                                         .inputWidth = width,
                                         .inputHeight = height,
                                         .outputFrameRate = {30, 1},
                                         .outputWidth = width,
                                         .outputHeight = height,
                                         .usage = platform::VideoUsage::kPlaybackNormal};
  enumerator_ = {};
  HRESULT result = videoDevice_->CreateVideoProcessorEnumerator(content, &enumerator_);
  // It captures result by reference, so it logs and returns the code of the step that has just
  // failed. It also drops the context, which was stored early only because the extension calls
  // need it.
  const auto failed = [&](const char* message) {
    GK_LOG(kError, "%s [%08x]", message, Hex(result));
    videoContext_ = {};
    return result;
  };
  if (Failed(result)) return failed("Failed to CreateVideoProcessorEnumerator!");
  uint32_t support = 0;
  result = enumerator_->CheckVideoProcessorFormat(platform::Format::kNv12, &support);
  // The call can succeed and still report that NV12 is not accepted as input. result would then be
  // a success code, so kAbort is returned instead of the value the lambda gives back.
  if (Failed(result) || !(support & platform::kFormatSupportInput)) {
    failed("Failed to CheckVideoProcessorFormat or didn't support NV12");
    return kAbort;
  }
  result = videoDevice_->CreateVideoProcessor(enumerator_.get(), 0, &processor_);
  if (Failed(result)) return failed("Failed to CreateVideoProcessor!");
  // The extension has to accept these requests before the frame-sized textures are created, so a
  // driver without the feature is turned down before that memory is spent.
  if (result = SetProcessor(fdfb::kSetVersion, fdfb::kVersion); Failed(result))
    return failed("Failed to set DEXO version to 3!");
  if (result = SetProcessor(fdfb::kSetMode, fdfb::kModeFaceDetectionBeautification); Failed(result))
    return failed("ERROR: GFX don't support FDFB!");
  if (result = SetProcessor(fdfb::kSetStatusQuery, 1); Failed(result))
    return failed("Failed to enable status query!");
  // Goes in as the NV12 format code and comes back as the driver's answer. An answer of 0 counts
  // as no support even though the call succeeded, hence kAbort again.
  uint32_t format = static_cast<uint32_t>(platform::Format::kNv12);
  result = Query(fdfb::kQueryFormat, format);
  if (Failed(result) || format == 0) {
    failed("Failed to query Tarku extension Caps!");
    return kAbort;
  }

  platform::Texture2DDesc desc = {.width = width, .height = height, .format = platform::Format::kNv12};
  if (result = platform::CreateTexture2D(device, desc, &input_); Failed(result))
    return failed("Failed to create texture2D for input!");
  // A video processor output view needs a texture that can be bound as a render target.
  desc.bindFlags = platform::kBindRenderTarget;
  if (result = platform::CreateTexture2D(device, desc, &output_); Failed(result))
    return failed("Failed to create texture2D for output!");
  // The whole descriptor is assigned anew, which also clears the render target flag: D3D11 allows
  // no bind flags on a staging texture. Both CPU access flags are needed, since input rows are
  // written through this texture and output rows are read from it.
  desc = {.width = width,
          .height = height,
          .format = platform::Format::kNv12,
          .usage = platform::Usage::kStaging,
          .cpuAccessFlags = platform::kCpuAccessRead | platform::kCpuAccessWrite};
  if (result = platform::CreateTexture2D(device, desc, &staging_); Failed(result))
    return failed("Failed to create texture2D for staging!");
  result = videoDevice_->CreateVideoProcessorInputView(input_.get(), enumerator_.get(), {}, &inputView_);
  if (Failed(result)) return failed("Failed to create view for input!");
  result = videoDevice_->CreateVideoProcessorOutputView(output_.get(), enumerator_.get(), {}, &outputView_);
  if (Failed(result)) return failed("Failed to create view for output!");
  immediateContext_ = immediate;
  return platform::kOk;
}

// A failed query or a frame that is too large ends set-up, but missing features only cause a
// warning, so an instance can run with part of them. The driver's face limit is kept for
// SetupFdfbMode.
HRESULT FaceBeautifierQem::CheckFdfbCapacity() {
  const ScopedTimer timer("fb::FaceBeautifierQem::checkFDFBCapacity");
  uint64_t features = 0;
  if (const HRESULT result = Query(fdfb::kQueryFeatures, features); Failed(result)) {
    GK_LOG(kError, "Failed to query Tarku extension Caps! [%08x]", Hex(result));
    return result;
  }
  if ((features & kAllFeatures) != kAllFeatures)
    GK_LOG(kWarning, "Not all face beautifier features supported!");
  std::array<uint32_t, 4> size{};
  if (const HRESULT result = Query(fdfb::kQueryMaxInputSize, size); Failed(result)) {
    GK_LOG(kError, "Failed to query maximum input image size supported! [%08x]", Hex(result));
    return result;
  }
  // Elements 2 and 3 bound the width and the height. A frame exactly as large as the limit is
  // accepted.
  if (static_cast<int32_t>(width_) > static_cast<int32_t>(size[2]) ||
      static_cast<int32_t>(height_) > static_cast<int32_t>(size[3])) {
    GK_LOG(kError, "exceed the max image sizes");
    return kAbort;
  }
  uint32_t faces = 0;
  if (const HRESULT result = Query(fdfb::kQueryMaxFaces, faces); Failed(result)) {
    GK_LOG(kError, "Failed to query maximum face number supported! [%08x]", Hex(result));
    return result;
  }
  driverFaceLimit_ = faces;
  return platform::kOk;
}

// The configuration value of kFdpMode comes first and the execution value last, with the face
// counts sent in between. When a step fails, the execution mode is not reached and the instance
// counts as not built.
HRESULT FaceBeautifierQem::SetupFdfbMode() {
  HRESULT result = Set<uint32_t>(fdfb::kFdpMode, fdfb::kFdpModeConfig);
  if (Failed(result)) {
    GK_LOG(kError, "Failed to Set DEXO_FDP_MODE to DEXO_FDP_MODE_CONFIG! [%08x]", Hex(result));
    return result;
  }
  if (result = Set<uint32_t>(fdfb::kFdfbMode, 0); Failed(result)) {
    GK_LOG(kError, "Failed to Set DEXO_FDFB_MODE to FDFB! [%08x]", Hex(result));
    return result;
  }
  // The smaller of the two limits goes to both face counts. With 10 configured and a driver that
  // handles 4, 4 is sent; with 2 configured, 2 is sent.
  uint32_t limit = configuredFaceLimit_;
  if (limit > driverFaceLimit_) {
    GK_LOG(kInfo, "The number of face beauty is more than the max face support");
    limit = driverFaceLimit_;
  }
  if (result = Set<uint32_t>(fdfb::kFdpInitMaxFaceCount, limit); Failed(result)) {
    GK_LOG(kError, "Failed to Set DEXO_FDP_INIT_MAX_FACE_COUNT! [%08x]", Hex(result));
    return result;
  }
  if (result = Set<uint32_t>(fdfb::kFbpMaxFaceCount, limit); Failed(result)) {
    GK_LOG(kError, "Failed to Set DEXO_FBP_MAX_FACE_COUNT! [%08x]", Hex(result));
    return result;
  }
  if (result = Set<uint32_t>(fdfb::kFdpMode, fdfb::kFdpModeExec); Failed(result)) {
    GK_LOG(kError, "Failed to Set DEXO_FDP_MODE to DEXO_FDP_MODE_EXEC! [%08x]", Hex(result));
    return result;
  }
  return platform::kOk;
}

// Each update decides every feature bit anew, so no feature stays on from an earlier update. The
// result is kNotBuilt without a working set-up, -1 when the driver refuses any part, and 0
// otherwise.
int FaceBeautifierQem::UpdateFaceBeautifierParam(const FaceBeautifierParam& param) {
  const ScopedTimer timer("fb::FaceBeautifierQem::UpdateFaceBeautifierParam");
  if (!initialized_) {
    GK_LOG(kWarning, "FB instance not initialized!");
    return kNotBuilt;
  }
  // Feature k takes its strength from the record field of the same name; the foundation colour feeds none.
  static constexpr std::array<Strength, fdfb::kFeatureCount> kFields = {
      kRedLip,        kBigEye,         kSlimFace,   kHappyFace,      kCuteNose,       kSkinBrightening,
      kSkinWhitening, kSkinFoundation, kSkinSmooth, kCirclesRemoval, kEyeBagsRemoval, kEyeWrinklesRemoval,
      kBlush};
  std::array<std::pair<uint32_t, int32_t>, fdfb::kFeatureCount> pairs;
  {
    const ScopedTimer mapping("fb::FaceBeautifierQem::mapFeatureParams");
    for (int k = 0; k < fdfb::kFeatureCount; ++k) {
      // Positions differ from feature 8 on, because the table skips the foundation colour. Feature
      // 8 reads kSkinSmooth, which is field 9, and owns bit 1 << 8 = 256; a strength of 80 sets
      // that bit and a strength of 0 clears it.
      const int32_t strength = param.strengths[kFields[k]];
      const uint32_t bit = 1u << k;
      featureMask_ = strength >= 1 ? featureMask_ | bit : featureMask_ & ~bit;
      pairs[k] = {bit, strength};
    }
  }
  if (Failed(ActivateFeatures(pairs))) {
    GK_LOG(kError, "Set FB parameter failed.");
    return -1;
  }
  return 0;
}

// The mask goes out before the strengths, and without it nothing else is sent.
HRESULT FaceBeautifierQem::ActivateFeatures(
    const std::array<std::pair<uint32_t, int32_t>, fdfb::kFeatureCount>& pairs) {
  const ScopedTimer timer("fb::FaceBeautifierQem::activateFeatures");
  HRESULT result = Set<uint64_t>(fdfb::kFeatureMask, featureMask_);
  if (Failed(result)) {
    GK_LOG(kError, "Failed to active FB features!");
    return result;
  }
  // Every strength is tried; one that fails fails the whole update, whatever follows it.
  for (int k = 0; k < fdfb::kFeatureCount; ++k) {
    const auto [bit, strength] = pairs[k];
    GK_LOG(kDebug, "FB para = %u, FB strength = %u", bit, static_cast<uint32_t>(strength));
    // Nothing needs to be sent for a strength of 0, as the mask above already has that feature's
    // bit cleared.
    if (strength == 0) continue;
    if (const HRESULT set = Set<int32_t>(fdfb::StrengthId(k), strength); Failed(set)) {
      GK_LOG(kError, "Failed to enable and set param for %d!", k);
      result = set;
    }
  }
  return result;
}

// Gives 1 once the driver has taken the region, 0 when the rectangle does not fit the frame or a
// call fails, and kNotBuilt without set-up. Right and bottom are derived: x 1700 with width 200
// gives right 1900, which fits a frame 1920 wide, while an x of -1 is refused before anything is
// sent to the driver.
int FaceBeautifierQem::SetFaceRoi(FaceRect face) {
  if (!initialized_) return kNotBuilt;
  faceRegion_ = {.left = face.x, .top = face.y, .right = face.x + face.width, .bottom = face.y + face.height};
  if (faceRegion_.left < 0 || faceRegion_.top < 0 || faceRegion_.right >= static_cast<int32_t>(width_) ||
      faceRegion_.bottom >= static_cast<int32_t>(height_))
    return 0;
  faceRegion_.reserved[4] = 0;  // byte 20 of the record
  faceCount_ = 1;
  if (Failed(Set<uint32_t>(fdfb::kFaceCount, faceCount_))) {
    GK_LOG(kError, "Failed to set face count for fb!");
    return 0;
  }
  if (Failed(Set<fdfb::FaceRegions>(fdfb::kFaceRegions, {.region = faceRegion_}))) {
    GK_LOG(kError, "Failed to set face roi list");
    return 0;
  }
  return static_cast<int>(faceCount_);
}

// Expects the frame to be in input_ already and leaves the retouched one in output_. The view is
// put into the stream record before each blit.
HRESULT FaceBeautifierQem::FaceBeauty() {
  const ScopedTimer timer("fb::FaceBeautifierQem::faceBeauty");
  stream_.inputSurface = inputView_.get();
  if (!immediateContext_ || !processor_) return kFail;
  return videoContext_->VideoProcessorBlt(processor_.get(), outputView_.get(), 0, 1, &stream_);
}

// Both surfaces are checked before the first copy, so an unusable output is refused before any
// work is done. Input and output are treated separately: one may lie over a texture while the
// other lies over host memory.
int FaceBeautifierQem::LoadFrameAndRun(std::vector<gk::Surface> surfaces) {
  const ScopedTimer timer("fb::FaceBeautifierQem::LoadFrameAndRun");
  if (!initialized_) return kNotBuilt;
  const auto two_d = [](const gk::Surface& s) {
    return (s.kind == gk::SurfaceKind::Surface2D || s.kind == gk::SurfaceKind::Surface2DUP) && s.object;
  };
  if (surfaces.size() < 2 || !two_d(surfaces[0]) || !two_d(surfaces[1])) {
    gk::CheckStatus(kBadSurfaces, kSource, __LINE__, "fb::FaceBeautifierQem::LoadFrameAndRun");
    GK_LOG(kError, "I/O surfaces are null!");
    return kBadSurfaces;
  }
  // A surface over a texture is copied whole; one over host memory row by row through the staging texture.
  const platform::TextureDesc frame = {.width = static_cast<int>(width_),
                                       .height = static_cast<int>(height_),
                                       .format = platform::Format::kNv12};
  // Once frame_of has accepted a surface, exactly one of texture and host is set, so the branches
  // below need to test only texture.
  struct Frame {
    platform::Texture* texture = nullptr;
    uint8_t* host = nullptr;
    int pitch = 0;
  };
  const auto frame_of = [&](const gk::Surface& s, Frame& f) {
    if (s.kind == gk::SurfaceKind::Surface2D) {
      // CopyResource returns no status, and it needs both textures to have the same size and
      // compatible formats. A mismatch therefore has to be caught here.
      if (s.AsSurface2D()->GetD3D11Texture2D(f.texture) != 0 || !f.texture ||
          !(f.texture->GetDesc() == frame))
        return false;
      return true;
    }
    f.host = static_cast<uint8_t*>(s.host);
    f.pitch = s.pitch;
    // The pitch may be larger than the row. A 1920 x 1080 frame with a pitch of 2048 needs 2048 *
    // 1620 = 3317760 bytes; the product is taken in 64 bits so that it cannot wrap.
    return f.host && s.width == frame.width && s.height == frame.height && s.format == frame.format &&
           s.pitch >= static_cast<int>(RowBytes(width_)) && uint64_t(s.pitch) * FrameRows(height_) <= s.size;
  };
  Frame in, out;
  if (!frame_of(surfaces[0], in) || !frame_of(surfaces[1], out)) {
    gk::CheckStatus(kBadSurfaces, kSource, __LINE__, "fb::FaceBeautifierQem::LoadFrameAndRun");
    GK_LOG(kError, "I/O surfaces are not NV12 frames of %ux%u!", width_, height_);
    return kBadSurfaces;
  }
  // The two pitches can differ, so one large copy would shift the rows. Padding at the end of a
  // destination row is left as it is.
  const auto copy_rows = [&](uint8_t* to, int toPitch, const uint8_t* from, int fromPitch) {
    for (int row = 0; row < FrameRows(height_); ++row)
      std::memcpy(to + size_t(row) * toPitch, from + size_t(row) * fromPitch, RowBytes(width_));
  };
  if (in.texture) {
    immediateContext_->CopyResource(input_.get(), in.texture);
  } else {
    platform::MappedSubresource mapped;
    if (Failed(immediateContext_->Map(staging_.get(), 0, platform::MapType::kWrite,
                                      platform::kMapFlagDoNotWait, &mapped)))
      return -1;
    copy_rows(mapped.data, mapped.rowPitch, in.host, in.pitch);
    // The texture must be unmapped before the device copies from it.
    immediateContext_->Unmap(staging_.get(), 0);
    immediateContext_->CopyResource(input_.get(), staging_.get());
  }
  if (Failed(FaceBeauty())) {
    GK_LOG(kError, "ERROR: faceBeauty function failed");
    return -1;
  }
  if (out.texture) {
    immediateContext_->CopyResource(out.texture, output_.get());
  } else {
    // From here on the staging texture holds the result. It overwrites the input rows, which are
    // no longer needed because they were copied to input_ before the blit.
    immediateContext_->CopyResource(staging_.get(), output_.get());
    platform::MappedSubresource mapped;
    if (Failed(immediateContext_->Map(staging_.get(), 0, platform::MapType::kRead,
                                      platform::kMapFlagDoNotWait, &mapped)))
      return -1;
    copy_rows(out.host, out.pitch, mapped.data, mapped.rowPitch);
    immediateContext_->Unmap(staging_.get(), 0);
  }
  return 0;
}

// The conditions are evaluated from left to right, so the steps run in order and the first failure
// skips the rest.
int FaceBeautifierQem::LoadFrameAndRun(platform::Sample* input, platform::Sample* output) {
  const ScopedTimer timer("fb::FaceBeautifierQem::LoadFrameAndRun");
  if (!initialized_) return kNotBuilt;
  if (!input || !output) return kBadSurfaces;
  if (Failed(PrepareInput(input)) || Failed(FaceBeauty()) || Failed(CopyOutput(output))) return -1;
  return 0;
}

int FaceBeautifierQem::LoadFrameAndRun(void* /*input*/, void* /*output*/) { return kOtherForm; }

// When copying out, the caller must already have copied output_ into staging_; when copying in,
// the caller passes staging_ on to input_ afterwards.
HRESULT FaceBeautifierQem::CopyRows(platform::Sample* sample, bool toStaging) {
  const platform::Sample::Lock2D frame = sample->Lock();
  // The last row needs only its own bytes and not a full pitch. For 1920 x 1080 with a pitch of
  // 2048 that is 2048 * 1619 + 1920 = 3317632 bytes.
  const int rows = FrameRows(height_);
  // The lock tells the bytes from the first row on, so rows that run upwards cannot be checked, and are
  // refused; so is a buffer too short for the frame.
  if (!frame.scanline0 || frame.pitch < static_cast<int>(RowBytes(width_)) ||
      uint64_t(frame.pitch) * (rows - 1) + RowBytes(width_) > frame.length) {
    GK_LOG(kError, "The sample's buffer does not hold a %ux%u frame (pitch %d, %u bytes)", width_, height_,
           frame.pitch, frame.length);
    return platform::kInvalidArgument;
  }
  platform::MappedSubresource mapped;
  const HRESULT result = immediateContext_->Map(
      staging_.get(), 0, toStaging ? platform::MapType::kWrite : platform::MapType::kRead,
      platform::kMapFlagDoNotWait, &mapped);
  if (Failed(result)) {
    GK_LOG(kError, toStaging ? "ERROR: Status query is TARKU_STATUS_ERROR" : "ERROR: map staging for output");
    return result;
  }
  for (int row = 0; row < rows; ++row) {
    uint8_t* texture = mapped.data + size_t(row) * mapped.rowPitch;
    uint8_t* buffer = frame.scanline0 + size_t(row) * frame.pitch;
    if (toStaging)
      std::memcpy(texture, buffer, RowBytes(width_));
    else
      std::memcpy(buffer, texture, RowBytes(width_));
  }
  immediateContext_->Unmap(staging_.get(), 0);
  return result;
}

// A sample that has a texture bypasses the staging texture, provided its description equals that
// of input_.
HRESULT FaceBeautifierQem::PrepareInput(platform::Sample* sample) {
  const ScopedTimer timer("fb::FaceBeautifierQem::prepareInput");
  if (platform::Texture* texture = sample->GetTexture()) {
    if (!(texture->GetDesc() == input_->GetDesc())) return platform::kInvalidArgument;
    immediateContext_->CopyResource(input_.get(), texture);
    return platform::kOk;
  }
  const HRESULT result = CopyRows(sample, true);
  // After a failed copy the staging texture does not hold this frame, so input_ is left alone; the
  // caller stops before the blit.
  if (!Failed(result)) immediateContext_->CopyResource(input_.get(), staging_.get());
  return result;
}

HRESULT FaceBeautifierQem::CopyOutput(platform::Sample* sample) {
  if (platform::Texture* texture = sample->GetTexture()) {
    if (!(texture->GetDesc() == output_->GetDesc())) return platform::kInvalidArgument;
    immediateContext_->CopyResource(texture, output_.get());
    return platform::kOk;
  }
  // The reverse order of PrepareInput: the device copy has to come first, since CopyRows reads
  // whatever the staging texture holds.
  immediateContext_->CopyResource(staging_.get(), output_.get());
  return CopyRows(sample, false);
}

}  // namespace fb
