// Settings: storing them, re-applying the switches, building the effects on worker threads, and the
// getters of the latest results.
#include <cstdint>
#include <cstring>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/status.h"
#include "packages/zolt/config/config_store.h"
#include "packages/zolt/zolt_implement.h"
#include "platform/system/files.h"

namespace {

// Applies settings to a running ZoltImplement and hands out its results. Set stores a value and
// then goes through the switches: a missing effect is built on a worker thread, a live one has its
// settings applied again. Workers run one at a time under `lock` and publish into effects_ under
// stateMutex_, while pendingMask and reapplyQueued_ keep duplicates from being launched. Changes
// for the tracker and for live eye contact are only marked, and ApplyDeferred carries them out.
// Locks nest in the order `lock`, stateMutex_, resultsMutex_.
constexpr uint32_t kWaitedBits = 0xFFFF;

// A short list replaces just the leading values; the fallback covers the rest.
float ValueAt(const std::vector<float>& list, size_t index, float fallback) {
  return index < list.size() ? list[index] : fallback;
}
int ValueAt(const std::vector<int>& list, size_t index, int fallback) {
  return index < list.size() ? list[index] : fallback;
}

// An integer setting, or `fallback` when it holds another kind.
int IntOr(const ConfigStore& store, const char* key, int fallback) {
  // Kept in a local because `held` points into it.
  const std::any value = store.Get(key);
  const int* held = std::any_cast<int>(&value);
  return held ? *held : fallback;
}

}  // namespace

ZoltImplement::Effects ZoltImplement::CurrentEffects() const {
  const std::lock_guard state(stateMutex_);
  // The copy shares ownership, so a caller can go on using an effect after the lock is released,
  // even if its slot is replaced or emptied meanwhile.
  return effects_;
}

int ZoltImplement::Set(const char* name, std::any value) {
  ConfigStore& store = ConfigStore::Instance();
  store.Set(name ? name : "", std::move(value));
  const int level = store.GetAs<int>("Verbose");
  // The exchange makes sure the logger is touched only when the level differs from the last one
  // applied, as this runs for any setting.
  if (logLevel_.exchange(level) != level) gk::Logger::SetLevel(static_cast<uint32_t>(level));
  trackerDirty_ = true;  // power saving and the detector's usage
  if (store.IsEccEnabled()) {
    StartEcc();
  } else {
    const std::lock_guard state(stateMutex_);
    eccFailedBuild_.reset();  // switched on again, it is built anew
  }
  // These run whatever setting was changed, so a value that an effect reads needs no link to that
  // effect here: the re-application reads the store afresh.
  if (store.IsBackgroundBlurEnabled()) StartBackgroundConcealment();
  if (store.IsFaceBeautifierEnabled()) StartFaceBeautifier();
  if (store.IsFaceFramerEnabled()) StartFaceCrop();
  if (store.IsPrivacyEnabled()) {
    const std::lock_guard state(stateMutex_);
    if (!effects_.privacyMode) {
      effects_.privacyMode = std::make_shared<ZoltPrivacyMode>();
      // Taken inside stateMutex_. Code that needs both must keep this order, or two threads can
      // block each other. The 0 gives Get a status to report before any frame has produced one.
      const std::lock_guard results(resultsMutex_);
      results_.privacyStatus = 0;
    }
  }
  UpdateBanner();
  return 0;
}

std::array<int, 2> ZoltImplement::EccBuildSettings() {
  const ConfigStore& store = ConfigStore::Instance();
  // Reduced to 0 or 1, so that a change from 1 to 2 does not count as new settings and retry a
  // failed build.
  return {store.GetAs<int>("EccFp16") != 0, store.GetAs<int>("RefFp16") != 0};
}

void ZoltImplement::StartEcc() {
  const std::array<int, 2> settings = EccBuildSettings();
  const std::lock_guard state(stateMutex_);
  if (effects_.ecc) {
    eccConfigDirty_ = true;  // reaches it before the next frame
    return;
  }
  // A build that failed fails again with the same settings; frames go on without eye contact meanwhile.
  if (eccFailedBuild_ == settings) return;
  // Reached with an empty optional, which equals no settings, or with the settings of an older
  // failure that no longer apply.
  eccFailedBuild_.reset();
  Start(effects_.ecc, kPendingEcc, &ZoltImplement::CreateEcc);
}

void ZoltImplement::StartBackgroundConcealment() {
  const std::lock_guard state(stateMutex_);
  Start(effects_.bgConcealment, kPendingBackgroundConcealment, &ZoltImplement::CreateBackgroundConcealment);
}

void ZoltImplement::StartFaceBeautifier() {
  const std::lock_guard state(stateMutex_);
  Start(effects_.faceBeautifier, kPendingFaceBeautifier, &ZoltImplement::CreateFaceBeautifier);
}

void ZoltImplement::StartFaceCrop() {
  const std::lock_guard state(stateMutex_);
  Start(effects_.faceCrop, kPendingFaceCrop, &ZoltImplement::CreateFaceCrop);
}

// The caller holds stateMutex_, which covers the check of the slot and the marking of the bit as
// one step; otherwise two calls could both find no object and launch two builders.
template <class T>
void ZoltImplement::Start(const std::shared_ptr<T>& object, uint32_t pending, Body body) {
  bool creating = false;
  if (!object) {
    if (pendingMask & pending) return;  // being made
    pendingMask |= pending;
    creating = true;
  } else {
    // One waiting re-application reads the latest settings when it runs: a second would add nothing.
    if (reapplyQueued_ & pending) return;
    reapplyQueued_ |= pending;
  }
  Launch(body, creating, pending);
}

void ZoltImplement::Launch(Body body, bool creating, uint32_t pending) {
  // Finished workers are collected at each launch, which keeps the list from growing with every
  // setting.
  ReapWorkers();
  try {
    // The entry is in the list before its thread starts, so a failure to add it cannot leave a
    // running thread without an owner. The thread holds its own share of `done` and needs no
    // access to the list.
    Worker& worker = threads.emplace_back(Worker{.done = std::make_shared<std::atomic<bool>>(false)});
    try {
      worker.thread = std::thread([this, body, creating, pending, done = worker.done] {
        RunBody(body, creating, pending);
        *done = true;
      });
    } catch (...) {
      // An entry without a thread would stay for good, as nothing would set its `done`.
      threads.pop_back();
      throw;
    }
  } catch (const std::exception& failure) {
    GK_LOG(kError, "Failed to start a thread for an effect: %s", failure.what());
    // Takes back the bit that Start set. Left in place, it would make Start turn this effect away
    // from then on, and a builder's bit would also keep WaitFeaturesReady waiting.
    if (creating) {
      pendingMask &= ~pending;
      pendingChanged_.notify_all();
    } else {
      reapplyQueued_ &= ~pending;
    }
  }
}

void ZoltImplement::ReapWorkers() {
  for (auto worker = threads.begin(); worker != threads.end();) {
    // `done` is the last thing a worker sets, after it has released its locks. Joining is
    // therefore brief and cannot deadlock, although the caller holds stateMutex_. erase returns
    // the next entry, hence no increment in this branch.
    if (*worker->done) {
      worker->thread.join();
      worker = threads.erase(worker);
    } else {
      ++worker;
    }
  }
}

void ZoltImplement::RunBody(Body body, bool creating, uint32_t pending) {
  {
    // Makes the bodies run one after another, so they can use members such as the background size
    // and surface without a further lock among themselves. It is taken before stateMutex_, which
    // the bodies take for short steps.
    const std::lock_guard component(lock);
    if (!creating) {
      const std::lock_guard state(stateMutex_);
      reapplyQueued_ &= ~pending;  // from here on a new setting needs a new re-application
    }
    // An exception that left the thread function would end the process.
    try {
      (this->*body)(creating);
    } catch (const std::exception& failure) {
      GK_LOG(kError, "Failed to build an effect: %s", failure.what());
    } catch (...) {
      GK_LOG(kError, "Failed to build an effect");
    }
    // Cleared after a failure too, so that waiters go on and a later setting can try again.
    // Changing the bit under stateMutex_ ensures that a waiter between its check and its sleep
    // cannot miss the change.
    if (creating) {
      const std::lock_guard state(stateMutex_);
      pendingMask &= ~pending;
    }
  }
  pendingChanged_.notify_all();
}

template <class T>
static void Install(std::mutex& mutex, std::shared_ptr<T>& slot, std::shared_ptr<T> made) {
  const std::lock_guard state(mutex);
  // After the swap `made` holds the former object. As a parameter it outlives the lock guard, so
  // that object's destructor runs with the mutex free.
  std::swap(slot, made);
}

void ZoltImplement::ConfigureEcc(ecc::EyeContact& effect) const {
  const ConfigStore& store = ConfigStore::Instance();
  effect.Configure(store.GetAs<int>("EccNgEnabled") != 0, store.GetAs<int>("EccGradualMaskEnabled") != 0,
                   store.GetAs<int>("EccRefineryNetEnabled") != 0);
}

void ZoltImplement::CreateEcc(bool creating) {
  if (creating) {
    // Read once, so that the settings remembered after a failure are the ones the build really
    // used.
    const std::array<int, 2> settings = EccBuildSettings();
    std::shared_ptr<ecc::EyeContact> made =
        factories_.eyeContact({.device = device,
                               .programs = {nnProgram, cvProgram, eccSpProgram},
                               .fp16 = settings[0] != 0,
                               .refineryFp16 = settings[1] != 0});
    if (!made) {
      GK_LOG(kError,
             "Eye contact correction could not be built: frames go on without it until its settings "
             "change");
      const std::lock_guard state(stateMutex_);
      // StartEcc compares against this and does not build again until one of the two differs or
      // the effect has been switched off.
      eccFailedBuild_ = settings;
      return;
    }
    Install(stateMutex_, effects_.ecc, std::move(made));
  }
  if (const auto ecc = CurrentEffects().ecc) ConfigureEcc(*ecc);
}

void ZoltImplement::CreateBackgroundConcealment(bool creating) {
  const ConfigStore& store = ConfigStore::Instance();
  if (creating) {
    // A negative level becomes 1, 0 stays 0, and anything above 5 becomes 5: -3 gives 1 and 9
    // gives 5.
    const int blur = store.GetAs<int>("BcBlurLevel");
    const bc::BGConcealmentParams params{
        .nnProgram = nnProgram,
        .cvProgram = cvProgram,
        .width = width,
        .height = height,
        .bgWidth = backgroundWidth,
        .bgHeight = backgroundHeight,
        .blurLevel = static_cast<uint32_t>(blur < 0 ? 1 : std::min(blur, 5)),
        .matteRefine = store.GetAs<int>("MatteRefineEnabled") != 0,
        .fp16 = store.GetAs<int>("EccFp16") != 0,
    };
    Install(stateMutex_, effects_.bgConcealment,
            factories_.concealment(device, store.GetAs<std::string>("BcWeightsUrl"), params));
  }
  // From here on a new effect and a re-application take the same path. The slot can still be
  // empty, since a factory may give none.
  const auto concealment = CurrentEffects().bgConcealment;
  if (!concealment) return;
  const int replacement = store.GetAs<int>("BackgroundReplacement");
  // Must come before SetFlags: loading the image can change backgroundWidth and backgroundHeight,
  // which are passed on there.
  if (replacement != 0) LoadBackgroundImage(store.GetAs<std::string>("BackgroundUrl"));
  concealment->SetFlags(replacement, store.GetAs<int>("BcTestMode"), backgroundWidth, backgroundHeight);
  // The list holds the low level first and the high one second; a missing item keeps the default
  // of the configuration.
  const auto levels = store.GetAs<std::vector<int>>("bbexpImageLevel");
  const auto thresholds = store.GetAs<std::vector<float>>("bbexpMatteThreshold");
  const bc::BGConcealmentConfig defaults;
  bc::BGConcealmentConfig config{
      .imageLevelHigh = ValueAt(levels, 1, defaults.imageLevelHigh),
      .imageLevelLow = ValueAt(levels, 0, defaults.imageLevelLow),
      .backgroundDiv = store.GetAs<int>("bbexpBackgroundDiv"),
      .skipInterval = store.GetAs<int>("bbexpInterval"),
      .matteRound = store.GetAs<int>("bbexpMatteRound"),
      .fixedSkip = store.GetAs<int>("bbexpFixedSkip"),
  };
  // A list with one item changes the first threshold and leaves the other three at their defaults.
  for (size_t i = 0; i < 4; ++i)
    config.matteThreshold[i] = ValueAt(thresholds, i, defaults.matteThreshold[i]);
  concealment->SetConfig(config);
}

void ZoltImplement::CreateFaceCrop(bool creating) {
  const ConfigStore& store = ConfigStore::Instance();
  if (creating) {
    Install(stateMutex_, effects_.faceCrop,
            factories_.framing(
                {.width = width, .height = height, .device = device, .programs = {nnProgram, cvProgram}}));
  }
  const auto crop = CurrentEffects().faceCrop;
  // With FaceFramerSR at 0 the three controls below are left as they are, not reset.
  if (!crop || store.GetAs<int>("FaceFramerSR") == 0) return;
  crop->ResetControlVec(store.GetAs<std::vector<float>>("FaceFramerSrCtrl"));
  // Both settings are lists of which the first item counts; an empty list gives 1.0 here and 0.3
  // for the feathering.
  crop->SetSrTriggerScale(ValueAt(store.GetAs<std::vector<float>>("SrTriggerScale"), 0, 1.0f));
  crop->SetFeathering(ValueAt(store.GetAs<std::vector<float>>("SrFeathering"), 0, 0.3f));
}

void ZoltImplement::CreateFaceBeautifier(bool creating) {
  const ConfigStore& store = ConfigStore::Instance();
  if (creating) {
    const std::any implementation = store.Get("FbImpl");
    // A setting that holds another type gives null, and the default implementation is used.
    const auto* held = std::any_cast<fb::impl>(&implementation);
    Install(stateMutex_, effects_.faceBeautifier,
            factories_.beautifier({.implementation = held ? *held : fb::impl::kVideoProcessorDefault,
                                   .width = width,
                                   .height = height,
                                   .device = device}));
  }
  const auto beautifier = CurrentEffects().faceBeautifier;
  if (!beautifier) return;
  fb::FaceBeautifierParam param;
  const char* keys[] = {"SkinSmooth", "CirclesRemoval", "EyeBagsRemoval", "EyeWrinklesRemoval"};
  // The order of the keys decides the slot: "SkinSmooth" goes to 9 and "EyeWrinklesRemoval" to 12.
  // Other strengths keep what the new `param` starts with.
  for (int i = 0; i < 4; ++i) param.strengths[9 + i] = IntOr(store, keys[i], 80);
  beautifier->UpdateParam(param);
}

void ZoltImplement::UpdateFaceDetectorUsage(ZoltFaceDetector& detector) {
  const ConfigStore& store = ConfigStore::Instance();
  // Put together from scratch, so a switch that was turned off loses its bit; with all of them off
  // the detector is told 0.
  uint32_t mask = 0;
  if (store.IsEccEnabled()) mask |= face::kUsedByEyeContact;
  if (store.IsFaceFramerEnabled()) mask |= face::kUsedByFraming;
  // Privacy and the face results count every face, so they must not be limited to the eyes of one.
  if (store.IsPrivacyEnabled() || store.IsFaceDetectionEnabled()) mask |= face::kUsedByReports;
  detector.SetUsage(mask);
}

void ZoltImplement::ApplyDeferred(const Effects& effects) {
  // The flag is cleared before the settings are read. A Set that arrives during the work raises it
  // again, and the next call applies the newer values.
  if (trackerDirty_.exchange(false) && effects.faceDetector) {
    effects.faceDetector->SetPowerSave(ConfigStore::Instance().GetAs<int>("PowerSave") != 0);
    UpdateFaceDetectorUsage(*effects.faceDetector);
  }
  if (eccConfigDirty_.exchange(false) && effects.ecc) ConfigureEcc(*effects.ecc);
}

void ZoltImplement::UpdateBanner() {
  const ConfigStore& store = ConfigStore::Instance();
  // Declared ahead of the locks so that it is destroyed after them: the old banner goes away with
  // stateMutex_ free.
  std::shared_ptr<ZoltBanner> released;
  if (store.GetAs<int>("Watermark") == 0) {
    const std::lock_guard state(stateMutex_);
    released = std::move(effects_.banner);
    return;
  }
  const int placement = store.GetAs<int>("WatermarkPlacement");
  {
    // The banner depends on nothing else: one of this placement is the one that would be built.
    const std::lock_guard state(stateMutex_);
    if (effects_.banner && bannerPlacement_ == placement) return;
  }
  // Built without the lock, so that threads asking for the current effects do not wait for it.
  auto made =
      std::make_shared<ZoltBanner>(device, cvProgram, width, height, static_cast<uint32_t>(placement));
  const std::lock_guard state(stateMutex_);
  released = std::exchange(effects_.banner, std::move(made));
  bannerPlacement_ = placement;
}

// Uses backgroundWidth and backgroundHeight as they stand, so a new size must be stored before the
// call. On a failed load they are still the former size.
void ZoltImplement::MakeBlankBackground() {
  gk::DestroySurface(device, backgroundSurface);
  backgroundSurface = gk::CreateSurface2D(device, static_cast<int>(backgroundWidth),
                                          static_cast<int>(backgroundHeight), gk::Format::kNv12);
}

bool ZoltImplement::LoadBackgroundImage(const std::string& path) {
  if (path.empty()) {
    GK_LOG(kWarning, "The background image file path is empty");
    MakeBlankBackground();
    return false;
  }
  // The size is read from the name first, so that no more of the file than the image is read; it is
  // reported once the file is known to hold something.
  uint32_t w = 0, h = 0;
  ParseFrameSize(path, &w, &h);
  // The signed casts also turn away numbers from 2147483648 up. Unless both sides are usable, the
  // image counts as 1920 by 1080.
  const bool named = static_cast<int32_t>(w) > 0 && static_cast<int32_t>(h) > 0;
  const uint32_t image_width = named ? w : 1920, image_height = named ? h : 1080;
  // NV12 takes one and a half bytes per pixel: 1920 by 1080 needs 3110400 bytes. Widening the
  // first factor keeps the product from wrapping at 32 bits.
  const uint64_t need = uint64_t{image_width} * image_height * 3 / 2;
  platform::files::Problem problem;
  platform::files::InputFile file =
      platform::files::InputFile::Open(path, platform::files::kAnySize, problem);
  if (!file || file.size() == 0) {
    // A file that opens but is empty is reported like a missing one.
    if (file || problem.missing) {
      GK_LOG(kError, "Fail to load background image file, file does not exist");
    } else {
      GK_LOG(kError, "Fail to load background image file, %s %s", path.c_str(), problem.text.c_str());
    }
    MakeBlankBackground();
    return false;
  }
  GK_LOG(kInfo, "bg_width: %d, bg_height: %d", static_cast<int>(w), static_cast<int>(h));
  w = image_width, h = image_height;
  // Checked before the buffer is allocated, which limits it to 402653184 bytes at 16384 by 16384.
  // A file longer than needed is accepted and its tail ignored.
  if (file.size() < need || w > 16384 || h > 16384) {
    GK_LOG(kError, "Fail to load background image file, the size is wrong %d vs %d",
           static_cast<int>(std::min<uint64_t>({file.size(), need, INT32_MAX})),
           static_cast<int>(std::min<uint64_t>(need, INT32_MAX)));
    MakeBlankBackground();
    return false;
  }
  std::vector<uint8_t> bytes(need);
  if (file.Read(bytes) != static_cast<int64_t>(need)) {
    GK_LOG(kError, "Fail to load background image file, %s could not be read", path.c_str());
    MakeBlankBackground();
    return false;
  }
  // With an unchanged size the existing surface is written again instead of being replaced.
  if (w != backgroundWidth || h != backgroundHeight || !backgroundSurface) {
    backgroundWidth = w;
    backgroundHeight = h;
    MakeBlankBackground();
  }
  return gk::WriteSurface(backgroundSurface, bytes.data(), need) == 0;
}

int ZoltImplement::Get(const char* name, void* out) {
  if (!name) return GK_INVALID_ARGUMENTS;
  const std::string key = name;
  static const char* const kKeys[] = {"runningWeight",     "faceNumber", "faceResult",
                                      "privacyModeStatus", "eyeGaze",    "deviceHandle"};
  if (std::find_if(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return key == k; }) ==
      std::end(kKeys))
    return GK_INVALID_ARGUMENTS;
  // A null `out` asks whether the name is known: an unknown one has already been refused above.
  if (!out) return 0;
  if (key == "deviceHandle") {
    *static_cast<GkDevice**>(out) = device;
    return 0;
  }
  // Success without a detector means that `out` was not written, so the caller should give it a
  // starting value.
  if (!CurrentEffects().faceDetector) return 0;
  // Asked before resultsMutex_ is taken, so the store is not called while the results are locked.
  const bool framing = key == "faceResult" && ConfigStore::Instance().IsFaceFramerEnabled();
  const std::lock_guard results(resultsMutex_);
  if (key == "runningWeight") {
    std::memcpy(out, &results_.runningWeight, sizeof(float));
  } else if (key == "faceNumber") {
    // Counts the whole list, while "faceResult" writes at most kMaxFaces records, so the number
    // can exceed the records written.
    const auto count = static_cast<int32_t>(results_.faces.size());
    std::memcpy(out, &count, sizeof count);
  } else if (key == "privacyModeStatus") {
    // Without a status nothing is written, yet the call still returns 0; the gaze below is treated
    // the same way.
    if (results_.privacyStatus) std::memcpy(out, &*results_.privacyStatus, sizeof(int32_t));
  } else if (key == "eyeGaze") {
    if (results_.gaze && results_.gaze->size() >= 2)
      std::memcpy(out, results_.gaze->data(), 2 * sizeof(float));
  } else {
    WriteFaceResults(static_cast<uint8_t*>(out), framing);
  }
  return 0;
}

void ZoltImplement::WriteFaceResults(uint8_t* out, bool framing) const {
  // Layout of a record in bytes: four integers of the rectangle at 0, landmark pairs from 16, the
  // valid flag at 336. Record 2 thus starts at 680 and has its flag at 1016. The caller holds
  // resultsMutex_ and provides room for kMaxFaces records.
  constexpr size_t kRecord = 340, kValid = 336;
  const auto write_rect = [&](size_t index, const int32_t(&rect)[4]) {
    std::memcpy(out + index * kRecord, rect, sizeof rect);
  };
  bool list = true;
  if (framing && results_.crop) {
    const Results::Crop& crop = *results_.crop;
    write_rect(0, {crop.x, crop.y, crop.width, crop.height});
    // Framing gives no rectangle while it holds no face on the output, whatever the tracker still holds.
    out[kValid] = results_.hasFace && crop.width > 0 && crop.height > 0 ? 1 : 0;
    // A nonzero flag has the faces written as well, and the first of them then takes the place of
    // the crop in record 0.
    list = crop.flag != 0;
  }
  if (!list) return;
  for (size_t i = 0; i < results_.faces.size() && i < face::kMaxFaces; ++i) {
    const face::FaceRecord& record = results_.faces[i];
    const face::BoundingBox rect = record.GetRect(false);
    write_rect(i, {rect.x, rect.y, rect.width, rect.height});
    float points[2 * face::kLandmarkCount];
    for (int p = 0; p < face::kLandmarkCount; ++p) {
      points[2 * p] = record.GetLandmarks()[p].x;
      points[2 * p + 1] = record.GetLandmarks()[p].y;
    }
    std::memcpy(out + i * kRecord + 16, points, sizeof points);
    // Records after the last face are not touched, so a buffer that is used again must have its
    // flags cleared by the caller.
    out[i * kRecord + kValid] = 1;
  }
}

bool ZoltImplement::WaitFeaturesReady(int ms) {
  std::unique_lock state(stateMutex_);
  uint32_t pending = pendingMask & kWaitedBits;
  // A negative time counts as 0: the call then reports the present state without waiting.
  const auto limit = std::chrono::milliseconds(std::max(ms, 0));
  // Each builder gets `ms` of its own.
  while (pending != 0) {
    // Wakes on any change in the low 16 bits, not just when they are all clear, and then starts a
    // new period. With 500 ms and two builders that finish one after the other, the call can last
    // close to 1000 ms.
    if (!pendingChanged_.wait_for(state, limit, [&] { return (pendingMask & kWaitedBits) != pending; }))
      return false;
    pending = pendingMask & kWaitedBits;
  }
  return true;
}
