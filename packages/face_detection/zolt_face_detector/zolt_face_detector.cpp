// The face tracker.
#include "packages/face_detection/zolt_face_detector/zolt_face_detector.h"

#include <ostream>

#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "gk4nn/utility/dbg/dumper.h"
#include "packages/face_detection/record/tuning_params.h"
#include "packages/face_detection/zolt_face_detector/create_face_detector.h"
#include "packages/face_detection/zolt_face_detector/face_weight.h"

namespace {

constexpr const char* kSource = "packages/face_detection/zolt_face_detector";
constexpr float kPresentWeight = 0.1f;  // a lost face counts as present until its weight falls below this
constexpr float kForever = 1e8f;        // a track that took this long to start has no velocity

std::shared_ptr<face::FaceDetector> CreateTimed(const face::FaceDetectorParams& params) {
  const ScopedTimer timer("ZoltFaceDetector::ZoltFaceDetector");
  return face::CreateFaceDetector(params);
}

void PrintRegion(std::ostream& out, const face::BoundingBox& box, int dy, int dh) {
  out << box.x << ',' << box.y - dy << ',' << box.width << ',' << box.height + dh << ',';
}

}  // namespace

ZoltFaceDetector::ZoltFaceDetector(const face::FaceDetectorParams& params)
    : ZoltFaceDetector(params, CreateTimed(params)) {}

ZoltFaceDetector::ZoltFaceDetector(const face::FaceDetectorParams& params,
                                   std::shared_ptr<face::FaceDetector> detector)
    : params_(params),
      detector_(std::move(detector)),
      device_(detector_ ? detector_->GetDevice() : params.device),
      errLow_(face::GetTuningParam("powerSavingFldErrLow")[0]) {
  const std::vector<float> filter = face::GetTuningParam("fldFilter");
  alpha_ = filter[0];
  beta_ = filter[1];
  timeStep_ = filter[2];
}

template <class Frame>
int ZoltFaceDetector::Run(const Frame& frame, int margin, int mode, const std::string& taskSplit) {
  constexpr const char* kName = "ZoltFaceDetector::RunDetectFaces";
  const ScopedTimer timer(kName);
  if (!detector_) return 0;
  StepSchedule();
  if (powerSave_.LandmarksRun()) {
    GK_RETURN_IF_FAILED(
        gk::CheckStatus(detector_->LoadFrameAndRun(frame, mode, taskSplit), kSource, __LINE__, kName));
  }
  UpdateFaces(margin);
  if (faces_.empty() && weightWithoutEyes_ > kPresentWeight) predictLostFace();
  return 0;
}

int ZoltFaceDetector::RunDetectFaces(const gk::Surface& frame, int eyeRoiMargin, int mode,
                                     const std::string& taskSplit) {
  return Run(frame, eyeRoiMargin, mode, taskSplit);
}

int ZoltFaceDetector::RunDetectFaces(const uint8_t* gray, int eyeRoiMargin, int mode,
                                     const std::string& taskSplit) {
  return Run(gray, eyeRoiMargin, mode, taskSplit);
}

void ZoltFaceDetector::StepSchedule() {
  if (HasFace()) {
    powerSave_.Step(landmarkError_);
  } else {
    powerSave_.SetState(face::PowerSaveSchedule::kSteady);
  }
  if (powerSave_.Resumed()) {
    static const float least_alpha = face::GetTuningParam("fldAlphaLimits")[0];
    filter_.Reset(/*position=*/false, /*velocity=*/true);
    alpha_ = least_alpha;
  }
}

void ZoltFaceDetector::UpdateFaces(int margin) {
  const float frames = static_cast<float>(powerSave_.SkipRun() + 1);
  const bool measured = powerSave_.LandmarksRun();
  if (measured) {
    faces_ = detector_->GetFaces();
    if (faces_.empty()) {
      tracking_ = false;
      return;
    }
    Follow(faces_[0], frames * timeStep_);
  } else {
    if (!tracking_) return;
    currentFace_ = filter_.Predict(frames * timeStep_);
    landmarkError_ = 0;
  }

  eyes_.margin = margin;
  eyes_.framesSinceLandmarks = frames;
  eyes_.landmarksSkipped = !measured;
  LocateEyes();
  const bool has_landmarks = params_.fldEnabled || detector_->IsGpuBackEnd();
  if (has_landmarks) {
    weightWithoutEyes_ = face::ComputeWeightWithoutEyes(currentFace_, params_.width, params_.height);
    runningWeight_ =
        face::FiniteOrZero(weightWithoutEyes_ * face::ComputeEyeOpeningWeight(currentFace_, glassesWeight_));
  } else {
    runningWeight_ = weightWithoutEyes_ =
        face::ComputeRectWeight(currentFace_, params_.width, params_.height);
  }
}

void ZoltFaceDetector::Follow(const face::FaceRecord& measurement, float dt) {
  if (!tracking_) filter_.Init(measurement, kForever);
  tracking_ = true;
  landmarkError_ = face::LandmarkError(measurement, filter_.Predict(timeStep_));
  AdaptGain();
  currentFace_ = filter_.Update(measurement, alpha_, beta_, dt);
}

// The filter follows quickly while the landmarks jump, and smooths strongly once they agree with it again.
void ZoltFaceDetector::AdaptGain() {
  const std::vector<float> limits = face::GetTuningParam("fldAlphaLimits");
  const float least = limits[0], most = limits[1], up = limits[2], down = limits[3];
  if (landmarkError_ >= errLow_) {
    alpha_ = std::min(alpha_ + up, most);
  } else if (!powerSave_.IsSteady()) {
    alpha_ = std::max(alpha_ - down, least);
  }
}

void ZoltFaceDetector::LocateEyes() {
  eyes_.extended = face::FindEyes(currentFace_.GetLandmarks(), &eyes_.left, &eyes_.right,
                                  static_cast<float>(eyes_.margin));
}

void ZoltFaceDetector::predictLostFace() {
  const ScopedTimer timer("ZoltFaceDetector::predictLostFace");
  GK_LOG(kDebug, "Lost face predicting, weight %f", runningWeight_);
  currentFace_ = filter_.Predict(timeStep_ * eyes_.framesSinceLandmarks);
  LocateEyes();
  static const float decay = face::GetTuningParam("faceLostWeightDecay")[0];
  runningWeight_ = face::FiniteOrZero(runningWeight_ * decay);
  weightWithoutEyes_ = face::FiniteOrZero(weightWithoutEyes_ * decay);
}

face::EyeRegions ZoltFaceDetector::GetEyeRegions() const {
  const face::BoundingBox &l = eyes_.left, &r = eyes_.right;
  GK_LOG(kDebug, "L: [%d, %d, %d, %d] | R: [%d, %d, %d, %d]", l.x, l.y, l.width, l.height, r.x, r.y, r.width,
         r.height);
  return eyes_;
}

bool ZoltFaceDetector::HasFace() const { return !faces_.empty() || weightWithoutEyes_ >= kPresentWeight; }

int ZoltFaceDetector::SetPowerSave(bool enabled) {
  powerSave_.SetEnabled(enabled);
  return 0;
}

int ZoltFaceDetector::SetUsage(uint32_t mask) {
  GK_LOG(kDebug, "Set face detection usage %d", static_cast<int>(mask));
  powerSave_.SetUsage(mask);
  const bool framing_only = mask == face::kUsedByFraming, eye_contact_only = mask == face::kUsedByEyeContact;
  GK_LOG(kDebug, "%s",
         framing_only       ? "In FF-only UC, toggle off FLD if possible and max face is 8."
         : eye_contact_only ? "In ECC-only UC, toggle on FLD and max face is 1."
                            : "Other UC, toggle on FLD and max face is 8.");
  // While landmarks were off the filter followed stale ones: it must not glide over from there.
  if (!params_.fldEnabled && !framing_only) tracking_ = false;
  params_.fldEnabled = !framing_only;
  params_.maxFaces = eye_contact_only ? 1 : face::kMaxFaces;
  return detector_ ? detector_->SetParams(&params_) : 0;
}

void ZoltFaceDetector::DebugDumpBoundingBox() const {
  const ScopedTimer timer("ZoltFaceDetector::DebugDumpBoundingBox");
  gk::Dumper& dumper = gk::Dumper::Instance();
  dumper.DumpText(1, "fld_unfiltered", [this](std::ostream& out) {
    for (const face::FaceRecord& record : faces_) {
      for (const face::Point2f& point : record.GetLandmarks())
        out << point.x << ',' << point.y << ',' << std::endl;
    }
  });
  dumper.DumpText(1, "fld_error", [this](std::ostream& out) { out << landmarkError_ << std::endl; });
  const auto dump_regions = [&](const char* name, const face::EyeExtensions& by) {
    dumper.DumpText(1, name, [&](std::ostream& out) {
      PrintRegion(out, eyes_.left, by[0], by[1]);
      PrintRegion(out, eyes_.right, by[2], by[3]);
      out << std::endl;
    });
  };
  dump_regions("eye_roi", {});
  dump_regions("eye_roi_extended", eyes_.extended);
}
