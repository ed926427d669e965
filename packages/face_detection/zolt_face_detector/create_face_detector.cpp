// The factory of face back ends.
#include "packages/face_detection/zolt_face_detector/create_face_detector.h"

#include "packages/face_detection/core_kvo/kvo_fld_impl.h"
#include "packages/face_detection/core_v2/face_detection.h"

namespace face {

std::shared_ptr<FaceDetector> CreateFaceDetector(const FaceDetectorParams& params) {
  switch (params.impl) {
    case impl::kKvo:
      return std::make_shared<FaceDetectionKvo>(params);
    case impl::kV2:
    case impl::kQem:
      return std::make_shared<FaceDetectionV2>(params);
    default:
      return nullptr;
  }
}

}  // namespace face
