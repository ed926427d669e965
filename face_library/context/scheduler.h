// Spreads the full face search over frames within a budget, after paying for re-detection of tracked faces.
#pragma once

#include <array>
#include <list>
#include <utility>
#include <vector>

#include "face_library/common/angles.h"
#include "face_library/common/memory.h"
#include "face_library/detection/detection_job.h"
#include "face_library/tracking/face_tracker.h"

namespace kvo {

using LevelSize = std::pair<int32_t, int32_t>;

// Levels for faces from `min_face_size` up, smallest level first: each makes a face of some size 32 pixels.
std::vector<LevelSize> ImagePyramidSizes(int width, int height, int min_face_size, float resize_scale);

class Scheduler {
 public:
  class Builder {
   public:
    int SetRopRipFlags(uint64_t rop_rip_flags);
    int SetMinFaceSize(int32_t min_face_size);
    int SetNumRolloverFrames(int32_t num_rollover_frames);
    int SetResizeScale(float resize_scale);
    int SetInitialImageSize(int32_t width, int32_t height);

   private:
    friend class Scheduler;
    uint64_t rop_rip_flags_ = kEntireRopRipFlags;
    int32_t min_face_size_ = 32;
    int32_t num_rollover_frames_ = 30;
    float resize_scale_ = 1.259921f;
    int32_t initial_image_width_ = 1920;
    int32_t initial_image_height_ = 1080;
  };

  static Owned<Scheduler> Create(const Builder& builder);
  int Construct(const Builder& builder);

  int SetRopRipFlags(uint64_t rop_rip_flags);
  int SetMinFaceSize(int32_t min_face_size);
  int SetNumRolloverFrames(int32_t num_rollover_frames);
  int SetImageSize(int32_t width, int32_t height);
  int Reset(bool recalculate);

  // Priority 0: faces awaiting re-detection; 1: faces registered by the last detection.
  void SetTrackedFaces(const std::vector<DetectedFace>& faces, int priority);

  int Prepare();
  int GetCurrentTrackingJobs(std::vector<TrackingJob>* jobs);
  int GetCurrentDetectionJobs(std::vector<DetectionJob>* jobs);
  int Finish();
  const std::vector<DetectionJob>& GetAllJobs() const { return all_jobs_; }
  // Re-detection around a face: its region and the views near its own and turned half a circle from them,
  // with what that costs; false when the region lies outside the image.
  bool MakeTrackingJob(const DetectedFace& face, TrackingJob* job, int64_t* price) const;

  bool prepared() const { return prepared_; }
  int64_t total_cost() const { return total_cost_; }
  int64_t cost_per_frame() const { return cost_per_frame_; }
  const std::vector<LevelSize>& pyramid_sizes() const { return image_pyramid_sizes_; }
  const std::vector<std::pair<int32_t, int32_t>>& rop_rip_angles() const { return rop_rip_angles_; }

 private:
  static constexpr int kNumPriorities = 2;
  struct BudgetEntry {
    int32_t frames;
    int64_t amount;
  };

  int Calculate();

  uint64_t rop_rip_flags_ = kEntireRopRipFlags;
  int32_t min_face_size_ = 32;
  int32_t num_rollover_frames_ = 30;
  int32_t image_width_ = 0;
  int32_t image_height_ = 0;
  float resize_scale_ = 1.259921f;
  std::vector<LevelSize> image_pyramid_sizes_;
  std::array<std::vector<DetectedFace>, kNumPriorities> tracked_faces_;
  std::vector<DetectionJob> all_jobs_;
  bool prepared_ = false;
  bool detection_job_processed_ = false;
  bool tracking_job_processed_ = false;
  int64_t total_cost_ = 0;
  int64_t cost_per_frame_ = 0;
  int64_t budget_ = 0;
  int64_t level_overhead_ = 0;
  std::list<BudgetEntry> budget_queue_;
  int32_t angle_cursor_ = 0;
  int32_t level_cursor_ = 0;
  int32_t row_cursor_ = 0;
  std::vector<std::pair<int32_t, int32_t>> rop_rip_angles_;
  std::vector<DetectionJob> job_templates_;
};

}  // namespace kvo
