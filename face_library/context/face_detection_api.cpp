// The C interface of face detection and tracking.
#include <algorithm>

#include "face_library/context/context.h"
#include "face_library/image/image_check.h"
#include "face_library/image/kvo_image.h"
#include "face_library/image/pixel_format.h"

namespace {

constexpr kvo_face_detection_config kDefaultConfig = {.version = {1, 6, 0, "KVO-1.6.0-FD"}};

// The gray plane of the image: its own first plane, or a converted copy that it releases.
class GrayImage {
 public:
  GrayImage() = default;
  GrayImage(const GrayImage&) = delete;
  GrayImage& operator=(const GrayImage&) = delete;
  ~GrayImage() { kvo_image_destroy(&buffer_); }

  int Fetch(const kvo_image& image) {
    if (kvo::StartsWithGrayPlane(image.format)) {
      gray_ = image;
      return kvo_success;
    }
    KVO_CHECK(kvo_image_to_gray(&buffer_, &image, 1));
    gray_ = buffer_;
    return kvo_success;
  }
  const kvo_image& image() const { return gray_; }

 private:
  kvo_image gray_;
  kvo_image buffer_;
};

// The scheduler's frame ends however the run ends, so that it never stays prepared.
class FrameGuard {
 public:
  explicit FrameGuard(kvo::Scheduler* scheduler) : scheduler_(scheduler) {}
  ~FrameGuard() {
    if (scheduler_ && scheduler_->prepared()) scheduler_->Finish();
  }

 private:
  kvo::Scheduler* scheduler_;
};

int32_t Confidence(int32_t score) { return std::min(100, 100 + (768 - score) * 50 / 256); }

int32_t WriteResults(const std::vector<kvo::DetectedFace>& faces, kvo_face_detection_result* result,
                     int32_t max_result) {
  const int32_t count = std::min<int32_t>(max_result, static_cast<int32_t>(faces.size()));
  for (int32_t i = 0; i < count; ++i) {
    const kvo::DetectedFace& face = faces[i];
    result[i] = {.rect = face.rect,
                 .confidence = Confidence(face.score),
                 .rip_angle = face.rip_angle,
                 .rop_angle = face.rop_angle,
                 .tracking_id = face.id};
  }
  return count;
}

// What both runs check and do first: the handle's context, and the image's gray plane, whose size and
// rotation become the context's current ones. Its failures are reported as the caller's.
#undef KVO_REPORTING_FUNCTION
#define KVO_REPORTING_FUNCTION caller
int32_t StartRun(const char* caller, kvo_face_detection* fd, const kvo_image* image,
                 const kvo_face_detection_result* result, int32_t max_result, kvo::Context** found,
                 GrayImage* gray) {
  KVO_CHECK_ARG(fd != nullptr);
  KVO_CHECK_IMAGE();
  KVO_CHECK_ARG(result != nullptr && max_result > 0 && max_result <= kvo::kMaxNumSupportedFaces);
  kvo::Context* const context = kvo::Context::Find(fd);
  KVO_ASSERT(context != nullptr);
  const kvo_face_detection_parameters& param = context->parameters();
  KVO_CHECK_ARG(max_result <= static_cast<int32_t>(param.max_num_faces));
  KVO_CHECK(gray->Fetch(*image));
  const kvo_image& gray_image = gray->image();
  KVO_CHECK(context->SetCurrentImageProperties(gray_image.width, gray_image.height, gray_image.rotation));
  *found = context;
  return kvo_success;
}
#undef KVO_REPORTING_FUNCTION
#define KVO_REPORTING_FUNCTION __PRETTY_FUNCTION__

}  // namespace

int32_t kvo_face_detection_get_default_config(kvo_face_detection_config* config) {
  KVO_CHECK_ARG(config != nullptr);
  *config = kDefaultConfig;
  return kvo_success;
}

int32_t kvo_face_detection_create(const kvo_face_detection_config* config, kvo_face_detection** fd) {
  KVO_CHECK_ARG(fd != nullptr);
  *fd = nullptr;
  const kvo_face_detection_config* const kvo_fd_config = config ? config : &kDefaultConfig;
  KVO_CHECK_COND(kvo_fd_config->acceleration.enable_gpu == kvo_false, kvo_err_not_supported);
  KVO_CHECK_COND(kvo_fd_config->acceleration.enable_aux == kvo_false, kvo_err_not_supported);
  kvo::InstallLogCallbacks(*kvo_fd_config);
  kvo::Context* const context = kvo::Context::Create(kvo_fd_config);
  KVO_ASSERT(context != nullptr);
  *fd = context->handle();
  return kvo_success;
}

void kvo_face_detection_destroy(kvo_face_detection* fd) {
  if (kvo::Context* const context = kvo::Context::Find(fd)) kvo::Context::Destroy(context);
}

int32_t kvo_face_detection_default_parameters(int32_t mode, kvo_face_detection_parameters* params) {
  KVO_CHECK_ARG(params != nullptr);
  switch (mode) {
    case 0:
      *params = {32, 0.076f, 180, 90, 5, 0, 0};
      break;
    case 1:
      *params = {1, 0.1f, 180, 90, 5, 0, 0};
      break;
    case 2:
      *params = {10, 0.1f, 180, 90, 5, 1, 1};
      break;
    default:
      break;
  }
  return kvo_success;
}

int32_t kvo_face_detection_get_parameters(const kvo_face_detection* fd,
                                          kvo_face_detection_parameters* params) {
  KVO_CHECK_ARG(fd != nullptr);
  KVO_CHECK_ARG(params != nullptr);
  kvo::Context* const context = kvo::Context::Find(fd);
  KVO_ASSERT(context != nullptr);
  *params = context->parameters();
  return kvo_success;
}

int32_t kvo_face_detection_set_parameters(kvo_face_detection* fd,
                                          const kvo_face_detection_parameters* params) {
  KVO_CHECK_ARG(fd != nullptr);
  KVO_CHECK_ARG(params != nullptr);
  kvo::Context* const context = kvo::Context::Find(fd);
  KVO_ASSERT(context != nullptr);
  KVO_CHECK(context->SetParameters(*params));
  return kvo_success;
}

int32_t kvo_face_detection_reset(kvo_face_detection* fd) {
  KVO_CHECK_ARG(fd != nullptr);
  kvo::Context* const context = kvo::Context::Find(fd);
  KVO_ASSERT(context != nullptr);
  KVO_CHECK(context->Reset());
  return kvo_success;
}

int32_t kvo_face_detection_run_in_preview(kvo_face_detection* fd, const kvo_image* image,
                                          kvo_face_detection_result* result, int32_t max_result) {
  kvo::Context* context = nullptr;
  GrayImage gray;
  // StartRun reports its failures under this function's name.
  if (const int32_t status = StartRun(__func__, fd, image, result, max_result, &context, &gray); status < 0)
    return status;
  KVO_ASSERT(context != nullptr);
  const kvo_image& gray_image = gray.image();
  kvo::Scheduler* const scheduler = context->scheduler();
  kvo::FaceTracker* const tracker = context->face_tracker();
  kvo::FaceDetector* const detector = context->face_detector();
  KVO_CHECK(scheduler->Prepare());
  const FrameGuard frame(scheduler);
  KVO_CHECK(tracker->Track(gray_image));
  scheduler->SetTrackedFaces(tracker->GetAwaitingFaces(), 0);
  std::vector<kvo::TrackingJob> tracking_jobs;
  KVO_CHECK(scheduler->GetCurrentTrackingJobs(&tracking_jobs));
  KVO_CHECK(tracker->Redetect(gray_image, tracking_jobs));

  std::vector<kvo::DetectedFace> faces = tracker->GetActiveFaces();
  if (static_cast<int32_t>(faces.size()) < max_result) {
    std::vector<kvo::DetectionJob> detection_jobs;
    KVO_CHECK(scheduler->GetCurrentDetectionJobs(&detection_jobs));
    std::vector<kvo::DetectedFace> detected_faces;
    KVO_CHECK(detector->Detect(detection_jobs, gray_image, &detected_faces));
    // A new face is confirmed around its place in the views near its own and turned half a circle, at once.
    for (const kvo::DetectedFace& face : detected_faces) {
      kvo::TrackingJob check;
      int64_t price = 0;
      const bool checked = scheduler->MakeTrackingJob(face, &check, &price);
      KVO_CHECK(tracker->Register(gray_image, face, checked ? &check : nullptr));
    }
    scheduler->SetTrackedFaces(tracker->GetNewFaces(), 1);
    faces = tracker->GetActiveFaces();
  }
  KVO_CHECK(scheduler->Finish());
  return WriteResults(faces, result, max_result);
}

int32_t kvo_face_detection_run_in_image(kvo_face_detection* fd, const kvo_image* image,
                                        kvo_face_detection_result* result, int32_t max_result) {
  kvo::Context* context = nullptr;
  GrayImage gray;
  // StartRun reports its failures under this function's name.
  if (const int32_t status = StartRun(__func__, fd, image, result, max_result, &context, &gray); status < 0)
    return status;
  KVO_ASSERT(context != nullptr);
  std::vector<kvo::DetectedFace> faces;
  KVO_CHECK(context->face_detector()->Detect(context->scheduler()->GetAllJobs(), gray.image(), &faces));
  return WriteResults(faces, result, max_result);
}
