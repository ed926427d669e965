// The plugin's life: its device, initialisation, kernel programs, shut-down, and the wrapping of samples.
#include "packages/zolt/zolt_implement.h"

#include <charconv>
#include <chrono>
#include <cstring>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/runtime_binding.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "packages/face_detection/core_kvo/kvo_fld_impl.h"
#include "packages/zolt/config/config_store.h"
#include "packages/zolt/programs.h"
#include "packages/zolt/zolt_mocker.h"
#include "platform/media/sample.h"

namespace {

// One plugin at a time in a process.
std::atomic<uint32_t> g_instanceActive{0};

constexpr const char* kVersion = "1.0.0.1";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The face tracker's height, rounded up to a multiple of 2^k.
int32_t AlignedHeight(uint32_t height, unsigned bit) {
  // A bit of 0 counts as 1, so the height becomes at least even. With height 1080 and bit 4, 1079
  // + 16 = 1095, shifted down gives 68, and shifted back up 1088.
  const int k = static_cast<int>(std::clamp(bit, 1u, 12u));  // 2^12 already exceeds every frame height
  return static_cast<int32_t>(((int64_t{height} - 1 + (int64_t{1} << k)) >> k) << k);
}

}  // namespace

// For "clip_1920x1080.nv12" this gives 1920 and 1080. In "a12_640x480" the 12 is passed over, as
// no x follows it, and the result is 640 and 480.
void ParseFrameSize(const std::string& name, uint32_t* width, uint32_t* height) {
  uint32_t found[2] = {~0u, ~0u};
  for (size_t start = 0; start < name.size(); ++start) {
    // Starts only at the head of a run of digits, so a rejected "1920" is not tried again as
    // "920".
    if (!IsDigit(name[start]) || (start > 0 && IsDigit(name[start - 1]))) continue;
    size_t x = start;
    while (x < name.size() && IsDigit(name[x])) ++x;
    // The length test comes first and keeps name[x] and name[x + 1] inside the string.
    if (x + 1 >= name.size() || name[x] != 'x' || !IsDigit(name[x + 1])) continue;
    size_t end = x + 1;
    while (end < name.size() && IsDigit(name[end])) ++end;
    int32_t w = 0, h = 0;
    // A number above 2147483647 does not fit and leaves both results at all bits set. The search
    // ends there all the same; a later size in the name is not tried.
    const bool fits = std::from_chars(&name[start], &name[x], w).ec == std::errc() &&
                      std::from_chars(&name[x + 1], name.data() + end, h).ec == std::errc();
    if (fits) found[0] = static_cast<uint32_t>(w), found[1] = static_cast<uint32_t>(h);
    break;
  }
  if (width) *width = found[0];
  if (height) *height = found[1];
}

std::unique_ptr<ZoltPlugin> ZoltPlugin::Create(int width, int height, void* graphicsDevice, unsigned bit) {
  auto* graphics = platform::Object::FromHandle<platform::Device>(graphicsDevice);
  ConfigStore& store = ConfigStore::Instance();
  // A store emptied by the previous context's shut-down would not know the setting.
  if (store.Keys("Settings").empty()) store.Load();
  if (store.GetAs<int>("DebugMockData") != 0) return std::make_unique<ZoltMocker>(width, height, graphics, 1);
  return std::make_unique<ZoltImplement>(width, height, graphics, bit);
}

// Sets fields only and makes no device. The background size can be copied from width and height
// because those members are declared, and so initialised, earlier.
ZoltImplement::ZoltImplement(NoDevice, int frameWidth, int frameHeight, unsigned alignment)
    : width(static_cast<uint32_t>(frameWidth)),
      height(static_cast<uint32_t>(frameHeight)),
      backgroundWidth(width),
      backgroundHeight(height),
      bit(alignment),
      lastDumpTime(Now()) {}

ZoltImplement::ZoltImplement(int frameWidth, int frameHeight, platform::Device* graphicsDevice,
                             unsigned alignment)
    : ZoltImplement(NoDevice{}, frameWidth, frameHeight, alignment) {
  // The delegated constructor has finished by now, so the object counts as constructed and its
  // destructor runs even if this body throws.
  uint32_t version = 0;
  GkDevice* created = nullptr;
  const int status = gk::CreateGkDeviceEx(created, version, graphicsDevice, 0);
  // A zero status with a null device is a failure too. The constructor then returns with device
  // null, which Shutdown and the destructor both test for.
  if (status != 0 || !created) {
    ReportDeviceFailure(status);
    return;
  }
  device = created;
  if (Init(frameWidth, frameHeight, device, alignment) != 0) {
    // Cleared after the destruction so that the destructor does not destroy the device a second
    // time.
    gk::DestroyGkDevice(device);
    device = nullptr;
    return;
  }
  GK_LOG(kInfo, "Create GK Device v%u", version);  // once Init has set the level that "Verbose" asks for
}

void ZoltImplement::ReportDeviceFailure(int status) {
  if (status != 0) {
    GK_LOG(kError, "Failed to create GK Device %d", status);
  } else {
    GK_LOG(kError, "UB, something in GFX wrong");
  }
}

ZoltImplement::~ZoltImplement() {
  // A plugin deleted without Shutdown: no worker may outlive it, and no effect the device.
  for (Worker& worker : threads) {
    if (worker.thread.joinable()) worker.thread.join();
  }
  threads.clear();
  // Shutdown leaves the beautifier and the device in place, so both end here, the effect first.
  effects_ = {};
  if (device) gk::DestroyGkDevice(device);
}

// Nanoseconds of a clock that does not jump when the system time is set; only differences between
// two readings mean anything.
int64_t ZoltImplement::Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int ZoltImplement::Init(int frameWidth, int frameHeight, GkDevice* runtimeDevice, unsigned alignment) {
  // The exchange sets the flag and reads its old value in one step, so two threads cannot both
  // pass. The flag is left set on this return because it belongs to the other plugin; the failures
  // further down clear it.
  if (g_instanceActive.exchange(1) == 1) {
    GK_LOG(kError, "Current ZOLT only support 1 inst, creat failed!");
    return -2;
  }
  ConfigStore& store = ConfigStore::Instance();
  store.Load();
  // Kept in a named variable because level points into it. The pointer form of any_cast gives null
  // for a missing or non-int setting, which then counts as level 0.
  const std::any verbose = store.Get("Verbose");
  const int* level = std::any_cast<int>(&verbose);
  gk::Logger::SetLevel(level ? static_cast<uint32_t>(*level) : 0);
  logLevel_ = level ? *level : 0;
  face::ReportFaceLibraryFailuresToLogger();  // also those of the video processor's faces

  // Set before loadProgram, which loads through the member.
  device = runtimeDevice;
  if (loadProgram() != 0) {
    g_instanceActive = 0;
    GK_LOG(kError, "Failed to loadProgram");
    return -1;
  }
  GK_LOG(kInfo, "ZOLT(version: %s) Initialized: %dx%d, gkDevice %p, bit %d", kVersion, frameWidth,
         frameHeight, static_cast<void*>(runtimeDevice), static_cast<int>(alignment));

  face::FaceDetectorParams params{
      .width = frameWidth,
      .height = AlignedHeight(static_cast<uint32_t>(frameHeight), alignment),
      .device = runtimeDevice,
      .mode = face::kModeFrontal,
      .fldEnabled = true,
      .maxFaces = face::kMaxFaces,
  };
  // Only the first element is used; an empty list leaves the detector's default.
  if (const auto min_face = store.GetAs<std::vector<float>>("FdMinFace"); !min_face.empty())
    params.minFace = min_face[0];
  const auto rip = static_cast<uint16_t>(store.GetAs<int>("RIPRange"));
  params.ripRange = rip;
  if (rip != 90 && rip != 180) {
    GK_LOG(kWarning, "ZOLT face detection RIP setting:%d, force to 90", static_cast<int>(rip));
    params.ripRange = 90;
  }
  const std::any back_end = store.Get("FldImpl");
  const auto* impl = std::any_cast<face::impl>(&back_end);
  params.impl = impl ? *impl : face::impl::kV2;

  std::shared_ptr<ZoltFaceDetector> detector;
  // An exception from the constructor ends as a null detector, so the clean-up below serves that
  // failure.
  try {
    detector = std::make_shared<ZoltFaceDetector>(params);
  } catch (const std::exception& failure) {
    GK_LOG(kError, "%s", failure.what());
  }
  if (!detector) {
    GK_LOG(kError, "ZoltFaceDetector is nullptr");
    g_instanceActive = 0;
    // The programs go while the device still exists; the constructor destroys the device once Init
    // has returned an error.
    for (GkProgram** program : {&nnProgram, &cvProgram, &eccSpProgram}) {
      if (*program) device->DestroyProgram(*program);
    }
    return -1;
  }
  detector->SetPowerSave(store.GetAs<int>("PowerSave") != 0);
  // From here on, surfaces are made on the device that the tracker reports, if it reports one.
  if (GkDevice* tracker_device = detector->GetDevice()) device = tracker_device;
  {
    const std::lock_guard state(stateMutex_);
    effects_.faceDetector = detector;
  }
  {
    const std::lock_guard results(resultsMutex_);
    results_ = {};
  }
  // Set after the last failing return, so it marks the plugin that holds the single-instance flag
  // and may clear it in Shutdown.
  initialised_ = true;

  workSurface = gk::CreateSurface2D(device, frameWidth, frameHeight, gk::Format::kNv12);
  // Seconds to nanoseconds, widened before the multiplication: 5 gives 5,000,000,000, which does
  // not fit in 32 bits.
  dumpInterval = int64_t{store.GetAs<int>("DumpTime")} * 1'000'000'000;
  lastDumpTime = Now();
  pendingMask = 0;
  UpdateFaceDetectorUsage(*detector);
  Set("", 0);
  store.Print();
  return 0;
}

int ZoltImplement::loadProgram() {
  constexpr const char* kName = "ZoltImplement::loadProgram";
  const ScopedTimer timer(kName);
  GkProgram** members[zolt::kProgramCount] = {&nnProgram, &cvProgram, &eccSpProgram};
  // All are null before the first load, so that the clean-up loops destroy just the programs that
  // were loaded.
  for (GkProgram** member : members) *member = nullptr;
  for (int i = 0; i < zolt::kProgramCount; ++i) {
    const zolt::ProgramSource& source = zolt::Programs()[i];
    const gkrt::ProgramCode code = source.kernels->code();
    const int precompiled = device->LoadProgram(&code, sizeof code, *members[i], "-precompiled");
    if (precompiled == 0) continue;
    GK_LOG(kWarning, "The precompiled program did not load (status %d); loading it as code", precompiled);
    // The second attempt passes the same code without the precompiled option; the outcome of this
    // one decides.
    const int status = device->LoadProgram(&code, sizeof code, *members[i], nullptr);
    if (status == 0) continue;
    gk::CheckStatus(status, __FILE__, __LINE__, kName);
    // A negative status ends the loading and makes Init fail, while a positive one is logged as a
    // warning and the next program is tried.
    if (status < 0) {
      GK_LOG(kError, "%s", source.failure);
      return status;
    }
    GK_LOG(kWarning, "%s", source.failure);
  }
  return 0;
}

void ZoltImplement::Shutdown() {
  {
    // The workers are moved out under the mutex but joined after it is released: a worker waiting
    // for this mutex could otherwise never finish, and the join would never return.
    std::unique_lock state(stateMutex_);
    std::deque<Worker> workers = std::move(threads);
    threads.clear();
    state.unlock();
    for (Worker& worker : workers) worker.thread.join();
  }
  // The case after a failed construction, where there is nothing on a device to release.
  if (!device) {
    GK_LOG(kError, "GK device is null! Unexpected behaviour!");
    return;
  }
  // Comes after the joins, so no creation thread can still be using these surfaces.
  for (gk::Surface* surface : {&workSurface, &workOutSurface, &backgroundSurface})
    gk::DestroySurface(device, *surface);
  Effects released;
  {
    const std::lock_guard state(stateMutex_);
    // The beautifier moves into released and the swap brings it back into effects_ alone, while
    // all the other effects land in released and are dropped outside the mutex.
    released.faceBeautifier = std::move(effects_.faceBeautifier);  // kept until the plugin goes
    std::swap(released, effects_);
  }
  released.ecc.reset();
  released.bgConcealment.reset();
  released.faceCrop.reset();
  released.privacyMode.reset();
  released.faceDetector.reset();
  released.banner.reset();
  // The programs are shared by the effects, so they are destroyed after the effects have been let
  // go.
  for (GkProgram** program : {&nnProgram, &cvProgram, &eccSpProgram}) {
    if (*program) device->DestroyProgram(*program);
  }
  ConfigStore& store = ConfigStore::Instance();
  // The emptied store makes the next ZoltPlugin::Create load the settings again; with mock data
  // on, they stay.
  if (store.GetAs<int>("DebugMockData") == 0) store.Clear();
  // A plugin that never completed Init must not free the flag, which may belong to another one.
  if (initialised_) g_instanceActive = 0;
  initialised_ = false;
  GK_LOG(kInfo, "ZOLT shutdown!");
  ScopedTimer::Report(nullptr, true);
  gk::Logger::Flush();
}

int ZoltImplement::WrapSample(platform::Sample* sample, gk::Surface* out, gk::Surface& work) {
  if (!sample) return -1;
  if (platform::Texture* texture = sample->GetTexture()) {
    GK_LOG(kDebug, "Create video memory reference");
    platform::Device* ours = nullptr;
    if (device->GetD3D11Device(ours) != 0 || !ours) {
      GK_LOG(kError, "Get g4k_dx11 failed");
      return -1;
    }
    // The texture must come from the device that the runtime itself uses; otherwise the frame is
    // left unprocessed.
    if (texture->GetDevice() != ours) {
      GK_LOG(kError, "Sample_dx11 %p and g4k_dx11 %p different, so skip all ZOLT feature",
             static_cast<void*>(texture->GetDevice()), static_cast<void*>(ours));
      return -1;
    }
    const platform::TextureDesc& desc = texture->GetDesc();
    // A larger texture is accepted: 1920x1088 holds a 1920x1080 frame.
    if (desc.format != gk::Format::kNv12 || desc.width < static_cast<int>(width) ||
        desc.height < static_cast<int>(height)) {
      GK_LOG(kError, "Sample texture %dx%d of format %d does not hold a %ux%u NV12 frame", desc.width,
             desc.height, static_cast<int>(desc.format), width, height);
      return -1;
    }
    *out = gk::CreateSurface2D(device, texture);
    return *out ? 0 : -1;
  }
  GK_LOG(kDebug, "Loading system memory to GPU");
  // Failure here is no error; the frame is then copied through the work surface.
  if (WrapInPlace(sample, out)) return 0;
  if (!work)
    work = gk::CreateSurface2D(device, static_cast<int>(width), static_cast<int>(height), gk::Format::kNv12);
  // An output sample is uploaded too. UnwrapSample copies the whole surface back, so without the
  // upload an output that no step wrote would receive what an earlier frame left in the work
  // surface.
  if (!work || !CopyRows(sample, work, /*upload=*/true)) return -1;
  *out = work;
  return 0;
}

// The kernels of this runtime read host memory: a packed frame is used where it lies, without a copy.
bool ZoltImplement::WrapInPlace(platform::Sample* sample, gk::Surface* out) {
  const platform::Sample::Lock2D frame = sample->Lock();
  const auto w = static_cast<int>(width), h = static_cast<int>(height);
  const auto layout = platform::LayoutOf(w, h, gk::Format::kNv12);
  // The pitch must match exactly, since the surface is created without a pitch of its own, while a
  // longer buffer is fine.
  if (!layout || !frame.scanline0 || frame.pitch != layout->pitch || frame.length < layout->size)
    return false;
  GkSurface2DUP* surface = nullptr;
  if (device->CreateSurface2DUP(w, h, gk::Format::kNv12, frame.scanline0, surface) < 0 || !surface)
    return false;
  *out = gk::WrapSurface2DUP(device, surface, w, h, gk::Format::kNv12);
  out->host = frame.scanline0;
  return true;
}

bool ZoltImplement::CopyRows(platform::Sample* sample, const gk::Surface& work, bool upload) {
  const platform::Sample::Lock2D frame = sample->Lock();
  // NV12 has a full-height brightness plane followed by a half-height colour plane, rounded up:
  // 1080 gives 1080 + 540 = 1620 rows, and 5 gives 5 + 3 = 8.
  const int rows = work.height + (work.height + 1) / 2;
  const auto row_bytes = static_cast<size_t>(work.pitch);
  // The last row needs its own bytes but no padding after them. With a sample pitch of 2048, a
  // work pitch of 1920 and 1620 rows, that is 2048 * 1619 + 1920 = 3,317,632 bytes, computed in 64
  // bits.
  const uint64_t needed = uint64_t(frame.pitch) * (rows - 1) + row_bytes;
  if (!frame.scanline0 || frame.pitch < work.pitch || frame.length < needed) {
    GK_LOG(kError, "The sample's buffer (pitch %d, %u bytes) does not hold a %ux%u NV12 frame", frame.pitch,
           frame.length, width, height);
    return false;
  }
  // Equal pitches allow one transfer without the staging buffer.
  if (frame.pitch == work.pitch) {
    return upload ? gk::WriteSurface(work, frame.scanline0, work.size) == 0
                  : gk::ReadSurface(work, frame.scanline0, work.size) == 0;
  }
  // A member, so its memory is kept for later frames; it needs its full size before either
  // direction uses it.
  staging_.resize(work.size);
  if (upload) {
    for (int row = 0; row < rows; ++row)
      std::memcpy(&staging_[row * row_bytes], frame.scanline0 + size_t(row) * frame.pitch, row_bytes);
    return gk::WriteSurface(work, staging_.data(), staging_.size()) == 0;
  }
  // A failed read returns before the sample has been touched.
  if (gk::ReadSurface(work, staging_.data(), staging_.size()) != 0) return false;
  // Copies row_bytes per row, so the padding at the end of the sample's rows keeps its content.
  for (int row = 0; row < rows; ++row)
    std::memcpy(frame.scanline0 + size_t(row) * frame.pitch, &staging_[row * row_bytes], row_bytes);
  return true;
}

int ZoltImplement::UnwrapSample(platform::Sample* sample, const gk::Surface& record) {
  if (!sample) return -1;
  if (sample->GetTexture()) {
    // The surface refers to the sample's own texture, so nothing is copied back and just the
    // wrapper is destroyed.
    gk::Surface wrapped = record;
    gk::DestroySurface(device, wrapped);
    return 0;
  }
  if (record.kind ==
      gk::SurfaceKind::Surface2DUP) {  // over the sample's own memory, which stays the sample's
    gk::Surface wrapped = record;
    // Cleared on the local copy, so that the destruction is not handed the sample's memory.
    wrapped.host = nullptr;
    gk::DestroySurface(device, wrapped);
    return 0;
  }
  // What remains is an uploaded frame. Its work surface is copied back but not destroyed, as the
  // plugin uses it again for the next frame.
  return CopyRows(sample, record, /*upload=*/false) ? 0 : -1;
}
