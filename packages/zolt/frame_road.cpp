// The road of a frame through the effects, in their fixed order.
#include <algorithm>
#include <chrono>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "gk4nn/utility/dbg/dumper.h"
#include "packages/ecc/tuning_params.h"
#include "packages/zolt/config/config_store.h"
#include "packages/zolt/zolt_implement.h"
#include "platform/media/sample.h"

namespace {

constexpr auto kLockTimeout = std::chrono::milliseconds(20);
constexpr uint32_t kFrameBits = 0xFF;

}  // namespace

void ZoltImplement::ProcessFrame(gk::Surface in, gk::Surface out) {
  const ConfigStore& store = ConfigStore::Instance();
  // Clearing the count makes the initial blur skip start over once a feature is switched on again.
  if (!store.IsAnyFeatureEnabled()) {
    bcFrameCount = 0;
    return;
  }
  // Taken by the timed attempt below and held until the function returns, so no creation thread
  // runs its body while the effects work on this frame.
  std::unique_lock component(lock, std::defer_lock);
  if (!component.try_lock_for(kLockTimeout)) {
    GK_LOG(kWarning, "Lock timeout!");
    return;
  }
  if (pendingMask & kFrameBits) return;  // an effect is being built
  // The frame holds its own references: a setter may replace an effect meanwhile.
  const Effects effects = CurrentEffects();
  ApplyDeferred(effects);
  gk::Dumper& dumper = gk::Dumper::Instance();
  dumper.DumpImage(1, "zolt_before_func_cpu", in);

  // The frame that the next step reads: the output, once a step has written it.
  gk::Surface current = in;
  // False when one surface serves as input and output, as ProcessFrame_MF arranges for out == in.
  const bool different = !(in == out);
  const auto wrote_output = [&] { current = out; };

  if (store.IsBackgroundBlurEnabled() && effects.bgConcealment) {
    bool skip = false;
    // The count moves only while it is below the setting: with BcInitialOutputSkip at 3, the
    // frames that find 0, 1 and 2 are skipped and the fourth is written. A negative setting
    // becomes 0 first, as the cast would turn it into a huge count.
    if (bcFrameCount < static_cast<uint32_t>(std::max(store.GetAs<int>("BcInitialOutputSkip"), 0))) {
      skip = true;
      ++bcFrameCount;
    }
    effects.bgConcealment->Run({current, backgroundSurface, out}, store.GetAs<std::string>("BcTaskOverwhelm"),
                               store.GetAs<int>("VexTurboHint") != 0, skip);
    effects.bgConcealment->DebugDump();
    if (!skip) wrote_output();  // a skipped output is left as it was
  } else {
    bcFrameCount = 0;
  }

  // Read once per process, at the first frame that gets this far; a later change of the tuning
  // value has no effect here.
  static const int eye_margin = face::TruncateToPixel(ecc::GetTuningParam("eyeRoiZeroMargin")[0]);
  const bool analysed = store.NeedsFaceDetection() && effects.faceDetector;
  if (analysed) {
    // Detection reads current, so after an unskipped blur it works on the blurred output and not
    // on the input.
    effects.faceDetector->RunDetectFaces(current, eye_margin, store.FaceDetectionMode(),
                                         store.GetAs<std::string>("FldTaskOverwhelm"));
    if (store.IsPrivacyEnabled()) runPrivacyMode(effects);
    // The current face is asked for only when there is one. A face in another view than 0 gets no
    // eye correction.
    const bool valid_face =
        effects.faceDetector->HasFace() && effects.faceDetector->GetCurrentFace().GetView() == 0;
    if (store.IsEccEnabled() && effects.ecc) {
      if (valid_face) {
        runEccNetwork(effects, {current, out});
        wrote_output();
      } else {
        effects.ecc->ResetHealth();
      }
    }
    if (store.IsFaceFramerEnabled() && effects.faceCrop && runFaceCrop(effects, {current, out}))
      wrote_output();
  }
  if (store.IsFaceBeautifierEnabled() && effects.faceBeautifier && effects.faceBeautifier->IsReady()) {
    effects.faceBeautifier->RunFaceBeautification({current, out});
    wrote_output();
  }
  // When the surfaces differ and no step has written, current still equals in and is passed as the
  // base; otherwise an empty surface is passed.
  if (effects.banner) {
    // The banner goes over the whole frame, not over an output that no step has written.
    effects.banner->DrawBanner(out, different && !(current == out) ? current : gk::Surface());
  }
  dumper.DumpImage(1, "zolt_after_func_cpu", out);
  PublishResults(effects, analysed);
}

void ZoltImplement::runPrivacyMode(const Effects& effects) {
  const ScopedTimer timer("ZoltImplement::runPrivacyMode");
  if (effects.privacyMode)
    effects.privacyMode->Update(effects.faceDetector ? effects.faceDetector->GetFaceNumber() : 0);
}

void ZoltImplement::runEccNetwork(const Effects& effects, const gk::Surfaces& surfaces) {
  const ScopedTimer timer("ZoltImplement::runEccNetwork");
  const ConfigStore& store = ConfigStore::Instance();
  // Requires both effects to exist; ProcessFrame checks them before calling.
  ZoltFaceDetector& detector = *effects.faceDetector;
  ecc::EyeContact& ecc = *effects.ecc;
  const face::EyeRegions eye = detector.GetEyeRegions();
  const auto box = [](const face::BoundingBox& b) { return std::vector<int>{b.x, b.y, b.width, b.height}; };
  ecc.SetEyeRect(box(eye.left), box(eye.right));
  ecc.SetEyeExtendedMargin(eye.margin, {eye.extended.begin(), eye.extended.end()});
  // The motion filter steps on every frame that eye contact runs, so its time step stays one frame also
  // when the landmarks were last measured frames ago.
  ecc.SetPowerSavingMode(eye.landmarksSkipped ? 1 : 0);
  // Handed to Run: stores the glasses weight in the detector and answers with the weight the
  // detector then gives.
  const auto glass_callback = [&detector](float glasses) {
    detector.SetGlassesWeight(glasses);
    return detector.GetWeightWithoutEyes();
  };
  ecc.Run(surfaces, store.GetAs<std::string>("EccTaskOverwhelm"), store.GetAs<int>("VexTurboHint") != 0,
          glass_callback);
  // Takes back what the callback stored, so that this frame's glasses weight does not carry over.
  detector.SetGlassesWeight(0);
  detector.DebugDumpBoundingBox();
  ecc.DebugDump();
}

bool ZoltImplement::runFaceCrop(const Effects& effects, const gk::Surfaces& surfaces) {
  constexpr const char* kName = "ZoltImplement::runFaceCrop";
  const ScopedTimer timer(kName);
  ZoltFaceDetector& detector = *effects.faceDetector;
  // A copy, so sorting by size, largest first, leaves the detector's own order alone.
  std::vector<face::FaceRecord> faces = detector.GetFaces();
  std::sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) { return a.Area() > b.Area(); });
  const int status = effects.faceCrop->SetCropRect(faces) +
                     effects.faceCrop->SetFaceFlag(detector.HasFace(), detector.GetRunningWeight());
  // RunCropFace has not run on this path, and false keeps ProcessFrame reading the frame it had
  // before.
  if (gk::CheckStatus(status, __FILE__, __LINE__, kName) < 0) return false;
  effects.faceCrop->RunCropFace(surfaces);
  return true;
}

void ZoltImplement::PublishResults(const Effects& effects, bool analysed) {
  // Starts from the previous results, so whatever this frame did not refresh keeps its last value,
  // such as the faces when no analysis ran. The mutex is free while the effects are queried, and
  // the new results are then stored in one step.
  Results latest;
  {
    const std::lock_guard results(resultsMutex_);
    latest = results_;
  }
  if (analysed) {
    latest.faces = effects.faceDetector->GetFaces();
    latest.runningWeight = effects.faceDetector->GetRunningWeight();
    latest.hasFace = effects.faceDetector->HasFace();
  }
  if (effects.ecc) latest.gaze = effects.ecc->GetGaze();
  if (effects.privacyMode) latest.privacyStatus = effects.privacyMode->GetStatus();
  if (effects.faceCrop) {
    Results::Crop crop;
    effects.faceCrop->GetCropRect(&crop.x, &crop.y, &crop.width, &crop.height, &crop.flag);
    latest.crop = crop;
  }
  const std::lock_guard results(resultsMutex_);
  results_ = std::move(latest);
}

void ZoltImplement::ProcessFrame_MF(platform::Sample* in, platform::Sample* out) {
  if (!in || !out || !ConfigStore::Instance().IsAnyFeatureEnabled()) return;
  const ScopedTimer timer("ZoltImplement::ProcessFrame_MF");
  const int64_t now = Now();
  // Both sides are nanoseconds; an interval of 0 makes every frame a dump frame.
  const bool dump_frame = now - lastDumpTime >= dumpInterval;
  if (dump_frame) lastDumpTime = now;
  const auto dump = [](const char* name, const platform::Sample* sample) {
    const platform::Sample::Lock2D frame = sample->Lock();
    gk::Dumper::Instance().DumpSample(2, name, {frame.scanline0, frame.length});
  };
  if (dump_frame) dump("zolt_before_func_cpu.nv12", in);

  gk::Surface input, output;
  if (WrapSample(in, &input, workSurface) != 0) return;
  // A shared sample is wrapped once and, below, unwrapped once. With two samples, a texture input
  // leaves workSurface free for a memory output; two memory samples need separate work surfaces,
  // or the output would overwrite the uploaded input.
  if (out == in) {
    output = input;
  } else if (WrapSample(out, &output, in->GetTexture() ? workSurface : workOutSurface) != 0) {
    UnwrapSample(in, input);
    return;
  }
  ProcessFrame(input, output);
  UnwrapSample(in, input);
  if (out != in) UnwrapSample(out, output);
  // Comes after the unwrapping, which is the step that copies a work surface back into the
  // sample's memory.
  if (dump_frame) dump("zolt_after_func_cpu.nv12", out);
}
