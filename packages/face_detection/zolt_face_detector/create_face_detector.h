// The factory of face back ends.
#pragma once

#include <memory>

#include "packages/face_detection/record/face_detector.h"

namespace face {

// None for an unknown params.impl.
std::shared_ptr<FaceDetector> CreateFaceDetector(const FaceDetectorParams& params);

}  // namespace face
