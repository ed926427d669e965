// The kernel face back end: the cascade detector and the landmark regressor in one task list per frame.
#pragma once

#include <memory>

#include "gk4nn/core/owners.h"
#include "packages/face_detection/core_v2/fd/fd_model.h"
#include "packages/face_detection/core_v2/fld/fld_model.h"
#include "packages/face_detection/record/face_detector.h"

namespace face {

class FaceDetectionV2 : public FaceDetector {
 public:
  // A face with a confidence of this or more, or an area of at most kMinArea, is not reported.
  static constexpr int32_t kMaxConfidence = 90;
  static constexpr uint64_t kMinArea = 1024;

  explicit FaceDetectionV2(const FaceDetectorParams& params);
  ~FaceDetectionV2() override;

  int LoadFrameAndRun(const gk::Surface& frame, int mode, const std::string& taskSplit) override;
  int LoadFrameAndRun(const uint8_t* image, int mode, const std::string& taskSplit) override;
  std::vector<FaceRecord> GetFaces() override;
  GkDevice* GetDevice() override { return fdParams_.ctx.device; }
  bool IsGpuBackEnd() override { return true; }

  const fd::Detector* CascadeDetector() const { return detector_.get(); }
  const fld::Detector* LandmarkDetector() const { return landmarks_.get(); }

 private:
  int Construct(const FaceDetectorParams& params);

  gk::OwnedDevice ownDevice_;
  gk::OwnedProgram fdProgram_;
  gk::OwnedProgram fldProgram_;
  GkQueue* queue_ = nullptr;
  std::unique_ptr<fd::Detector> detector_;
  std::unique_ptr<fld::Detector> landmarks_;
  fd::DetectorParameter fdParams_;
  fld::DetectorParameter fldParams_;
  int32_t mode_ = kModeFrontal;
  gk::Surface results_;
  gk::Surface resultCount_;
  gk::Surface exitFlags_;
  gk::Surface landmarkSurface_;
  gk::Surfaces work_;  // confidences, merge state, second and first feedback words
};

}  // namespace face
