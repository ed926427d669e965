// The factory of face back ends.
#include "packages/face_detection/zolt_face_detector/create_face_detector.h"

namespace face {

std::shared_ptr<FaceDetector> CreateFaceDetector(const FaceDetectorParams& params) {
  switch (params.impl) {
    default:
      return nullptr;
  }
}

}  // namespace face
