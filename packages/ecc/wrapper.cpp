// The eye contact front end: the record, the frame road and the weight blobs.
#include "packages/ecc/wrapper.h"

#include <cmath>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "gk4nn/ops/cv/resample.h"
#include "gk4nn/utility/dbg/dumper.h"
#include "packages/ecc/model/eye_stages.h"
#include "packages/ecc/model/networks.h"
#include "packages/ecc/tuning_params.h"
#include "packages/ecc/weights.h"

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
  params_.ref_fp16 = params.refineryFp16;
  params_.gradual_mask_radius = GetTuningParam("gradualMaskRadius")[0];
  params_.gradual_mask_slope = GetTuningParam("gradualMaskSlopeIntense")[0];
  EccWrapper::Configure(true, true, false);  // no dispatch while the object is being built
  params_.nn = {.device = device_, .program = params.programs[0], .queue = queue_};
  params_.cv = {.device = device_, .program = params.programs[1], .queue = queue_};
  params_.sp = {.device = device_, .program = params.programs[2], .queue = queue_};
  if (!params_.nn.CanBuild() || !params_.cv.program || !params_.sp.program || !queue_) {
    GK_LOG(kError, "Eye contact correction needs its three kernel programs");
    return;
  }
  const std::vector<uint8_t> eccWeights = LoadEccWeights(weightPath);
  const std::vector<uint8_t> refineryWeights = LoadRefineryNetWeights("");
  // The networks run with only the channels that their weights use.
  const std::span<const uint8_t> all(eccWeights);
  params_.ecc_channels = ECC::LiveChannels(all.first(ECC::kWeightBytes));
  params_.ng_channels = EccNG::LiveChannels(all.subspan(ECC::kWeightBytes));
  params_.refinery_channels = EccRefineryNet::LiveChannels(refineryWeights);
  inStreamer_ = std::make_unique<InStreamer>(params_);
  outStreamer_ = std::make_unique<OutStreamer>(params_);
  if (!inStreamer_->IsBuilt() || !outStreamer_->IsBuilt()) {
    GK_LOG(kError, "The eye pipelines could not be built");
    return;
  }
  if (inStreamer_->Load(inStreamer_->SplitWeights(eccWeights)) < 0 ||
      outStreamer_->Load(outStreamer_->SplitWeights(EccRefineryNet::Narrow(
          refineryWeights, EccRefineryNetParameter{}.base_channels, params_.refinery_channels))) < 0) {
    GK_LOG(kError, "The eye contact weights do not fit their networks");
    return;
  }
  // The per-frame soft resets keep these as built, with their weights.
  for (const char* name : {"Ecc", "NgInput", "EccNG"}) inStreamer_->FreezeModule(name);
  {
    const ScopedTimer allocate("ecc::EccWrapper::allocate");
    for (int eye = 0; eye < 2; ++eye) eyeCropExt_.push_back(inStreamer_->CreateBGRA(kCropSize, kCropSize));
    for (gk::Surfaces* list : {&motionU_, &motionV_, &masks_}) {
      for (int eye = 0; eye < 2; ++eye) list->push_back(inStreamer_->CreateR32F(kPlaneWidth, kPlaneHeight));
    }
  }
  if (inStreamer_->SurfaceStatus() < 0 || outStreamer_->SurfaceStatus() < 0) {
    GK_LOG(kError, "The eye surfaces could not be made");
    return;
  }
  ready_ = true;
}

EccWrapper::~EccWrapper() {
  const ScopedTimer timer("ecc::EccWrapper::~EccWrapper");
  inStreamer_.reset();  // with the surfaces that it made for the front end
  outStreamer_.reset();
  landmarks_.reset();
}

void EccWrapper::Configure(bool ngEnabled, bool gradualMaskEnabled, bool refineryNetEnabled) {
  params_.manual_weight = {GetTuningParam("manualWeightX")[0], GetTuningParam("manualWeightY")[0]};
  const std::vector<float> filter = GetTuningParam("mvFilter");
  if (filter.size() >= 3) params_.mv_filter = {filter[0], filter[1], filter[2]};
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

int EccWrapper::Run(const gk::Surfaces& surfaces, const std::string& taskSplit, bool turbo,
                    const std::function<float(float)>& glassCallback) {
  const ScopedTimer timer("ecc::EccWrapper::Run");
  constexpr const char* kName = "ecc::EccWrapper::Run";
  if (!ready_) return gk::CheckStatus(GK_NOT_BUILT, __FILE__, __LINE__, kName);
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

gk::Surfaces EccWrapper::Between() const {
  return {eyeCropExt_[0], eyeCropExt_[1], motionU_[0], motionV_[0],
          masks_[0],      motionU_[1],    motionV_[1], masks_[1]};
}

int EccWrapper::Correct(const gk::Surface& frame, const std::string& taskSplit, bool turbo,
                        const std::function<float(float)>& glassCallback) {
  constexpr const char* kName = "ecc::EccWrapper::Run";
  const auto check = [&](int status) { return gk::CheckStatus(status, __FILE__, __LINE__, kName); };
  // Eye regions that the way in refuses leave the frame as it is: nothing is enqueued.
  if (const int status = inStreamer_->Reset(params_); status < 0) return check(status);
  const gk::Surfaces between = Between();
  // At most 16 kernels to a runtime task, cut where the pattern says: its first piece for the way in,
  // its last for the way out.
  std::string in_split, out_split;
  if (!taskSplit.empty()) {
    const std::vector<std::string> pieces = gk::SplitString(taskSplit, ',');
    if (!pieces.empty()) {
      in_split = pieces.front();
      out_split = pieces.back();
    }
    GK_LOG(kDebug, "Ecc task0 overwhelm pattern: %s", in_split.c_str());
    GK_LOG(kDebug, "Ecc task1 overwhelm pattern: %s", out_split.c_str());
  }
  const auto shape = [&](gk::Tasks& tasks, const std::string& split) {
    GK_RETURN_IF_FAILED(tasks.SetBatch({.kernels_per_task = gk::Tasks::kMaxKernelsPerTask, .cut_level = 0}));
    if (turbo) tasks.EnableTurbo();
    if (!split.empty()) tasks.SetSplit(split);
    return 0;
  };
  gk::Tasks task0 = (*inStreamer_)({frame}, {}, between);
  if (const int status = shape(task0, in_split); status < 0) return check(status);
  if (task0.Status() < 0) return check(GK_FAILURE);
  if (const int status = task0.ExecuteAsync(); status < 0) return check(status);
  // The reads see the work enqueued before them.
  const std::array<float, 3> activation = inStreamer_->GetNgActivation();
  Measure();
  ControlWeight(activation, glassCallback);
  // A closing lid stops the warp on this very frame; the weight control fades it back in.
  PipelineParameter applied = params_;
  applied.weight *= safety_.open;
  // At no strength the eyes stay as they are, and the way out is not run.
  gk::Tasks task1;
  const bool warp = applied.weight > 0;
  if (warp) {
    if (const int status = outStreamer_->Reset(applied); status < 0) return check(status);
    task1 = (*outStreamer_)(between, {}, {frame});
  }
  if (landmarks_) {
    const ScopedTimer drawing("Landmarks");
    gk::Tasks drawn = (*landmarks_)({frame}, {}, {});
    if (!warp) task1 = gk::Tasks(params_.nn);
    if (const int status = task1.Append(drawn, true); status < 0) return check(status);
  }
  const bool second = warp || landmarks_;
  if (second) {
    if (const int status = shape(task1, out_split); status < 0) return check(status);
    if (const int status = task1.ExecuteAsync(); status < 0) return check(status);
  }
  if (const int status = task0.Sync(5000); status < 0) return check(status);
  if (second) {
    if (const int status = task1.Sync(10000); status < 0) return check(status);
  }
  return 0;
}

void EccWrapper::Measure() {
  std::vector<float>* planes[6] = {&motion_.u[0], &motion_.v[0], &motion_.mask[0],
                                   &motion_.u[1], &motion_.v[1], &motion_.mask[1]};
  const gk::Surface surfaces[6] = {motionU_[0], motionV_[0], masks_[0], motionU_[1], motionV_[1], masks_[1]};
  for (int i = 0; i < 6; ++i) {
    // A failed read leaves zeros.
    if (gk::ReadSurface(surfaces[i], planes[i]->data(), planes[i]->size() * sizeof(float)) < 0)
      std::fill(planes[i]->begin(), planes[i]->end(), 0.0f);
  }
  for (int eye = 0; eye < 2; ++eye) {
    eyeImages_[eye].resize(size_t(kPlaneSize) * 4);
    if (gk::ReadSurface(inStreamer_->Eyes()[eye], eyeImages_[eye].data(), eyeImages_[eye].size()) < 0)
      eyeImages_[eye].clear();
  }
  // Power-saving frames measure nothing new: the last safety stays.
  if (params_.power_saving) return;
  // The lid opening of this frame's measurement, undone from the temporal filter's step: the filter moves
  // alpha of the way from its prediction to the measurement, and its rate (beta of the innovations) is
  // negligible beside that, so that a closing lid is cut on its own frame.
  const float g = params_.glass_weight;
  const float alpha = params_.mv_filter[0] * (1 - g * 0.5f);
  std::array<float, 2> opening{1, 1};
  std::vector<float> lid(kPlaneSize);
  for (int eye = 0; eye < 2; ++eye) {
    if (gk::ReadSurface(inStreamer_->LidMasks()[eye], lid.data(), lid.size() * sizeof(float)) < 0) continue;
    double sum = 0;
    for (float m : lid) sum += std::isfinite(m) ? m : 0.0f;
    const float filtered = float(sum / kPlaneSize);
    const float previous = filteredOpening_[eye];
    filteredOpening_[eye] = filtered;
    opening[eye] = alpha > 0 && alpha < 1 ? previous + (filtered - previous) / alpha : filtered;
  }
  safety_ = EyeSafety::Of(eyeImages_, opening);
}

int EccWrapper::CopyFrame(const gk::Surface& from, const gk::Surface& to) {
  // On the device, since a surface over host memory that the host wrapped records none of it.
  if (!copy_ || copyShape_ != std::array<int, 2>{from.width, from.height}) {
    copy_ = std::make_unique<gk::vis::module::Resample>(
        gk::vis::CopyParameter(params_.cv, from.width, from.height));
    copyShape_ = {from.width, from.height};
    if (!copy_->IsBuilt()) {
      copy_.reset();
      return GK_NOT_BUILT;
    }
  }
  gk::Tasks tasks = (*copy_)({from}, {}, {to});
  return tasks.ExecuteSync(2000);
}

void EccWrapper::DebugDump() {
  const ScopedTimer timer("ecc::EccWrapper::DebugDump");
  if (!ready_) return;
  gk::Dumper& dumper = gk::Dumper::Instance();
  dumper.DumpOpticalFlow(0, "mv0_filtered", motionU_[0], motionV_[0]);
  dumper.DumpOpticalFlow(0, "mv1_filtered", motionU_[1], motionV_[1]);
  dumper.DumpImage(0, "mask0_filtered", masks_[0]);
  dumper.DumpImage(0, "mask1_filtered", masks_[1]);
  dumper.DumpImage(0, "eye_crop_left_ext", eyeCropExt_[0]);
  dumper.DumpImage(0, "eye_crop_right_ext", eyeCropExt_[1]);
  inStreamer_->DebugDump();
  outStreamer_->DebugDump();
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
