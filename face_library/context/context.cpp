// The detection context, and the process-wide table of live ones.
#include "face_library/context/context.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "face_library/common/report.h"

namespace kvo {
namespace {

constexpr float kDefaultResizeScale = 1.259921f;

struct LiveContexts {
  std::mutex lock;
  Context* contexts[kMaxNumContexts] = {};
  int count = 0;
};

LiveContexts& Live() {
  static LiveContexts live;
  return live;
}

bool SameParameters(const kvo_face_detection_parameters& a, const kvo_face_detection_parameters& b) {
  return a.max_num_faces == b.max_num_faces && a.min_face_ratio == b.min_face_ratio &&
         a.num_rollover_frames == b.num_rollover_frames && a.rip_range == b.rip_range &&
         a.rop_range == b.rop_range;
}

}  // namespace

uint64_t RopRipFlags(const kvo_face_detection_parameters& params) {
  const int rop_extent = params.rop_range < 46 ? 0 : 90;
  const int rip_extent = (params.rip_range + 14) / 30 * 30;  // a remainder of 16 or more rounds up
  uint64_t flags = 0;
  for (int rop = -rop_extent; rop <= rop_extent; rop += 90) {
    for (int rip = -rip_extent; rip <= rip_extent; rip += 30) flags |= ViewFlag(rop, rip);
  }
  return flags;
}

int32_t CalculateMinFaceSize(int32_t width, int32_t height, float ratio) {
  if (width < 1 || height < 1) return 0;
  return static_cast<int32_t>(std::min(width, height) * ratio);
}

Context* Context::Create(const kvo_face_detection_config* config) {
  LiveContexts& live = Live();
  std::lock_guard guard(live.lock);
  if (live.count >= kMaxNumContexts) return nullptr;
  Owned<Context> context;
  if (!Allocates([&] { return (context = new Context()) != nullptr; })) return nullptr;
  if (context->Construct(config) < 0) return nullptr;
  live.contexts[live.count++] = context.get();
  return context.release();
}

void Context::Destroy(Context* context) {
  LiveContexts& live = Live();
  {
    std::lock_guard guard(live.lock);
    Context** const end = live.contexts + live.count;
    Context** const found = std::find(live.contexts, end, context);
    if (found == end) return;
    *found = live.contexts[--live.count];
    live.contexts[live.count] = nullptr;
  }
  delete context;
}

Context* Context::Find(const kvo_face_detection* fd) {
  if (!fd) return nullptr;
  LiveContexts& live = Live();
  std::lock_guard guard(live.lock);
  for (int i = 0; i < live.count; ++i) {
    if (live.contexts[i]->kvo_fd_.get() == fd) return live.contexts[i];
  }
  return nullptr;
}

int Context::Construct(const kvo_face_detection_config* config) {
  KVO_CHECK_ARG(config != nullptr);
  const uint64_t rop_rip_flags = RopRipFlags(parameters_);
  Scheduler::Builder sbuilder;
  KVO_CHECK(sbuilder.SetRopRipFlags(rop_rip_flags));
  KVO_CHECK(sbuilder.SetMinFaceSize(
      CalculateMinFaceSize(this->image_width_, this->image_height_, this->parameters_.min_face_ratio)));
  KVO_CHECK(sbuilder.SetNumRolloverFrames(30));
  KVO_CHECK(sbuilder.SetResizeScale(kDefaultResizeScale));
  KVO_CHECK(sbuilder.SetInitialImageSize(1920, 1080));
  scheduler_ = Scheduler::Create(sbuilder);
  KVO_ASSERT(this->scheduler_ != nullptr);
  face_detector_ = FaceDetector::Create(rop_rip_flags, kMaxNumSupportedFaces);
  KVO_ASSERT(this->face_detector_);
  face_tracker_ = FaceTracker::Create(face_detector_.get(), kMaxNumSupportedFaces);
  KVO_ASSERT(this->face_tracker_);
  face_tracker_->SetImageProperties(1920, 1080, 0);
  KVO_CHECK(this->InitApiObject(config));
  return kvo_success;
}

int Context::InitApiObject(const kvo_face_detection_config* config) {
  KVO_CHECK_ALLOC(this->kvo_fd_ = static_cast<kvo_face_detection*>(malloc(sizeof(*this->kvo_fd_))));
  *kvo_fd_ = {.version = config->version,
              .max_supported_faces_in_image = kMaxNumSupportedFaces,
              .max_supported_faces_in_preview = kMaxNumSupportedFaces,
              .rip_range_max = 180,
              .rip_range_step = 30,
              .rop_range_max = 90,
              .rop_range_step = 90};
  return kvo_success;
}

int Context::ApplyParameters() {
  const uint64_t rop_rip_flags = RopRipFlags(parameters_);
  KVO_CHECK(this->scheduler_->SetRopRipFlags(rop_rip_flags));
  KVO_CHECK(this->scheduler_->SetMinFaceSize(
      CalculateMinFaceSize(this->image_width_, this->image_height_, this->parameters_.min_face_ratio)));
  KVO_CHECK(this->scheduler_->SetNumRolloverFrames(this->parameters_.num_rollover_frames));
  KVO_CHECK(this->scheduler_->Reset(true));
  KVO_CHECK(this->face_detector_->SetMaxNumFaces(this->parameters_.max_num_faces));
  KVO_CHECK(this->face_detector_->SetRopRip(rop_rip_flags));
  KVO_CHECK(this->face_tracker_->SetMaxNumFaces(this->parameters_.max_num_faces));
  face_tracker_->Clear();
  return kvo_success;
}

// Checks everything before it changes anything, and goes back to the old parameters when a step fails.
int Context::SetParameters(const kvo_face_detection_parameters& parameters) {
  if (SameParameters(parameters, parameters_)) return kvo_success;
  KVO_CHECK_ARG(parameters.max_num_faces > 0 && parameters.max_num_faces <= kMaxNumSupportedFaces);
  KVO_CHECK_ARG(parameters.min_face_ratio > 0.0f && parameters.min_face_ratio < 1.0f);
  KVO_CHECK_ARG(parameters.num_rollover_frames > 0);
  KVO_CHECK_ARG(parameters.rip_range <= 180);
  KVO_CHECK_ARG(parameters.rop_range <= 90);
  const kvo_face_detection_parameters old = parameters_;
  parameters_ = parameters;
  if (const int code = ApplyParameters(); code < 0) {
    parameters_ = old;
    ApplyParameters();
    return KVO_REPORT(code, "from this->ApplyParameters()");
  }
  return kvo_success;
}

int Context::SetCurrentImageProperties(int32_t width, int32_t height, int32_t rotation) {
  if (width == image_width_ && height == image_height_ && rotation == image_rotation_) return kvo_success;
  KVO_CHECK_ARG(width > 0 && height > 0 && rotation % 90 == 0);
  const int old_width = image_width_, old_height = image_height_, old_rotation = image_rotation_;
  const auto apply = [this] {
    // The new size is checked against the smallest face, which is still the old size's: lower it first.
    KVO_CHECK(this->scheduler_->SetMinFaceSize(0));
    KVO_CHECK(this->scheduler_->SetImageSize(this->image_width_, this->image_height_));
    KVO_CHECK(this->scheduler_->SetMinFaceSize(
        CalculateMinFaceSize(this->image_width_, this->image_height_, this->parameters_.min_face_ratio)));
    KVO_CHECK(this->scheduler_->Reset(true));
    face_tracker_->SetImageProperties(image_width_, image_height_, image_rotation_);
    return static_cast<int>(kvo_success);
  };
  image_width_ = width, image_height_ = height, image_rotation_ = rotation;
  if (const int code = apply(); code < 0) {
    image_width_ = old_width, image_height_ = old_height, image_rotation_ = old_rotation;
    apply();
    return KVO_REPORT(code, "from apply()");
  }
  return kvo_success;
}

int Context::Reset() {
  KVO_CHECK(this->scheduler_->Reset(false));
  face_tracker_->SetImageProperties(image_width_, image_height_, image_rotation_);
  return kvo_success;
}

}  // namespace kvo
