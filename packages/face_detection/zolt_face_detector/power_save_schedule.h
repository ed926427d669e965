// Decides frame by frame whether landmarks are measured or predicted: a calm face is measured on one frame in
// four, a moving one on every second frame, a restless one on all.
#pragma once

#include <cstdint>

namespace face {

// The bits of a usage mask: who needs the faces.
inline constexpr uint32_t kUsedByEyeContact = 1;
inline constexpr uint32_t kUsedByFraming = 2;
inline constexpr uint32_t kUsedByReports = 4;  // privacy mode or face detection, which need every face

class PowerSaveSchedule {
 public:
  enum State : uint32_t {
    kWatch = 1,         // moderate error: alternates with kSkipOnce
    kRestless = 2,      // high error: measures until calm for long enough
    kSteady = 4,        // calm
    kSkipOnce = 16,     // then kWatch
    kSkipPeriodic = 32  // until every fourth frame, then kSteady
  };

  PowerSaveSchedule();
  PowerSaveSchedule(const PowerSaveSchedule&) = delete;
  PowerSaveSchedule& operator=(const PowerSaveSchedule&) = delete;
  ~PowerSaveSchedule();

  // Once a frame, with the landmark error of the frame before.
  void Step(float error);
  void SetState(State state) { state_ = state; }
  // While disabled, the error is still classified but no frame is skipped.
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  // Takes the thresholds of those uses; the stricter ones if there are two.
  void SetUsage(uint32_t mask);

  bool LandmarksRun() const { return (state_ & (kWatch | kRestless | kSteady)) != 0; }
  bool IsSteady() const { return state_ == kSteady; }
  // Whether the last step ended a restless phase.
  bool Resumed() const { return resumed_; }
  // The frames skipped in a row before this one.
  uint64_t SkipRun() const { return skipRun_; }

 private:
  struct Thresholds {
    static Thresholds OfUse(int index);

    float errLow;   // calm below it
    float errHigh;  // restless from it on
    float resume;   // more calm frames than this end a restless phase
  };

  State NextState(float error) const;

  Thresholds thresholds_;
  State state_ = kSteady;
  bool enabled_ = false;
  bool resumed_ = false;
  uint64_t frames_ = 0;
  uint64_t skippedFrames_ = 0;
  uint64_t calmRun_ = 0;
  uint64_t skipRun_ = 0;
};

}  // namespace face
