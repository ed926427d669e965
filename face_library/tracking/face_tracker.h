// Follows the faces found by the detector from frame to frame, and has them confirmed by re-detection.
#pragma once

#include <vector>

#include "face_library/common/memory.h"
#include "face_library/detection/detection_job.h"
#include "face_library/tracking/block_matcher.h"

namespace kvo {

class FaceDetector;

// Re-detection around one face: its region, and the pyramid of the region in the face's views.
struct TrackingJob {
  int32_t tracking_id = -1;
  kvo_rect region;
  std::vector<DetectionJob> jobs;

  const kvo_rect& GetRect() const { return region; }
  const std::vector<DetectionJob>& GetDetectionJobs() const { return jobs; }
};

class FaceTracker {
 public:
  enum State { kNew = 0, kConfirmed = 1, kMatchLost = 2, kAwaitRedetect = 3, kLost = 4 };

  class TrackedFace {
   public:
    static Owned<TrackedFace> Create(const kvo_image& img, const DetectedFace& face, int32_t tracking_id);
    int Construct(const kvo_image& img, const DetectedFace& face, int32_t tracking_id);

    int Track(const kvo_image& img);
    int Update(const kvo_image& img, const DetectedFace& face);
    int Redetect(const kvo_image& img, const TrackingJob& job, FaceDetector* detector);

    const DetectedFace& face() const { return face_; }
    int state() const { return state_; }

   private:
    DetectedFace face_;
    kvo_rect exact_region_;
    RectKalmanFilter filter_;
    Owned<block_matcher> block_matcher_;
    int32_t state_ = kNew;
    int32_t lost_countdown_ = 1;
    int32_t redetect_countdown_ = 4;
  };

  static Owned<FaceTracker> Create(FaceDetector* detector, int32_t max_num_faces);
  int Construct(FaceDetector* detector, int32_t max_num_faces);

  void SetImageProperties(int32_t width, int32_t height, int32_t rotation);
  void Clear() { tracked_faces_.clear(); }
  int SetMaxNumFaces(int32_t num_faces);

  int Track(const kvo_image& img);
  int Redetect(const kvo_image& img, const std::vector<TrackingJob>& jobs);
  // Follows a face that the search found, unless one held already covers it. With `check`, a re-detection
  // job around the face in its views and those turned half a circle, the face is first looked for again: a
  // view turned far from an upright face can pass a few of its windows on its own. Where the check finds it
  // turned otherwise, the check's box and angles are taken; where it finds nothing, the face is not followed,
  // as the same search on the next frame would drop it.
  int Register(const kvo_image& img, const DetectedFace& face, const TrackingJob* check = nullptr);

  std::vector<DetectedFace> GetAwaitingFaces() const {
    return FacesWhere([](int s) { return s == kAwaitRedetect; });
  }
  std::vector<DetectedFace> GetNewFaces() const {
    return FacesWhere([](int s) { return s == kNew; });
  }
  std::vector<DetectedFace> GetActiveFaces() const {
    return FacesWhere([](int s) { return s != kLost; });
  }

 private:
  template <typename Predicate>
  std::vector<DetectedFace> FacesWhere(Predicate keep) const {
    std::vector<DetectedFace> faces;
    for (const auto& face : tracked_faces_) {
      if (keep(face->state())) faces.push_back(face->face());
    }
    return faces;
  }
  // Removes face i: the last face takes its place.
  void RemoveAt(size_t i);

  FaceDetector* detector_ = nullptr;
  int32_t max_num_faces_ = 0;
  int32_t next_tracking_id_ = -1;
  std::vector<Owned<TrackedFace>> tracked_faces_;
  int32_t image_width_ = 0;
  int32_t image_height_ = 0;
  int32_t image_rotation_ = 0;
};

// Whether two rectangles overlap once each is shrunk by an eighth of its width on every side.
bool TrackedOverlap(const kvo_rect& a, const kvo_rect& b);

}  // namespace kvo
