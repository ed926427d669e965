// The state machine that skips landmark measurements.
#include "packages/face_detection/zolt_face_detector/power_save_schedule.h"

#include <algorithm>

#include "gk4nn/core/logger.h"
#include "packages/face_detection/record/tuning_params.h"

namespace face {
namespace {

constexpr int kEyeContactIndex = 0;
constexpr int kFramingIndex = 1;
constexpr uint64_t kCalmPeriod = 4;

}  // namespace

PowerSaveSchedule::Thresholds PowerSaveSchedule::Thresholds::OfUse(int index) {
  return {.errLow = GetTuningParam("powerSavingFldErrLow")[index],
          .errHigh = GetTuningParam("powerSavingFldErrHigh")[index],
          .resume = GetTuningParam("powerSavingFldResume")[index]};
}

PowerSaveSchedule::PowerSaveSchedule() : thresholds_(Thresholds::OfUse(kEyeContactIndex)) {}

PowerSaveSchedule::~PowerSaveSchedule() {
  GK_LOG(kInfo, "Skipped frames: %llu/%llu", static_cast<unsigned long long>(skippedFrames_),
         static_cast<unsigned long long>(frames_));
}

void PowerSaveSchedule::Step(float error) {
  ++frames_;
  skipRun_ = LandmarksRun() ? 0 : skipRun_ + 1;
  skippedFrames_ += !LandmarksRun();
  resumed_ = false;
  if (error >= thresholds_.errLow) {
    calmRun_ = 0;
  } else if (LandmarksRun()) {
    calmRun_ += state_ == kWatch ? 2 : 1;  // kWatch sees only every second frame
    resumed_ = state_ != kSteady && static_cast<float>(calmRun_) > thresholds_.resume;
  }
  state_ = NextState(error);
}

PowerSaveSchedule::State PowerSaveSchedule::NextState(float error) const {
  const State calm = enabled_ ? kSkipPeriodic : kSteady;
  const State moving = error >= thresholds_.errHigh ? kRestless : enabled_ ? kSkipOnce : kWatch;
  switch (state_) {
    case kWatch:
      return resumed_ ? calm : moving;
    case kRestless:
      return resumed_ ? calm : kRestless;
    case kSteady:
      return error >= thresholds_.errLow ? moving : calm;
    case kSkipPeriodic:
      return frames_ % kCalmPeriod == 0 ? kSteady : kSkipPeriodic;
    default:
      return kWatch;
  }
}

void PowerSaveSchedule::SetUsage(uint32_t mask) {
  const Thresholds eye_contact = Thresholds::OfUse(kEyeContactIndex),
                   framing = Thresholds::OfUse(kFramingIndex);
  switch (mask & (kUsedByEyeContact | kUsedByFraming)) {
    case kUsedByEyeContact:
      thresholds_ = eye_contact;
      break;
    case kUsedByFraming:
      thresholds_ = framing;
      break;
    case kUsedByEyeContact | kUsedByFraming:
      thresholds_ = {.errLow = std::min(eye_contact.errLow, framing.errLow),
                     .errHigh = std::min(eye_contact.errHigh, framing.errHigh),
                     .resume = std::max(eye_contact.resume, framing.resume)};
      break;
    default:
      GK_LOG(kDebug, "Parameters unchanged.");
  }
  GK_LOG(kDebug, "Face detection tuning params changed err_low: %f, err_high: %f, resume %f",
         thresholds_.errLow, thresholds_.errHigh, thresholds_.resume);
}

}  // namespace face
