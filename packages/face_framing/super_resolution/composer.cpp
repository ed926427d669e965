// The region stage of face framing.
#include "packages/face_framing/super_resolution/composer.h"

#include <algorithm>
#include <cmath>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "gk4nn/ops/cv/resample.h"

namespace sr {
namespace {

constexpr float kEpsilon = 1.1920929e-07f;

float Divisor(float b) { return std::fabs(b) <= kEpsilon ? (b < 0 ? -kEpsilon : kEpsilon) : b; }

// a mod b with the sign of a, as C++ gives it.
int Mod(int a, int b) { return a % b; }

}  // namespace

Composer::Composer(GkDevice* device, const std::array<GkProgram*, 2>& programs, uint32_t width,
                   uint32_t height, bool /*fp16*/)
    : width_(std::max(width, 1u)), height_(std::max(height, 1u)) {
  plain_roi_ = {0, 0, static_cast<int32_t>(width_), static_cast<int32_t>(height_)};
  GkQueue* queue = nullptr;
  if (device) GK_REPORT(device->CreateQueue(queue));
  cv_ctx_ = {.device = device, .program = programs[1], .queue = queue};
  canvas_ = gk::OwnedSurface(device, plain_roi_.width + 1, plain_roi_.height + 1, gk::Format::kNv12);
  auto crop = std::make_shared<gk::vis::module::Resample>(Copy());
  auto display = std::make_shared<gk::vis::module::Resample>(Scale());
  if (canvas_ && crop->IsBuilt() && display->IsBuilt()) {
    crop_ = std::move(crop);
    display_ = std::move(display);
  }
}

Composer::~Composer() = default;

int Composer::ResetControlVec(const std::vector<float>& control) {
  const ScopedTimer timer("sr::Composer::ResetControlVec");
  control_ = control;
  if (control_.size() != 3) {
    GK_LOG(kWarning, "The control vector has %zu values, not 3", control_.size());
    control_.resize(3, 0.0f);
  }
  return 0;
}

int Composer::SetFeathering(float strength) {
  feathering_ = strength;
  return 0;
}

int Composer::SetSrTriggerScale(float scale) {
  if (!std::isfinite(scale) || scale < 1.0f / 16) {
    GK_LOG(kWarning, "SetSrTriggerScale: %f refused, keeping Over %d Max %d", scale, over_, max_size_);
    return GK_INVALID_ARGUMENTS;
  }
  const int over = std::clamp(static_cast<int>(3.0f / scale + 0.5f), 1, 3);
  const int max_size = static_cast<int>(static_cast<float>(height_) / scale + 0.5f);
  GK_LOG(kInfo, "SetSrTriggerScale: %f, Over %d Max %d", scale, over, max_size);
  // The control vector and the feathering set before stay: they are the user's.
  over_ = over;
  max_size_ = max_size;
  return 0;
}

// One pixel more each way than the region: the linear scaling reads the neighbours of its last row and
// column.
gk::vis::ResampleParameter Composer::Copy() const {
  return {.ctx = cv_ctx_,
          .src_x = plain_roi_.x,
          .src_y = plain_roi_.y,
          .src_width = plain_roi_.width + 1,
          .src_height = plain_roi_.height + 1,
          .dst_width = plain_roi_.width + 1,
          .dst_height = plain_roi_.height + 1,
          .interpolator = gk::vis::ResampleParameter::kPoint,
          .channel_type = gk::vis::kNv12};
}

gk::vis::ResampleParameter Composer::Scale() const {
  return {.ctx = cv_ctx_,
          .src_width = plain_roi_.width,
          .src_height = plain_roi_.height,
          .dst_width = static_cast<int>(width_),
          .dst_height = static_cast<int>(height_),
          .interpolator = gk::vis::ResampleParameter::kLinear,
          .channel_type = gk::vis::kNv12};
}

bool Composer::IsValid() const {
  const int64_t w = width_, h = height_;
  return face_roi_.width <= max_size_ && face_roi_.height <= max_size_ &&
         int64_t{plain_roi_.width} * kScale <= w * over_ && int64_t{plain_roi_.height} * kScale <= h * over_;
}

int Composer::SetTargetRegion(std::array<face::BoundingBox, 2>& boxes, bool enable, float reach) {
  const ScopedTimer timer("sr::Composer::SetTargetRegion");
  enabled_ = enable;
  const int W = static_cast<int>(width_), H = static_cast<int>(height_);
  const face::BoundingBox& f = boxes[0];
  const float t = std::isfinite(reach) ? std::clamp(reach, 0.0f, 1.0f) : 0.0f;

  // Before any face, or for a face without size, the display region is the whole frame.
  if (f.width <= 0 || f.height <= 0) {
    plain_roi_ = {0, 0, W, H};
  } else {
    const int top = static_cast<int>(static_cast<float>(f.y - (3 * f.height) / 5) - f.height * t);
    int ph = static_cast<int>(static_cast<float>((3 * f.height) / 20 + f.y + f.height) + f.height * t -
                              static_cast<float>(top));
    ph = std::clamp(ph, 1, H);
    const int pw = std::clamp(
        static_cast<int>(static_cast<float>(W) / Divisor(static_cast<float>(H)) * ph + 0.5f), 1, W);
    const int left = f.x - (pw - f.width) / 2;
    plain_roi_ = {left + std::max(-left, 0) - std::max(left + pw - W, 0),
                  top + std::max(-top, 0) - std::max(top + ph - H, 0), pw, ph};
  }

  // The face region, in the network's steps, inside the display region (and so the frame).
  face::BoundingBox& r = boxes[1];
  r.width = r.width + 16 - Mod(r.width, 16);
  r.height = r.height - Mod(r.height, 8);
  Rect face{.width = std::min(std::max(r.width, 16), plain_roi_.width),
            .height = std::min(std::max(r.height, 8), plain_roi_.height)};
  face.x = std::clamp(r.x, plain_roi_.x, plain_roi_.x + plain_roi_.width - face.width);
  face.y = std::clamp(r.y, plain_roi_.y, plain_roi_.y + plain_roi_.height - face.height);
  face.x -= Mod(face.x - plain_roi_.x, 8);
  face_roi_ = face;

  // Judged on this frame's regions, so no surface is overrun for a frame.
  valid_ = IsValid() && enable;
  highlight_on_ = false;  // no network in this build: the front end sharpens the band instead

  if (display_) {
    GK_CHECK(crop_->Reset(Copy()), "sr::Composer::SetTargetRegion");
    GK_CHECK(display_->Reset(Scale()), "sr::Composer::SetTargetRegion");
  }
  GK_LOG(kDebug, "SR valid: %d, High light ON: %d.", valid_, highlight_on_);
  GK_LOG(kDebug, "Face ROI: [%d %d %d %d]", face_roi_.x, face_roi_.y, face_roi_.width, face_roi_.height);
  GK_LOG(kDebug, "Plain ROI: [%d %d %d %d]", plain_roi_.x, plain_roi_.y, plain_roi_.width, plain_roi_.height);
  GK_LOG(kDebug, "FF Scaling: %.4f:%.4f", W / Divisor(static_cast<float>(plain_roi_.width)),
         H / Divisor(static_cast<float>(plain_roi_.height)));
  return 0;
}

gk::Tasks Composer::Super(const gk::Surface& input, const gk::Surface& output) {
  const ScopedTimer timer("sr::Composer::Super");
  if (!display_) return gk::Tasks(cv_ctx_, GK_NOT_BUILT);
  // The output may be the input: the copy ends before the scaling begins.
  gk::Tasks tasks(cv_ctx_);
  tasks.Append((*crop_)({input}, {}, {canvas_}), true);
  tasks.Append((*display_)({canvas_}, {}, {output}), true);
  return tasks;
}

}  // namespace sr
