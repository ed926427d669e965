// Prices of the search, the per-frame budget and the cursors that carry the search from frame to frame.
#include "face_library/context/scheduler.h"

#include <algorithm>
#include <cmath>

#include "face_library/common/rect.h"
#include "face_library/common/report.h"

namespace kvo {
namespace {

constexpr int kWindow = 32;
constexpr int64_t kTrackingLevelOverhead = 80000;
constexpr int64_t kUnsplitPrice = 240001;  // a level slice cheaper than this is never split
constexpr int kMinSliceRows = 32;
constexpr float kTrackingRegionScale = 1.7f;
constexpr float kTrackingMinFace = 0.7f;
constexpr int kRipOrder[] = {0, 30, -30, 60, -60, 90, -90, 120, -120, 150, -150, 180};
constexpr int kRopOrder[] = {0, 90, -90};

// The least multiple of `step` that is not below `value`.
constexpr int CeilToMultiple(int value, int step) {
  const int q = value / step;
  return (q * step < value ? q + 1 : q) * step;
}

int64_t Area(const LevelSize& level) { return int64_t{level.first} * level.second; }

}  // namespace

std::vector<LevelSize> ImagePyramidSizes(int width, int height, int min_face_size, float resize_scale) {
  std::vector<LevelSize> levels;
  if (width < 1 || height < 1 || min_face_size < 1) return levels;
  const int64_t long_side = std::max(width, height), short_side = std::min(width, height);
  const int64_t aspect = short_side * 32768 / long_side;
  for (int64_t l = long_side * kWindow / min_face_size;; l = static_cast<int64_t>(l / resize_scale + 0.5f)) {
    const int64_t s = aspect * l >> 15;
    if (l < kWindow || s < kWindow) break;
    levels.push_back(width >= height ? LevelSize(l, s) : LevelSize(s, l));
  }
  std::reverse(levels.begin(), levels.end());
  return levels;
}

int Scheduler::Builder::SetRopRipFlags(uint64_t rop_rip_flags) {
  KVO_CHECK_ARG(rop_rip_flags > 0 && rop_rip_flags <= kEntireRopRipFlags);
  rop_rip_flags_ = rop_rip_flags;
  return kvo_success;
}

int Scheduler::Builder::SetMinFaceSize(int32_t min_face_size) {
  KVO_CHECK_ARG(min_face_size > 0 && min_face_size <= initial_image_width_ &&
                min_face_size <= initial_image_height_);
  min_face_size_ = std::max(min_face_size, kWindow);
  return kvo_success;
}

int Scheduler::Builder::SetNumRolloverFrames(int32_t num_rollover_frames) {
  KVO_CHECK_ARG(num_rollover_frames > 0);
  num_rollover_frames_ = num_rollover_frames;
  return kvo_success;
}

int Scheduler::Builder::SetResizeScale(float resize_scale) {
  KVO_CHECK_ARG(resize_scale > 1.0f);
  resize_scale_ = resize_scale;
  return kvo_success;
}

int Scheduler::Builder::SetInitialImageSize(int32_t width, int32_t height) {
  KVO_CHECK_ARG(width >= min_face_size_ && height >= min_face_size_);
  initial_image_width_ = width;
  initial_image_height_ = height;
  return kvo_success;
}

Owned<Scheduler> Scheduler::Create(const Builder& builder) {
  Owned<Scheduler> scheduler;
  KVO_CREATE(scheduler, Scheduler, builder);
  return scheduler;
}

int Scheduler::Construct(const Builder& builder) {
  rop_rip_flags_ = builder.rop_rip_flags_;
  min_face_size_ = builder.min_face_size_;
  num_rollover_frames_ = builder.num_rollover_frames_;
  resize_scale_ = builder.resize_scale_;
  image_width_ = builder.initial_image_width_;
  image_height_ = builder.initial_image_height_;
  KVO_CHECK(this->Calculate());
  return kvo_success;
}

int Scheduler::SetRopRipFlags(uint64_t rop_rip_flags) {
  KVO_CHECK_ARG(rop_rip_flags > 0 && rop_rip_flags <= kEntireRopRipFlags);
  rop_rip_flags_ = rop_rip_flags;
  return kvo_success;
}

int Scheduler::SetMinFaceSize(int32_t min_face_size) {
  KVO_CHECK_ARG(min_face_size >= 0 && min_face_size <= image_width_ && min_face_size <= image_height_);
  min_face_size_ = std::max(min_face_size, kWindow);
  return kvo_success;
}

int Scheduler::SetNumRolloverFrames(int32_t num_rollover_frames) {
  KVO_CHECK_ARG(num_rollover_frames > 0);
  num_rollover_frames_ = num_rollover_frames;
  return kvo_success;
}

int Scheduler::SetImageSize(int32_t width, int32_t height) {
  KVO_CHECK_ARG(width >= min_face_size_ && height >= min_face_size_);
  image_width_ = width;
  image_height_ = height;
  return kvo_success;
}

int Scheduler::Reset(bool recalculate) {
  KVO_CHECK_COND(this->prepared_ == false, kvo_err_invalid_status);
  detection_job_processed_ = tracking_job_processed_ = false;
  budget_queue_.clear();
  angle_cursor_ = level_cursor_ = row_cursor_ = 0;
  for (auto& faces : tracked_faces_) faces.clear();
  if (recalculate) KVO_CHECK(this->Calculate());
  return kvo_success;
}

void Scheduler::SetTrackedFaces(const std::vector<DetectedFace>& faces, int priority) {
  if (priority >= 0 && priority < kNumPriorities) tracked_faces_[priority] = faces;
}

// Builds everything anew, and keeps it only when it all succeeds.
int Scheduler::Calculate() {
  std::vector<LevelSize> sizes =
      ImagePyramidSizes(image_width_, image_height_, min_face_size_, resize_scale_);
  KVO_CHECK_COND(!sizes.empty(), kvo_err_invalid_status);
  std::vector<std::pair<int32_t, int32_t>> angles;
  for (const int rip : kRipOrder) {
    for (const int rop : kRopOrder) {
      if (rop_rip_flags_ & ViewFlag(rop, rip)) angles.emplace_back(rop, rip);
    }
  }
  KVO_CHECK_COND(!angles.empty(), kvo_err_invalid_status);
  std::vector<DetectionJob> templates, all;
  int64_t area = 0;
  for (const LevelSize& level : sizes) {
    templates.emplace_back(level.first, level.second);
    DetectionJob& full = all.emplace_back(level.first, level.second);
    for (const auto& [rop, rip] : angles) full.AddView(rop, rip, 0, level.second);
    area += Area(level);
  }
  const int64_t views = static_cast<int64_t>(angles.size());
  const double per_view = std::max(1.0, static_cast<double>(num_rollover_frames_) / views);
  level_overhead_ = static_cast<int64_t>(per_view * 80000);
  total_cost_ = views * (area + level_overhead_ * static_cast<int64_t>(sizes.size()));
  cost_per_frame_ = total_cost_ / num_rollover_frames_;
  image_pyramid_sizes_ = std::move(sizes);
  rop_rip_angles_ = std::move(angles);
  job_templates_ = std::move(templates);
  all_jobs_ = std::move(all);
  angle_cursor_ = level_cursor_ = row_cursor_ = 0;
  return kvo_success;
}

int Scheduler::Prepare() {
  if (prepared_) return kvo_err_invalid_status;
  if (budget_queue_.empty()) {
    budget_ = cost_per_frame_;
  } else {
    BudgetEntry& first = budget_queue_.front();
    budget_ = first.amount;
    if (--first.frames < 1) budget_queue_.pop_front();
  }
  detection_job_processed_ = tracking_job_processed_ = false;
  prepared_ = true;
  return kvo_success;
}

bool Scheduler::MakeTrackingJob(const DetectedFace& face, TrackingJob* job, int64_t* price) const {
  const kvo_rect region =
      ClipTo(ScaleAboutCenter(face.rect, kTrackingRegionScale), image_width_, image_height_);
  if (!IsValid(region)) return false;
  const int min_face = std::max(static_cast<int>(kTrackingMinFace * Width(face.rect)), min_face_size_);
  const std::vector<LevelSize> levels =
      ImagePyramidSizes(Width(region), Height(region), min_face, resize_scale_);
  // A profile, or a face turned part of the way to one, is looked for in its own profile view and frontally.
  const int rop_high = face.rop_angle == 0 ? 90 : 90 * ((face.rop_angle + 89) / 90);
  const int rop_low = face.rop_angle == 0 ? -90 : rop_high - 90;
  const bool aligned = face.rip_angle % 30 == 0;
  // Rounded up, so that a face tilted -45 degrees is looked for between -60 and -30.
  const int rip_last = aligned ? face.rip_angle + 30 : CeilToMultiple(face.rip_angle, 30);
  const int rip_first = aligned ? face.rip_angle - 30 : rip_last - 30;
  // And the same turned half a circle, where those views are searched: a face that a view turned away from it
  // found is then seen again the right way up, and the better windows set its angle.
  std::vector<std::pair<int, int>> views;
  for (const int turn : {0, 180}) {
    for (int rop = rop_low; rop <= rop_high; rop += 90) {
      for (int rip = rip_first + turn; rip <= rip_last + turn; rip += 30) {
        if (rop_rip_flags_ & ViewFlag(rop, rip)) views.emplace_back(rop, NormalizeAngle180(rip));
      }
    }
  }
  *job = {.tracking_id = face.id, .region = region};
  int64_t area = 0;
  for (const LevelSize& level : levels) {
    DetectionJob& detection = job->jobs.emplace_back(level.first, level.second);
    for (const auto& [rop, rip] : views) detection.AddView(rop, rip, 0, level.second);
    area += Area(level);
  }
  if (views.empty()) job->jobs.clear();
  *price = static_cast<int64_t>(views.size()) * area +
           static_cast<int64_t>(levels.size()) * kTrackingLevelOverhead;
  return true;
}

int Scheduler::GetCurrentTrackingJobs(std::vector<TrackingJob>* jobs) {
  KVO_CHECK_COND(this->prepared_ && !this->tracking_job_processed_, kvo_err_invalid_status);
  KVO_CHECK_ARG(jobs != nullptr);
  int64_t spent = 0;
  for (const auto& faces : tracked_faces_) {
    for (const DetectedFace& face : faces) {
      if (spent >= budget_) break;
      TrackingJob job;
      int64_t price = 0;
      if (!MakeTrackingJob(face, &job, &price)) continue;
      spent += price;
      jobs->push_back(std::move(job));
    }
  }
  const int64_t extra = spent / num_rollover_frames_;
  if (extra > 0) {
    int64_t frames = 0;
    for (BudgetEntry& entry : budget_queue_) {
      entry.amount += extra;
      frames += entry.frames;
    }
    if (frames < num_rollover_frames_) {
      budget_queue_.push_back(
          {static_cast<int32_t>(num_rollover_frames_ - frames - 1), cost_per_frame_ + extra});
    }
  }
  budget_ -= spent;
  tracking_job_processed_ = true;
  return kvo_success;
}

int Scheduler::GetCurrentDetectionJobs(std::vector<DetectionJob>* jobs) {
  if (!prepared_ || detection_job_processed_ || !jobs) return kvo_err_invalid_status;
  *jobs = job_templates_;
  const int num_levels = static_cast<int>(job_templates_.size());
  const int num_angles = static_cast<int>(rop_rip_angles_.size());
  if (budget_ > 0) {
    for (int64_t allowance = std::min(total_cost_, budget_); allowance > 0;) {
      DetectionJob& job = (*jobs)[level_cursor_];
      const int64_t w = job.GetWidth(), h = job.GetHeight(), s = row_cursor_;
      const int64_t rest = (s > 0 ? (h - s) * w : w * h) + level_overhead_;
      int64_t end = h;
      if (rest <= allowance || rest < kUnsplitPrice) {
        row_cursor_ = 0;
      } else {
        const int64_t n = std::max<int64_t>((allowance - level_overhead_ + w - 1) / w, kMinSliceRows);
        if (h - (s + n) < kMinSliceRows) {
          row_cursor_ = 0;
        } else {
          end = s + n;
          row_cursor_ = static_cast<int32_t>(end);
        }
      }
      const auto [rop, rip] = rop_rip_angles_[angle_cursor_];
      job.AddView(rop, rip, static_cast<int>(s), static_cast<int>(end));
      if (row_cursor_ == 0 && ++level_cursor_ >= num_levels) {
        level_cursor_ = 0;
        angle_cursor_ = (angle_cursor_ + 1) % num_angles;
      }
      allowance -= w * (end - s) + level_overhead_;
    }
  }
  std::erase_if(*jobs, [](const DetectionJob& job) { return job.rop_rip_angles.empty(); });
  detection_job_processed_ = true;
  return kvo_success;
}

int Scheduler::Finish() {
  if (!prepared_) return kvo_err_invalid_status;
  if (!detection_job_processed_) budget_queue_.clear();
  prepared_ = false;
  return kvo_success;
}

}  // namespace kvo
