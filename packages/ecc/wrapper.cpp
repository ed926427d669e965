// The eye contact front end: the record, the frame road and the weight blobs.
#include "packages/ecc/wrapper.h"

#include "gk4nn/core/logger.h"
#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "packages/ecc/tuning_params.h"
#include "packages/ecc/weights.h"
#include "platform/media/format.h"

namespace ecc {
namespace {

EyeRect RectOf(const std::vector<int>& box) {
  if (box.size() < 4) return {0, 0, 0, 0};
  return {box[0], box[1], box[2], box[3]};
}

}  // namespace

EccWrapper::EccWrapper(const EccWrapperParams& params, const std::string& weightPath) {
  const ScopedTimer timer("ecc::EccWrapper::EccWrapper");
  device_ = params.device;
  if (device_) {
    uint32_t platform = 0;
    size_t bytes = sizeof platform;
    GK_REPORT(device_->GetCaps(GkCapability::kPlatform, bytes, &platform));
    GK_LOG(kInfo, "Current GPU platform ID: %d", static_cast<int>(platform));
    GK_REPORT(device_->CreateQueue(queue_));
  }
  params_.fp16 = params.fp16;
  params_.refinery_fp16 = params.refineryFp16;
  params_.gradual_mask_radius = GetTuningParam("gradualMaskRadius")[0];
  params_.gradual_mask_slope = GetTuningParam("gradualMaskSlopeIntense")[0];
  EccWrapper::Configure(true, true, false);  // no dispatch while the object is being built
  pipeline_ = EyePipeline::Create({.device = params.device, .program = params.programs[0], .queue = queue_},
                                  params.programs[1], params.programs[2], params.fp16,
                                  LoadEccWeights(weightPath), LoadRefineryNetWeights(""));
}

EccWrapper::~EccWrapper() {
  const ScopedTimer timer("ecc::EccWrapper::~EccWrapper");
  pipeline_.reset();
  landmarks_.reset();
}

void EccWrapper::Configure(bool ngEnabled, bool gradualMaskEnabled, bool refineryNetEnabled) {
  params_.manual_weight = {GetTuningParam("manualWeightX")[0], GetTuningParam("manualWeightY")[0]};
  const std::vector<float> filter = GetTuningParam("mvFilter");
  if (filter.size() >= 3) {
    params_.mv_filter = {filter[0], filter[1], filter[2]};
    params_.frame_step = filter[2];
  }
  params_.mvf_blending = GetTuningParam("mvfBlendingFactor")[0];
  params_.mvf_glass_blending = GetTuningParam("mvfGlassBlendingFactor")[0];
  params_.ng_enabled = ngEnabled;
  params_.gradual_mask_enabled = gradualMaskEnabled;
  params_.refinery_enabled = refineryNetEnabled;
}

void EccWrapper::SetEyeRect(const std::vector<int>& left, const std::vector<int>& right) {
  const ScopedTimer timer("ecc::EccWrapper::SetEyeRect");
  params_.left = RectOf(left);
  params_.right = RectOf(right);
  GK_LOG(kDebug, "ECC eye regions: left %d %d %d %d, right %d %d %d %d", params_.left.x, params_.left.y,
         params_.left.width, params_.left.height, params_.right.x, params_.right.y, params_.right.width,
         params_.right.height);
  if (landmarks_) {
    const sp::DrawFacialLandmarksParameter points = sp::DrawFacialLandmarks::EyePoints({}, left, right);
    landmarks_->SetPoints(points.xs, points.ys);
  }
  params_.extended = {};
  params_.margin = 0;
}

void EccWrapper::SetEyeExtendedMargin(int margin, const std::vector<int>& extended) {
  const ScopedTimer timer("ecc::EccWrapper::SetEyeExtendedMargin");
  params_.margin = margin;
  for (size_t i = 0; i < params_.extended.size(); ++i)
    params_.extended[i] = i < extended.size() ? extended[i] : 0;
}

void EccWrapper::SetPowerSavingMode(int on) {
  const ScopedTimer timer("ecc::EccWrapper::SetPowerSavingMode");
  params_.power_saving = on != 0;
}

void EccWrapper::SetWarpEyePosition(float x, float y) {
  const ScopedTimer timer("ecc::EccWrapper::SetWarpEyePosition");
  params_.warp_position = {x, y};
}

void EccWrapper::SetMotionFilter(const std::vector<float>& filter) {
  if (filter.size() >= 3) params_.mv_filter = {filter[0], filter[1], filter[2]};
}

int EccWrapper::Run(const gk::Surfaces& surfaces, const std::string& taskSplit, bool turbo,
                    const std::function<float(float)>& glassCallback) {
  const ScopedTimer timer("ecc::EccWrapper::Run");
  constexpr const char* kName = "ecc::EccWrapper::Run";
  if (!pipeline_) return gk::CheckStatus(GK_NOT_BUILT, __FILE__, __LINE__, kName);
  if (surfaces.empty() || !surfaces[0] || surfaces[0].format != gk::Format::kNv12 || surfaces[0].width < 2 ||
      surfaces[0].height < 2) {
    return gk::CheckStatus(GK_INVALID_ARGUMENTS, __FILE__, __LINE__, kName, "ECC needs an NV12 frame");
  }
  const int status = Correct(surfaces[0], taskSplit, turbo, glassCallback);
  // The input frame is corrected in place, and copied to the output when that is another surface: also
  // when the eyes were left alone, since the host shows the output either way.
  if (surfaces.size() > 1 && surfaces[1] && !(surfaces[1] == surfaces[0])) {
    const ScopedTimer copy("Copy src to dst");
    if (const int copied = CopyFrame(surfaces[0], surfaces[1]); copied < 0) {
      return gk::CheckStatus(copied, __FILE__, __LINE__, kName, "The output frame was not written");
    }
  }
  return status;
}

int EccWrapper::Correct(const gk::Surface& frame, const std::string& taskSplit, bool turbo,
                        const std::function<float(float)>& glassCallback) {
  constexpr const char* kName = "ecc::EccWrapper::Run";
  if (const int status = EyePipeline::CheckRects(params_); status < 0) {
    return gk::CheckStatus(status, __FILE__, __LINE__, kName);
  }
  pipeline_->SetTaskShape(TaskShape::Of(taskSplit, turbo));
  // The frame is read and corrected on the device, in its eye regions only.
  if (const int status = pipeline_->In(frame, params_, motion_); status < 0) {
    return gk::CheckStatus(status, __FILE__, __LINE__, kName, "The eye crops failed");
  }
  safety_ = pipeline_->Safety();
  ControlWeight(pipeline_->NgActivation(), glassCallback);
  // A closing lid stops the warp on this very frame; the weight control fades it back in.
  PipelineParameter applied = params_;
  applied.weight *= safety_.open;
  if (const int status = pipeline_->Out(frame, applied, motion_); status < 0) {
    return gk::CheckStatus(status, __FILE__, __LINE__, kName, "The eyes were not stitched back");
  }
  if (landmarks_) {
    const ScopedTimer drawing("Landmarks");
    if (const int status = (*landmarks_)({frame}, {}, {}).ExecuteSync(5000); status < 0) {
      return gk::CheckStatus(status, __FILE__, __LINE__, kName, "The landmarks were not drawn");
    }
  }
  return 0;
}

int EccWrapper::CopyFrame(const gk::Surface& from, const gk::Surface& to) {
  if (queue_ && from.AsSurface2D() && to.AsSurface2D()) {
    GkEvent* event = nullptr;
    GK_RETURN_IF_FAILED(queue_->EnqueueCopyGPUToGPU(to.AsSurface2D(), from.AsSurface2D(), 2, event));
    event->WaitForTaskFinished(2000);
    return queue_->DestroyEvent(event);
  }
  // A surface over a texture records no size of its own: its layout gives it.
  uint64_t bytes = from.size;
  if (bytes == 0) {
    const auto layout = platform::LayoutOf(from.width, from.height, from.format);
    if (!layout) return GK_INVALID_ARGUMENTS;
    bytes = layout->size;
  }
  frame_.resize(bytes);
  GK_RETURN_IF_FAILED(gk::ReadSurface(from, frame_.data(), frame_.size()));
  return gk::WriteSurface(to, frame_.data(), frame_.size());
}

void EccWrapper::DebugDump() {
  const ScopedTimer timer("ecc::EccWrapper::DebugDump");
  if (pipeline_) pipeline_->DebugDump();
}

int EccWrapper::SetLandmarkDrawing(const Programs& programs, bool on) {
  if (!on || landmarks_) return 0;
  const gk::ModuleContext context{.device = device_, .program = programs[2], .queue = queue_};
  if (context.CanBuild()) {
    landmarks_ = std::make_unique<sp::DrawFacialLandmarks>(sp::DrawFacialLandmarksParameter{.ctx = context});
    if (!landmarks_->IsBuilt()) landmarks_.reset();
  }
  return 0;
}

}  // namespace ecc
