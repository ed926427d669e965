// The interface of a face back end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gk4nn/core/surface.h"
#include "packages/face_detection/record/face_record.h"

namespace face {

enum class impl : int32_t { kV2 = 0, kQem = 1, kKvo = 2 };

inline constexpr int32_t kModeFrontal = 0;
inline constexpr int32_t kModeAllViews = 4;
inline constexpr int32_t kMaxFaces = 8;

struct FaceDetectorParams {
  face::impl impl = face::impl::kKvo;
  int32_t width = 0;
  int32_t height = 0;          // may be rounded up from the frame's
  GkDevice* device = nullptr;  // without one, a back end may make its own
  int32_t mode = kModeFrontal;
  float minFace = 0.1f;  // as a fraction of the frame
  bool fldEnabled = true;
  int32_t maxFaces = kMaxFaces;
  uint16_t ripRange = 90;  // tilt, in degrees either way
};

class FaceDetector {
 public:
  virtual ~FaceDetector() = default;

  virtual int SetParams(const FaceDetectorParams* /*params*/) { return 0; }
  // Detects on an NV12 frame.
  virtual int LoadFrameAndRun(const gk::Surface& frame, int mode, const std::string& taskSplit) = 0;
  // Detects on packed gray rows of the size given at construction.
  virtual int LoadFrameAndRun(const uint8_t* image, int mode, const std::string& taskSplit) = 0;
  // The faces of the last run, in frame pixels.
  virtual std::vector<FaceRecord> GetFaces() = 0;
  virtual GkDevice* GetDevice() = 0;
  virtual bool IsGpuBackEnd() = 0;
};

}  // namespace face
