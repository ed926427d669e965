// The C interface of landmark detection.
#include "face_library/image/image_check.h"
#include "face_library/kvo_facial_landmark_detection.h"
#include "face_library/landmarks/landmark_detector.h"

namespace {

// Puts a landmark detector behind a C handle. The public struct is the base of an internal one
// that also owns the detector, so run and destroy cast the handle back to reach it. Creation
// checks version and accelerator options, then picks the detector by point count. A count without
// a detector still yields a handle, which run turns down. A handle must come from create, and goes
// to destroy after its last run.
constexpr kvo_face_detection_config kDefaultConfig = {.version = {1, 6, 0, "KVO-1.6.0-FLD"}};

struct kvo_facial_landmark_detection_internal_t : kvo_facial_landmark_detection {
  kvo::AbstractFacialLandmarkDetector* fld_detector;  // owned
};

// All three numbers must match: 1.6.1 is refused by 1.6.0. The version's text is not compared.
bool IsSupported(const kvo_version& version) {
  const kvo_version& ours = kDefaultConfig.version;
  return version.major == ours.major && version.minor == ours.minor && version.patch == ours.patch;
}

// An option counts only when its accelerator is switched on: enable_gpu with accel_option0 == 0
// fails, but a zero option with enable_gpu off passes.
bool LacksAccelerator(const kvo_face_detection_config& config) {
  return (config.acceleration.enable_gpu == kvo_true && config.accel_option0 == 0) ||
         (config.acceleration.enable_aux == kvo_true && config.accel_option1 == 0);
}

constexpr struct {
  int points;
  kvo::FldType type;
} kDetectors[] = {{kvo::kFldPoint27, kvo::FldType::kSdm27},
                  {kvo::kFldPoint50, kvo::FldType::kSvd50},
                  {kvo::kFldPoint78, kvo::FldType::kSvd78}};

}  // namespace

int32_t kvo_facial_landmark_detection_get_default_config(kvo_face_detection_config* config) {
  if (!config) return kvo_err_invalid_argument;
  *config = kDefaultConfig;
  return kvo_success;
}

int32_t kvo_facial_landmark_detection_create(const kvo_face_detection_config* config,
                                             kvo_facial_landmark_detection** fld, int32_t num_points) {
  KVO_CHECK_ARG(fld != nullptr);
  *fld = nullptr;
  kvo::OwnedBlock<kvo_facial_landmark_detection_internal_t> self;
  // clang-format off
  KVO_CHECK_ALLOC(self = (kvo_facial_landmark_detection_internal_t *)kvo_calloc(1, sizeof(kvo_facial_landmark_detection_internal_t)));
  // clang-format on
  if (!config) config = &kDefaultConfig;
  KVO_FAIL_UNLESS(IsSupported(config->version), kvo_err_not_supported, "");
  KVO_FAIL_UNLESS(!LacksAccelerator(*config), kvo_err_not_supported, "");

  self->version = config->version;
  self->num_points = num_points;
  // With 50 points the first entry is skipped and the second creates a kSvd50 detector. With 60
  // none matches, and fld_detector stays null from the zeroed allocation.
  for (const auto& [points, type] : kDetectors) {
    if (points != num_points) continue;
    // The block comes from kvo_calloc and no destructor runs on it, so it holds a raw pointer that
    // destroy must delete.
    self->fld_detector = kvo::AbstractFacialLandmarkDetector::Create(type, points).release();
    KVO_ASSERT(self->fld_detector != nullptr);
  }
  *fld = self.release();
  return kvo_success;
}

void kvo_facial_landmark_detection_destroy(kvo_facial_landmark_detection* fld) {
  auto* const self = static_cast<kvo_facial_landmark_detection_internal_t*>(fld);
  if (self) delete self->fld_detector;
  kvo_free(self);
}

int32_t kvo_facial_landmark_detection_run(kvo_facial_landmark_detection* fld, const kvo_image* image,
                                          kvo_rect face_region, int32_t rip_angle,
                                          kvo_facial_landmark_detection_result* result) {
  KVO_CHECK_ARG(fld != nullptr);
  KVO_CHECK_IMAGE();
  KVO_CHECK_ARG(result != nullptr);
  auto* const self = static_cast<kvo_facial_landmark_detection_internal_t*>(fld);
  KVO_CHECK_COND(self->fld_detector != nullptr, kvo_err_not_supported);
  const kvo::PixelFormat* const format = kvo::FindPixelFormat(image->format);
  KVO_CHECK_COND(format && format->pixel_bytes == 1, kvo_err_not_supported);

  kvo::FacialLandmarkShape shape_result;
  KVO_CHECK(self->fld_detector->ProcessImage(*image, face_region, rip_angle, &shape_result));
  // Two values per point: 78 points need room for 156.
  KVO_CHECK(shape_result.GetAllPoints1D(shape_result.GetPointsNum() * 2, result->points));
  return kvo_success;
}
