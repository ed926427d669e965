// The tracked faces' states, template matching between detections, and confirmation by re-detection.
#include "face_library/tracking/face_tracker.h"

#include <algorithm>
#include <cstdlib>

#include "face_library/common/angles.h"
#include "face_library/common/rect.h"
#include "face_library/detection/face_detector.h"
#include "face_library/image/gray_resize.h"

namespace kvo {
namespace {

constexpr int32_t kLostCountdown = 1;
// A check that finds the face turned by more than this corrects it; nearer, the face stays as it was found.
constexpr int kSameTurn = 60;
constexpr int32_t kRedetectCountdown = 4;

// Gives the detector its face limit back however re-detection ends.
class MaxFacesRestorer {
 public:
  explicit MaxFacesRestorer(FaceDetector* detector)
      : detector_(detector), count_(detector->GetMaxNumFaces()) {}
  ~MaxFacesRestorer() {
    if (const int code = detector_->SetMaxNumFaces(count_); code < 0) {
      ReportException("FaceTracker::TrackedFace::Redetect", __LINE__, code,
                      "from detector->SetMaxNumFaces(orig_num_faces)");
    }
  }

 private:
  FaceDetector* detector_;
  int count_;
};

}  // namespace

bool TrackedOverlap(const kvo_rect& a, const kvo_rect& b) {
  const int ma = (a.right - a.left) >> 3, mb = (b.right - b.left) >> 3;
  return std::max(a.left + ma, b.left + mb) <= std::min(a.right - ma, b.right - mb) &&
         std::max(a.top + ma, b.top + mb) <= std::min(a.bottom - ma, b.bottom - mb);
}

Owned<FaceTracker::TrackedFace> FaceTracker::TrackedFace::Create(const kvo_image& img,
                                                                 const DetectedFace& face,
                                                                 int32_t tracking_id) {
  Owned<TrackedFace> tface;
  KVO_CREATE(tface, FaceTracker::TrackedFace, img, face, tracking_id);
  return tface;
}

int FaceTracker::TrackedFace::Construct(const kvo_image& img, const DetectedFace& face, int32_t tracking_id) {
  KVO_CHECK_ARG(tracking_id >= 0);
  KVO_CHECK_ALLOC(this->block_matcher_ = new block_matcher());
  face_ = face;
  face_.id = tracking_id;
  filter_.Init(face.rect);
  KVO_CHECK(this->Update(img, face));
  state_ = kNew;
  lost_countdown_ = kLostCountdown;
  redetect_countdown_ = kRedetectCountdown;
  return kvo_success;
}

int FaceTracker::TrackedFace::Update(const kvo_image& img, const DetectedFace& face) {
  const kvo_image& c_img = img;
  exact_region_ = face.rect;
  face_.rop_angle = face.rop_angle;
  face_.rip_angle = face.rip_angle;
  face_.score = face.score;
  KVO_CHECK(this->block_matcher_->update_block_template(c_img, this->exact_region_));
  face_.rect = filter_.Update(exact_region_);
  return kvo_success;
}

int FaceTracker::TrackedFace::Track(const kvo_image& img) {
  const kvo_image& c_img = img;
  switch (state_) {
    case kNew:
    case kConfirmed: {
      const kvo_rect roi = Expand(exact_region_, 0.5f);
      KVO_CHECK(this->block_matcher_->match(c_img, roi, this->exact_region_));
      if (block_matcher_->lost()) {
        state_ = kMatchLost;
      } else {
        face_.rect = filter_.Update(exact_region_);
      }
      break;
    }
    case kMatchLost:
      if (lost_countdown_-- <= 1) state_ = kAwaitRedetect;
      break;
    case kAwaitRedetect:
      if (redetect_countdown_-- <= 1) state_ = kLost;
      break;
    default:
      break;
  }
  return kvo_success;
}

namespace {

// The best face in the job's region, in the job's levels and views; `found` stays empty when there is none.
int DetectAround(const kvo_image& img, const TrackingJob& job, FaceDetector* detector,
                 std::vector<DetectedFace>* found) {
  found->clear();
  const kvo_rect& rect = job.GetRect();
  KVO_CHECK_ARG(IsValid(rect));
  kvo_image cropped = {.width = Width(rect), .height = Height(rect), .format = kvo_format_gray};
  cropped.stride = cropped.width;
  cropped.size = cropped.stride * cropped.height;
  Owned<uint8_t[]> pixels;
  KVO_CHECK_ALLOC(pixels = new uint8_t[cropped.size]);
  cropped.data = pixels.get();
  KVO_CHECK(crop_resize_grayimage_nn(img.data, img.width, img.height, img.stride, &rect, cropped.data,
                                     cropped.width, cropped.height, cropped.stride));
  const MaxFacesRestorer restorer(detector);
  KVO_CHECK(detector->SetMaxNumFaces(1));
  KVO_CHECK(detector->Detect(job.GetDetectionJobs(), cropped, found));
  for (DetectedFace& face : *found) face.rect = Add(face.rect, {rect.left, rect.top, rect.left, rect.top});
  return kvo_success;
}

}  // namespace

int FaceTracker::TrackedFace::Redetect(const kvo_image& img, const TrackingJob& job, FaceDetector* detector) {
  if (state_ != kNew && state_ != kAwaitRedetect) return kvo_success;
  std::vector<DetectedFace> detected_faces;
  KVO_CHECK(DetectAround(img, job, detector, &detected_faces));
  if (detected_faces.empty()) {
    state_ = kLost;
    return kvo_success;
  }
  const DetectedFace& found = detected_faces[0];
  filter_.Init(found.rect);
  KVO_CHECK_ALLOC(this->block_matcher_ = new block_matcher());
  if (const int code = this->Update(img, found); code < 0) {
    state_ = kLost;  // a matcher without a template would fail every frame from now on
    return KVO_REPORT(code, "from this->Update(img, detected_faces[0])");
  }
  lost_countdown_ = kLostCountdown;
  redetect_countdown_ = kRedetectCountdown;
  state_ = kConfirmed;
  return kvo_success;
}

Owned<FaceTracker> FaceTracker::Create(FaceDetector* detector, int32_t max_num_faces) {
  Owned<FaceTracker> tracker;
  KVO_CREATE(tracker, FaceTracker, detector, max_num_faces);
  return tracker;
}

int FaceTracker::Construct(FaceDetector* detector, int32_t max_num_faces) {
  KVO_CHECK_ARG(detector != nullptr);
  KVO_CHECK_ARG(max_num_faces > 0 && max_num_faces <= kMaxNumSupportedFaces);
  detector_ = detector;
  max_num_faces_ = max_num_faces;
  next_tracking_id_ = 0;
  return kvo_success;
}

void FaceTracker::SetImageProperties(int32_t width, int32_t height, int32_t rotation) {
  Clear();
  image_width_ = width;
  image_height_ = height;
  image_rotation_ = rotation;
}

int FaceTracker::SetMaxNumFaces(int32_t num_faces) {
  KVO_CHECK_ARG(num_faces > 0 && num_faces <= kMaxNumSupportedFaces);
  max_num_faces_ = num_faces;
  while (static_cast<int32_t>(tracked_faces_.size()) > num_faces) tracked_faces_.pop_back();
  return kvo_success;
}

void FaceTracker::RemoveAt(size_t i) {
  tracked_faces_[i] = std::move(tracked_faces_.back());
  tracked_faces_.pop_back();
}

int FaceTracker::Track(const kvo_image& img) {
  KVO_CHECK_ARG(this->image_width_ == img.width && this->image_height_ == img.height);
  KVO_CHECK_ARG(this->image_rotation_ == img.rotation);
  for (size_t i = 0; i < tracked_faces_.size();) {
    KVO_CHECK(this->tracked_faces_[i]->Track(img));
    if (tracked_faces_[i]->state() == kLost) {
      RemoveAt(i);
    } else {
      ++i;
    }
  }
  for (size_t i = 0; i < tracked_faces_.size(); ++i) {
    for (size_t j = i + 1; j < tracked_faces_.size();) {
      if (TrackedOverlap(tracked_faces_[i]->face().rect, tracked_faces_[j]->face().rect)) {
        RemoveAt(j);
      } else {
        ++j;
      }
    }
  }
  return kvo_success;
}

int FaceTracker::Redetect(const kvo_image& img, const std::vector<TrackingJob>& jobs) {
  for (const TrackingJob& job : jobs) {
    const auto face = std::find_if(tracked_faces_.begin(), tracked_faces_.end(),
                                   [&](const auto& f) { return f->face().id == job.tracking_id; });
    if (face == tracked_faces_.end()) continue;
    if (const int code = (*face)->Redetect(img, job, detector_); code < 0) {
      KVO_REPORT(code, "from (*face)->Redetect(img, job, detector_)");
    }
  }
  return kvo_success;
}

int FaceTracker::Register(const kvo_image& img, const DetectedFace& face, const TrackingJob* check) {
  for (const auto& tracked : tracked_faces_) {
    if (TrackedOverlap(tracked->face().rect, face.rect)) return kvo_success;
  }
  if (static_cast<int32_t>(tracked_faces_.size()) >= max_num_faces_) return kvo_success;
  DetectedFace registered = face;
  if (check) {
    std::vector<DetectedFace> found;
    KVO_CHECK(DetectAround(img, *check, detector_, &found));
    if (found.empty()) return kvo_success;
    if (std::abs(NormalizeAngle180(found[0].rip_angle - face.rip_angle)) > kSameTurn) registered = found[0];
  }
  Owned<TrackedFace> tracked_face = TrackedFace::Create(img, registered, next_tracking_id_);
  KVO_ASSERT(tracked_face != nullptr);
  ++next_tracking_id_;
  tracked_faces_.push_back(std::move(tracked_face));
  return kvo_success;
}

}  // namespace kvo
