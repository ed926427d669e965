// The default face back end: the CPU face library on a small gray copy of the frame made on the device.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "face_library/kvo_face_detection.h"
#include "face_library/kvo_facial_landmark_detection.h"
#include "gk4nn/core/owners.h"
#include "gk4nn/ops/cv/resample.h"
#include "packages/face_detection/record/face_detector.h"

namespace face {

// Sends the face library's failure reports, from each of its users in the process, to the logger as errors.
void ReportFaceLibraryFailuresToLogger();

// The library's handles and what is exchanged with them.
struct KvoStorage {
  kvo_face_detection* fd = nullptr;
  kvo_facial_landmark_detection* fld = nullptr;
  kvo_face_detection_parameters params = {};
  bool landmarksEnabled = true;
  int32_t faceCount = 0;  // of the last run, or its negative error code
  std::array<kvo_face_detection_result, kMaxFaces> results = {};
  std::array<kvo_facial_landmark_detection_result, kMaxFaces> landmarks = {};
  kvo_image image = {};
  float scale = 1.0f;  // library pixels to frame pixels
};

class FaceDetectionKvo : public FaceDetector {
 public:
  // The gray copy's shorter side: its height for a frame at least as wide as high, else its width.
  static constexpr int kScaledSide = 360;
  // Faces of this library confidence or less are not reported.
  static constexpr int kMinConfidence = 45;

  explicit FaceDetectionKvo(const FaceDetectorParams& params);
  ~FaceDetectionKvo() override;

  int SetParams(const FaceDetectorParams* params) override;
  int LoadFrameAndRun(const gk::Surface& frame, int mode, const std::string& taskSplit) override;
  int LoadFrameAndRun(const uint8_t* image, int mode, const std::string& taskSplit) override;
  std::vector<FaceRecord> GetFaces() override;
  GkDevice* GetDevice() override { return device_; }
  bool IsGpuBackEnd() override { return false; }

 private:
  int CreateDownscale();
  // Detects on the image that storage_->image describes.
  int Run(const uint8_t* image, int mode);

  int32_t width_ = 0;
  int32_t height_ = 0;
  std::unique_ptr<KvoStorage> storage_;
  std::vector<std::vector<Point2f>> landmarkLists_;
  GkDevice* device_ = nullptr;
  gk::OwnedDevice ownDevice_;
  gk::OwnedProgram program_;
  GkQueue* queue_ = nullptr;
  gk::Surface resized_;
  std::unique_ptr<gk::vis::module::Resample> resample_;
  gk::vis::ResampleParameter resampleParams_;
  std::vector<uint8_t> frameBuffer_;
};

// The width of a frame scaled to `rows` rows, made even.
int ScaledWidth(int width, int height, int rows);

struct ScaledSize {
  int width, height;
};
// The gray copy of a frame: the shorter side 360, the longer one in proportion and even. A tall frame scaled
// to 360 rows would leave too few columns for faces of a tenth of its width to reach the cascades' window.
ScaledSize ScaledSizeOf(int width, int height);

// The record's view of a library face: a profile when the face is turned far to either side, else frontal.
int ViewOf(int rop_angle);

}  // namespace face
