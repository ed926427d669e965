// The driver's own face finding: the face library on a reduced luma copy of the frame, faces tracked from
// frame to frame and their 78 landmarks eased over time so that what follows them does not tremble.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "face_library/kvo_face_detection.h"
#include "face_library/kvo_facial_landmark_detection.h"

namespace platform {

struct Point {
  float x = 0;
  float y = 0;
};

inline constexpr int kLandmarks = 78;

struct FaceShape {
  int trackingId = -1;
  std::array<Point, kLandmarks> points{};  // frame pixels
};

class FaceFinder {
 public:
  // None when the library cannot start.
  static std::unique_ptr<FaceFinder> Create();
  ~FaceFinder();
  FaceFinder(const FaceFinder&) = delete;
  FaceFinder& operator=(const FaceFinder&) = delete;

  // The faces of this frame of a video (its luma plane), at most `limit`; valid until the next call.
  std::span<const FaceShape> Find(const uint8_t* luma, int pitch, int width, int height, uint32_t limit);

 private:
  FaceFinder(kvo_face_detection* detector, kvo_facial_landmark_detection* landmarks)
      : detector_(detector), landmarks_(landmarks) {}
  void Reduce(const uint8_t* luma, int pitch, int width, int height);
  void Ease(FaceShape& face) const;

  kvo_face_detection* detector_;
  kvo_facial_landmark_detection* landmarks_;
  int factor_ = 1;  // frame pixels per reduced pixel
  int reducedWidth_ = 0;
  int reducedHeight_ = 0;
  std::vector<uint8_t> reduced_;
  std::vector<uint16_t> columns_;  // the column sums of one reduced row
  int32_t limit_ = 0;
  bool searched_ = false;  // a whole search was made since the last change
  std::array<kvo_face_detection_result, 16> held_{};
  int32_t heldCount_ = 0;
  int heldFrames_ = 0;
  std::vector<FaceShape> faces_;
  std::vector<FaceShape> previous_;
};

}  // namespace platform
