// The face tracker: drives a back end, and follows its first face with filtered landmarks, eye regions and a
// weight. It has no lock of its own.
#pragma once

#include <memory>

#include "packages/face_detection/record/eye_regions.h"
#include "packages/face_detection/record/face_detector.h"
#include "packages/face_detection/zolt_face_detector/landmark_filter.h"
#include "packages/face_detection/zolt_face_detector/power_save_schedule.h"

class ZoltFaceDetector {
 public:
  // With the back end that params.impl names. If there is no such back end, no face is ever found.
  explicit ZoltFaceDetector(const face::FaceDetectorParams& params);
  ZoltFaceDetector(const face::FaceDetectorParams& params, std::shared_ptr<face::FaceDetector> detector);

  // The step of one frame. A failure of the back end is returned and leaves the results as they were.
  int RunDetectFaces(const gk::Surface& frame, int eyeRoiMargin, int mode, const std::string& taskSplit);
  int RunDetectFaces(const uint8_t* gray, int eyeRoiMargin, int mode, const std::string& taskSplit);

  // As last measured.
  std::vector<face::FaceRecord> GetFaces() const { return faces_; }
  int GetFaceNumber() const { return static_cast<int>(faces_.size()); }
  // Filtered or predicted.
  face::FaceRecord GetCurrentFace() const { return currentFace_; }
  face::EyeRegions GetEyeRegions() const;
  float GetRunningWeight() const { return std::clamp(runningWeight_, 0.0f, 1.0f); }
  // The same without the eye opening (face::ComputeWeightWithoutEyes).
  float GetWeightWithoutEyes() const { return std::clamp(weightWithoutEyes_, 0.0f, 1.0f); }
  // Also while a lost face fades, by its weight without the eye opening.
  bool HasFace() const;
  GkDevice* GetDevice() const { return device_; }

  void SetGlassesWeight(float weight) { glassesWeight_ = weight; }
  int SetPowerSave(bool enabled);
  // A mask of the face::kUsedBy... bits.
  int SetUsage(uint32_t mask);

  void DebugDumpBoundingBox() const;

 private:
  template <class Frame>
  int Run(const Frame& frame, int margin, int mode, const std::string& taskSplit);
  void StepSchedule();
  void UpdateFaces(int margin);
  void Follow(const face::FaceRecord& measurement, float dt);
  void AdaptGain();
  void LocateEyes();
  void predictLostFace();

  face::FaceDetectorParams params_;
  face::PowerSaveSchedule powerSave_;
  std::shared_ptr<face::FaceDetector> detector_;
  GkDevice* device_;

  std::vector<face::FaceRecord> faces_;
  face::FaceRecord currentFace_;
  face::LandmarkFilter filter_;
  face::EyeRegions eyes_;
  bool tracking_ = false;
  float landmarkError_ = 0;
  float runningWeight_ = 0;
  float weightWithoutEyes_ = 0;
  float glassesWeight_ = 0;

  float errLow_;  // the landmark error from which the gain rises
  float alpha_;
  float beta_;
  float timeStep_;
};
