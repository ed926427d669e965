// The description of a detected face that the whole system passes around.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "face_library/common/kvo_types.h"
#include "packages/face_detection/record/geometry.h"

namespace face {

inline constexpr int kLandmarkCount = 40;
inline constexpr int kCenterLandmark = 19;  // the tip of the nose

// The landmarks that outline an eye. Left and right are those of the image.
struct EyeLandmarks {
  int left, right, top, bottom;
};
inline constexpr EyeLandmarks kLeftEye{.left = 10, .right = 8, .top = 9, .bottom = 11};
inline constexpr EyeLandmarks kRightEye{.left = 12, .right = 14, .top = 13, .bottom = 15};

// Where each of the 40 landmarks stands among the face library's 78.
inline constexpr std::array<int, kLandmarkCount> kLibraryLandmarks = {
    0,  1,  2,  3,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 27, 28, 29,
    30, 31, 32, 33, 35, 37, 39, 41, 43, 46, 47, 48, 50, 51, 52, 53, 56, 61, 66, 69};

class FaceRecord {
 public:
  FaceRecord() : landmarks_(kLandmarkCount) {}
  // Takes exactly kLandmarkCount points: missing ones lie at the origin.
  explicit FaceRecord(std::vector<Point2f> landmarks) : landmarks_(std::move(landmarks)) {
    landmarks_.resize(kLandmarkCount);
  }

  const std::vector<Point2f>& GetLandmarks() const { return landmarks_; }

  // The landmarks' box if asked for, or if the back end gave no rectangle.
  BoundingBox GetRect(bool fromLandmarks = false) const;
  void SetRect(const BoundingBox& rect) { rect_ = rect; }

  // 0 is frontal.
  int32_t GetView() const { return view_; }
  void SetView(int32_t view) { view_ = view; }

  // Lower is more certain.
  int32_t GetConfidence() const { return confidence_; }
  void SetConfidence(int32_t confidence) { confidence_ = confidence; }

  const kvo_face_detection_result& GetLibraryResult() const { return libraryResult_; }
  void SetLibraryResult(const kvo_face_detection_result& result) { libraryResult_ = result; }

  uint64_t Area() const;
  Point2f GetCenterPoint() const { return landmarks_[kCenterLandmark]; }
  // 2.5 x height / width of the narrower eye; 0 for an eye without width.
  float GetEyeOpening() const;
  // Radians, counter-clockwise on the screen.
  float GetRoll() const;
  // 0 for a frontal face, and for landmarks too degenerate to tell.
  float GetYaw() const;

  // Landmark by landmark; every other field comes from the left operand.
  FaceRecord operator*(float factor) const;
  FaceRecord operator+(const FaceRecord& other) const;
  FaceRecord operator-(const FaceRecord& other) const { return *this + other * -1.0f; }

 private:
  std::vector<Point2f> landmarks_;
  BoundingBox rect_;
  int32_t view_ = 0;
  int32_t confidence_ = 0;
  kvo_face_detection_result libraryResult_{.tracking_id = 0};
};

inline bool AreaLess(const FaceRecord& a, const FaceRecord& b) { return a.Area() < b.Area(); }

// The box through an eye's four landmarks.
BoundingBox TightEyeBox(const std::vector<Point2f>& landmarks, const EyeLandmarks& eye);

}  // namespace face
