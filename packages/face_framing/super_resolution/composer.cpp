// The region stage of face framing.
#include "packages/face_framing/super_resolution/composer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "embedded/sr_control.h"
#include "embedded/sr_network.h"
#include "gk4nn/core/logger.h"
#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "gk4nn/utility/dbg/dumper.h"
#include "packages/face_detection/record/geometry.h"
#include "packages/face_framing/super_resolution/program.h"

namespace sr {
namespace {

constexpr float kEpsilon = 1.1920929e-07f;
constexpr int kEsrTemps = 3;
// The paste leaves out this many of the network's columns and rows at each edge (docs/super_resolution.md).
constexpr int kPasteMarginX = 16;
constexpr int kPasteMarginY = 8;

float Divisor(float b) { return std::fabs(b) <= kEpsilon ? (b < 0 ? -kEpsilon : kEpsilon) : b; }

// a mod b with the sign of a, as C++ gives it.
int Mod(int a, int b) { return a % b; }

}  // namespace

Composer::Composer(GkDevice* device, const std::array<GkProgram*, 2>& programs, uint32_t width,
                   uint32_t height, bool fp16)
    : device_(device), mlp_({.layers = 4, .hidden = 32, .blocks = 6, .in_features = 3, .out_channels = 32}) {
  constexpr const char* kName = "sr::Composer::Composer";
  const int w = static_cast<int>(std::max(width, 1u)), h = static_cast<int>(std::max(height, 1u));
  GkQueue* queue = nullptr;
  if (device) GK_REPORT(device->CreateQueue(queue), kName);
  const gk::ModuleContext cv{.device = device, .program = programs[1], .queue = queue};
  pre_params_ = {
      .cv_ctx = cv, .frame_width = w, .frame_height = h, .plain_roi = {0, 0, w, h}, .fp16 = fp16 ? 1 : 0};
  post_params_ = {.cv_ctx = cv,
                  .canvas_width = w,
                  .canvas_height = h,
                  .frame_width = w,
                  .frame_height = h,
                  .frame_width_copy = w,
                  .fp16 = fp16 ? 1 : 0};
  esr_params_ = {.ctx = {.device = device, .program = programs[0], .queue = queue}, .fp16 = fp16 ? 1 : 0};
  if (!device || GK_REPORT(gk::LoadProgram(device, Program(), program_), kName) < 0) {
    GK_LOG(kError, "%s: the super-resolution program cannot be loaded", kName);
    return;
  }
  pre_params_.sr_ctx = post_params_.sr_ctx = {.device = device, .program = program_.get(), .queue = queue};
  initialize(max_size_, over_);
}

Composer::~Composer() = default;

void Composer::DestroySurfaces() {
  esr_temps_.clear();
  crop_rois_.clear();
  sr_input_ = sr_output_ = sr_mask_ = sr_region_ = gk::Surface();
  owned_.clear();
}

int Composer::initialize(int max_size, int over) {
  constexpr const char* kName = "sr::Composer::initialize";
  const std::span<const uint8_t> control = embedded::sr_control();
  GK_CHECK(mlp_.Load(control.data(), control.size()), kName);
  preprocess_ = std::make_unique<Preprocess>(pre_params_);
  esr_ = std::make_unique<Esr>(esr_params_);
  esr_weights_ = esr_->SplitWeights(embedded::sr_network());
  // The control vector and feathering set before stay: they are the user's ({0, 0, 0} and 0 at first).
  GK_CHECK(ResetControlVec(control_), kName);
  postprocess_ = std::make_unique<Postprocess>(post_params_);

  const auto add = [&](int columns, int rows, gk::Format format) {
    owned_.emplace_back(device_, columns, rows, format);
    return gk::Surface(owned_.back());
  };
  const int W = pre_params_.frame_width, H = pre_params_.frame_height;
  for (int i = 0; i < pre_params_.buffers + 2; ++i)
    crop_rois_.push_back(add(over * W, over * H, gk::Format::kNv12));
  for (int i = 0; i < kEsrTemps; ++i)
    esr_temps_.push_back(add(8 * max_size, 4 * max_size, gk::Format::kR32Float));
  sr_input_ = add(kScale * max_size, max_size, gk::Format::kR32Float);
  sr_output_ = add(kScale * max_size, kScale * max_size, gk::Format::kR32Float);
  sr_mask_ = add(kScale * max_size, kScale * max_size, gk::Format::kR32Float);
  sr_region_ = add(kFeatherSize, kFeatherSize, gk::Format::kR32Float);
  over_ = over;
  max_size_ = max_size;
  reset_pending_ = true;  // the canvases are new
  SetFeathering(feathering_);
  return 0;
}

int Composer::ResetControlVec(const std::vector<float>& control) {
  constexpr const char* kName = "sr::Composer::ResetControlVec";
  const ScopedTimer timer(kName);
  control_ = control;
  if (!esr_ || !esr_->IsBuilt()) return GK_NOT_BUILT;
  // The shift modules' layers are the network's last.
  const auto& layers = esr_->GetLayers();
  std::vector<std::string> names;
  for (size_t i = layers.size() - std::min<size_t>(layers.size(), esr_params_.blocks); i < layers.size(); ++i)
    names.emplace_back(layers[i]->GetName());
  const int status = GK_REPORT(esr_->Load(mlp_.ShiftWeights(esr_weights_, names, control)), kName);
  return status < 0 ? status : 0;
}

int Composer::SetFeathering(float strength) {
  constexpr const char* kName = "sr::Composer::SetFeathering";
  feathering_ = strength;
  if (!sr_region_) return GK_NOT_BUILT;
  // A NaN t stays so and ends as the zero mask.
  const float t = std::clamp(std::pow(std::log(2.0f - strength), 0.85f) / std::log(2.0f), 0.0f, 1.0f);
  float sigma = -std::log((1.0f - t) / (1.0f + t) + kEpsilon);
  if (!(sigma > 0.0f)) sigma = 0.0f;
  int status = 0;
  if (sigma <= kEpsilon) {
    status = sr_region_.AsSurface2D() ? sr_region_.AsSurface2D()->InitSurface(0) : GK_NOT_BUILT;
  } else {
    std::vector<float> mask(size_t(kFeatherSize) * kFeatherSize);
    for (int i = 0; i < kFeatherSize; ++i) {
      for (int j = 0; j < kFeatherSize; ++j) {
        const float dx = (j - 128) / 127.5f, dy = (i - 128) / 127.5f;
        mask[size_t(i) * kFeatherSize + j] = std::min(1.0f, 1.25f * std::exp(-(dx * dx + dy * dy) / sigma));
      }
    }
    status = gk::WriteSurface(sr_region_, mask.data(), mask.size() * sizeof(float));
  }
  status = GK_REPORT(status, kName);
  return status < 0 ? status : 0;
}

int Composer::SetSrTriggerScale(float scale) {
  if (!std::isfinite(scale) || scale < 1.0f / 16) {
    GK_LOG(kWarning, "SetSrTriggerScale: %f refused, keeping Over %d Max %d", scale, over_, max_size_);
    return GK_INVALID_ARGUMENTS;
  }
  const int W = pre_params_.frame_width, H = pre_params_.frame_height;
  const int over = std::clamp(face::TruncateToPixel(3.0f / scale + 0.5f), 1, 3);
  // No face region is larger than the frame, so neither are the buffers.
  const int max_size = std::min(face::TruncateToPixel(static_cast<float>(H) / scale + 0.5f), std::max(W, H));
  GK_LOG(kInfo, "SetSrTriggerScale: %f, Over %d Max %d", scale, over, max_size);
  if (over == over_ && max_size == max_size_) return 0;
  if (!program_) return GK_NOT_BUILT;
  DestroySurfaces();
  return initialize(max_size, over);
}

bool Composer::isValid() const {
  const Rect& f = pre_params_.face_roi;
  const Rect& d = pre_params_.plain_roi;
  const int64_t W = pre_params_.frame_width, H = pre_params_.frame_height;
  const bool inside =
      f.x >= d.x && f.y >= d.y && f.x + f.width <= d.x + d.width && f.y + f.height <= d.y + d.height;
  return inside && f.width <= max_size_ && f.height <= max_size_ && int64_t{d.width} * kScale <= W * over_ &&
         int64_t{d.height} * kScale <= H * over_;
}

void Composer::updateParams(bool enable) {
  const Rect& f = pre_params_.face_roi;
  const Rect& d = pre_params_.plain_roi;
  PostprocessParameter& post = post_params_;
  post.paste_x = kScale * (f.x - d.x);
  post.paste_y = kScale * (f.y - d.y);
  post.paste_width = kScale * f.width - 2 * kPasteMarginX;
  post.paste_height = kScale * f.height - 2 * kPasteMarginY;
  // How the canvas of these regions was made.
  const bool scaled = pre_params_.valid && enable;
  post.canvas_width = scaled ? kScale * d.width : pre_params_.frame_width;
  post.canvas_height = scaled ? kScale * d.height : pre_params_.frame_height;
  post.highlight_on = scaled && esr_ && esr_->IsBuilt();
  esr_params_.width = f.width;
  esr_params_.height = f.height;
  pre_params_.valid = isValid() && enable;
}

int Composer::SetTargetRegion(std::array<face::BoundingBox, 2>& boxes, bool enable, float reach) {
  constexpr const char* kName = "sr::Composer::SetTargetRegion";
  const ScopedTimer timer(kName);
  if (!enabled_ && enable) reset_pending_ = true;
  enabled_ = enable;
  // The paste of this call is the network's picture of the previous call's regions.
  updateParams(enable);

  PreprocessParameter& pre = pre_params_;
  const int W = std::max(pre.frame_width, 1), H = std::max(pre.frame_height, 1);
  const face::BoundingBox& f = boxes[0];
  const float t = std::isfinite(reach) ? std::clamp(reach, 0.0f, 1.0f) : 0.0f;
  // Before any face, or for a face without size, the display region is the whole frame.
  int pw = W, ph = H;
  if (f.width <= 0 || f.height <= 0) {
    pre.plain_roi = {0, 0, W, H};
  } else {
    const int top = face::TruncateToPixel(static_cast<float>(f.y - (3 * f.height) / 5) - f.height * t);
    ph = face::TruncateToPixel(static_cast<float>((3 * f.height) / 20 + f.y + f.height) + f.height * t -
                               static_cast<float>(top));
    ph = std::clamp(ph, 1, H);
    pw = std::clamp(face::TruncateToPixel(static_cast<float>(W) / Divisor(static_cast<float>(H)) * ph + 0.5f),
                    1, W);
    const int left = f.x - (pw - f.width) / 2;
    pre.plain_roi = {left + std::max(-left, 0) - std::max(left + pw - W, 0),
                     top + std::max(-top, 0) - std::max(top + ph - H, 0), pw, ph};
  }
  const Rect& plain = pre.plain_roi;

  // The face region, in the network's steps, inside the display region (and so the frame).
  face::BoundingBox& r = boxes[1];
  r.width = r.width + 16 - Mod(r.width, 16);
  r.height = r.height - Mod(r.height, 8);
  Rect face{.width = std::min(std::max(r.width, 16), std::max(plain.width / 16 * 16, 16)),
            .height = std::min(std::max(r.height, 8), std::max(plain.height / 8 * 8, 8))};
  face.x = std::max(std::min(r.x, plain.x + plain.width - face.width), plain.x);
  face.y = std::max(std::min(r.y, plain.y + plain.height - face.height), plain.y);
  face.x -= Mod(face.x - plain.x, 8);
  pre.face_roi = face;

  // Judged on this frame's regions, so that neither the canvas nor the network overruns its surface; the
  // network runs on the previous regions only when this frame makes its input too.
  pre.valid = isValid() && enable;
  if (!pre.valid) post_params_.highlight_on = 0;
  if (preprocess_) GK_CHECK(preprocess_->Reset(pre), kName);
  if (reset_pending_) {
    // The first frame shows the canvas made in it, which the network's input of older crops does not fit.
    updateParams(enable);
    post_params_.highlight_on = 0;
  }
  if (esr_) GK_CHECK(esr_->Reset(esr_params_), kName);
  if (postprocess_) GK_CHECK(postprocess_->Reset(post_params_), kName);

  GK_LOG(kDebug, "SR valid: %d, High light ON: %d.", pre.valid, post_params_.highlight_on);
  GK_LOG(kDebug, "Face ROI: [%d %d %d %d]", face.x, face.y, face.width, face.height);
  GK_LOG(kDebug, "Plain ROI: [%d %d %d %d]", plain.x, plain.y, plain.width, plain.height);
  GK_LOG(kDebug, "FF Scaling: %.4f:%.4f", W / Divisor(static_cast<float>(pw)),
         H / Divisor(static_cast<float>(ph)));
  return 0;
}

gk::Tasks Composer::Super(const gk::Surface& input, const gk::Surface& output) {
  const ScopedTimer timer("sr::Composer::Super");
  const bool ready = preprocess_ && preprocess_->IsBuilt() && postprocess_ && postprocess_->IsBuilt() &&
                     crop_rois_.size() >= 2;
  if (!ready) return gk::Tasks(pre_params_.cv_ctx, GK_NOT_BUILT);
  gk::Tasks result = (*preprocess_)({input}, crop_rois_.Slice(2), {sr_input_, crop_rois_[0]});
  if (post_params_.highlight_on)
    result.Append((*esr_)({sr_input_}, esr_temps_, {sr_output_, sr_mask_}), true);
  // In steady state the paste goes into the canvas that the previous call prepared.
  gk::Surface canvas = crop_rois_[1];
  if (reset_pending_ || !enabled_) {
    reset_pending_ = false;
    canvas = crop_rois_[0];
  }
  result.Append((*postprocess_)({sr_output_, sr_mask_, sr_region_, canvas}, esr_temps_, {output}), true);
  std::swap(crop_rois_[0], crop_rois_[1]);
  return result;
}

void Composer::DebugDump() const {
  gk::Dumper& dumper = gk::Dumper::Instance();
  dumper.DumpImage(0, "sr_input", sr_input_);
  dumper.DumpImage(0, "sr_output", sr_output_);
  dumper.DumpImage(0, "sr_mask", sr_mask_);
  dumper.DumpImage(0, "sr_region", sr_region_);
  for (size_t i = 0; i < crop_rois_.size(); ++i)
    dumper.DumpImage(0, ("crop_roi_" + std::to_string(i)).c_str(), crop_rois_[i]);
}

}  // namespace sr
