/*
 * Builds the two eye pipelines as lists of named modules and runs those modules over surfaces that
 * the pipelines own. Build inserts each module under a string name, and Call and SplitWeights find
 * it again by that name, so both need a finished Build. On the way in, the crop feeds the flow
 * network, the flow feeds the motion filter, and the filtered motion feeds the classifier. One
 * input surface and one set of scratch surfaces serve both networks, which fixes that order.
 * Surfaces are made on the first Build and kept through later ones.
 */
#include "packages/ecc/pipelines.h"

#include <algorithm>
#include <cmath>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "gk4nn/utility/dbg/dumper.h"
#include "packages/ecc/io/mv_filter.h"
#include "packages/ecc/io/ng_input.h"
#include "packages/ecc/model/eye_stages.h"
#include "packages/ecc/model/networks.h"

namespace ecc {
namespace {

constexpr int W = kPlaneWidth, H = kPlaneHeight;

// Eye 0 is the left one, the same order as the {left, right} pairs given to the modules and as the
// halves of `extended`.
const EyeRect& RectOf(const PipelineParameter& p, int eye) { return eye == 0 ? p.left : p.right; }

}  // namespace

// A record of another type and a record without usable contexts give different errors, and both
// return before Build, so the pipeline keeps its previous parameters.
int BasePipeline::BuildFrom(gk::ParameterRef record) {
  const PipelineParameter* p = record.As<PipelineParameter>();
  if (!p) return GK_INVALID_ARGUMENTS;
  return CanBuild(*p) ? Build(*p) : GK_NOT_BUILT;
}

InStreamer::InStreamer(const PipelineParameter& p) : BasePipeline(p) {
  // Within this constructor's body typeid(*this) already names InStreamer; in the base constructor
  // it would still name BasePipeline, so each subclass has to make this call itself.
  Construct(typeid(*this), "EccInStreamer", p.nn, p);
}

// Runs before Build changes anything. `extended` holds dy, dh for the left eye and then for the
// right, so 2 * eye + 1 picks dh: index 1 or 3. An eye of 500 rows extended by 12 just fits the
// 512; extended by 13 it is refused.
int InStreamer::CheckRects(const PipelineParameter& p) {
  constexpr const char* kName = "ecc::InStreamer::Build";
  // Too large is reported before too small, for either eye.
  for (int eye = 0; eye < 2; ++eye) {
    const EyeRect& r = RectOf(p, eye);
    // The extended crop, too, must fit the crop surfaces.
    if (r.width > kMaxEyeSize || r.height > kMaxEyeSize || r.height + p.extended[2 * eye + 1] > kMaxEyeSize)
      return gk::CheckStatus(GK_NOT_ENOUGH_MEMORY, __FILE__, __LINE__, kName, "Eye size too large");
  }
  for (int eye = 0; eye < 2; ++eye) {
    const EyeRect& r = RectOf(p, eye);
    if (r.width < 8 || r.height < 4)
      return gk::CheckStatus(GK_NOT_BUILT, __FILE__, __LINE__, kName, "Eye size too small");
  }
  // The expanded motion planes, H + 2 x margin rows, must fit their surfaces too.
  if (p.extended[1] < 0 || p.extended[3] < 0 || p.margin > (kMaxEyeSize - kPlaneHeight) / 2) {
    // The margin limit is (512 - 32) / 2 = 240, since 32 + 2 x 240 fills the 512 rows exactly.
    return gk::CheckStatus(GK_INVALID_ARGUMENTS, __FILE__, __LINE__, kName,
                           "Eye extension or margin out of range");
  }
  return 0;
}

int InStreamer::Build(const PipelineParameter& p) {
  GK_RETURN_IF_FAILED(CheckRects(p));
  // Stored only after the regions pass, so a refused record leaves Call and GetNgActivation
  // working with the earlier one.
  p_ = p;
  const int prec = p.fp16 ? 1 : 0;
  GK_CHECK(InsertModule<EyeCropAndNormalize>("Crop", {.ctx = p.nn,
                                                      .cv = p.cv,
                                                      .x = {p.left.x, p.right.x},
                                                      .y = {p.left.y, p.right.y},
                                                      .width = {p.left.width, p.right.width},
                                                      .height = {p.left.height, p.right.height},
                                                      .extended = p.extended,
                                                      .dst_width = W,
                                                      .dst_height = H,
                                                      .warp_position = p.warp_position,
                                                      .fp16 = prec}));
  GK_CHECK(InsertModule<ECC>("Ecc", {.ctx = p.nn,
                                     .in_channels = 4,
                                     .base_channels = 32,
                                     .live_channels = p.ecc_channels,
                                     .width = W,
                                     .height = H,
                                     .batch = 2,
                                     .prec = prec}));
  // Glasses slow the filter and shift its blending. With the default record and g = 0.5, alpha is
  // 0.25 x 0.75 = 0.1875 and blending is 0.5 x 0.6 + 0.5 x 0.8 = 0.7; at g = 1 they reach 0.125
  // and 0.8.
  const float g = p.glass_weight;
  GK_CHECK(InsertModule<MotionFilter>("MVF", {.context = p.nn,
                                              .vision_context = p.cv,
                                              .width = W,
                                              .height = H,
                                              .alpha = p.mv_filter[0] * (1 - g * 0.5f),
                                              .beta = p.mv_filter[1],
                                              .dt = p.mv_filter[2],
                                              .blending = (1 - g) * p.mvf_blending + g * p.mvf_glass_blending,
                                              .power_saving = p.power_saving ? 1 : 0}));
  GK_CHECK(InsertModule<NgInput>(
      "NgInput", {.context = p.nn, .vision_context = p.cv, .width = W, .height = H, .fp16 = prec}));
  // Twice the tile height because the classifier sees both eyes one above the other, as 64 x 64
  // planes; the 8 channels are the 4 of the plain tiles and the 4 of the warped ones.
  GK_CHECK(InsertModule<EccNG>("EccNG", {.ctx = p.nn,
                                         .in_channels = 8,
                                         .live_channels = p.ng_channels,
                                         .width = W,
                                         .height = 2 * H,
                                         .prec = prec}));
  // Has to follow the insertions, because CreateSurfaces asks the "Ecc" module how many
  // intermediates it needs.
  return CreateSurfaces();
}

// Returns 0 even if a surface could not be made; SurfaceStatus tells that. The sizes are
// constants, independent of the eye regions, so a rebuild with other regions can keep the
// surfaces.
int InStreamer::CreateSurfaces() {
  if (made_) return 0;
  made_ = true;
  scratch_ = CreateBGRA(kCropSize, kCropSize);
  for (gk::Surface& eye : eyes_) eye = CreateBGRA(W, H);
  // Every intermediate holds the largest tensor of both networks.
  const int count = GetModule("Ecc")->IntermediateCount();
  for (int i = 0; i < count; ++i) net_surfaces_.push_back(CreateR32F(1024, 512));
  // Both eyes flattened, then both warped by their motion: 4 planes to a row.
  flat_ = CreateR32F(4 * W, 4 * H);
  // One row of four planes per eye: 4 x 64 = 256 wide, 2 x 32 = 64 high.
  net_out_ = CreateR32F(4 * W, 2 * H);
  // These two must stay last: Call cuts them off the end to get the networks' scratch surfaces.
  net_surfaces_ += gk::Surfaces{flat_, net_out_};
  // Indices 0 to 2 are the left eye's horizontal motion, vertical motion and mask, 3 to 5 the
  // right eye's. Call, LidMasks and DebugDump rely on these positions.
  motion_surfaces_ = {CreateR32F(2 * W, H)};
  for (int i = 1; i < MotionFilter::kIntermediates; ++i) motion_surfaces_.push_back(CreateR32F(W, H));
  ng_surfaces_ = {CreateBGRA(W, H), CreateR32F(W, H), CreateR32F(W, H)};
  // GetNgActivation reads this surface back whole into 16 x 16 floats, so the two sizes must
  // change together.
  logits_ = CreateR32F(16, 16);
  return 0;
}

// The switches come from the record of the last Build, and the motion filter received its
// power-saving flag there too, so changing them takes another Build.
int InStreamer::Call(const gk::Surfaces& inputs, const gk::Surfaces& /*intermediates*/,
                     const gk::Surfaces& o) {
  const gk::Surfaces net_scratch = net_surfaces_.Slice(0, static_cast<int>(net_surfaces_.size()) - 2);
  GK_CHECK(CallModule("Crop", inputs, {scratch_}, {o[0], o[1], eyes_[0], eyes_[1], flat_}, true));
  // A power-saving frame runs no network: the motion filter predicts from what it holds.
  if (!p_.power_saving) GK_CHECK(CallModule("Ecc", {flat_}, net_scratch, {net_out_}, true));
  GK_CHECK(CallModule("MVF", {net_out_}, motion_surfaces_, {o[2], o[3], o[4], o[5], o[6], o[7]}, true));
  if (p_.ng_enabled && !p_.power_saving) {
    const gk::Surfaces& m = motion_surfaces_;
    // Overwrites into `flat_`, which the flow network reads, so it must come after that network.
    // The motion planes go in without the masks, m[2] and m[5].
    GK_CHECK(
        CallModule("NgInput", {eyes_[0], eyes_[1], m[0], m[1], m[3], m[4]}, ng_surfaces_, {flat_}, true));
    // Reuses the flow network's scratch surfaces, whose contents are no longer needed once
    // `net_out_` is written.
    GK_CHECK(CallModule("EccNG", {flat_}, net_scratch, {logits_}, true));
  }
  return 0;
}

// Needs the modules, hence the empty result before Build. A blob shorter than the flow network's
// part gives an empty result too; whatever follows that part goes to the classifier.
gk::Weights InStreamer::SplitWeights(std::span<const uint8_t> blob) const {
  // Each network cuts its own part, as its layers store it.
  if (!IsBuilt() || blob.size() < size_t{ECC::kWeightBytes}) return {};
  // The casts rely on Build inserting exactly these types under these names.
  const auto& flow = static_cast<const ECC&>(*GetModule("Ecc"));
  const auto& classifier = static_cast<const EccNG&>(*GetModule("EccNG"));
  gk::Weights weights = flow.SplitWeights(blob.first(ECC::kWeightBytes));
  weights.merge(classifier.SplitWeights(blob.subspan(ECC::kWeightBytes)));
  return weights;
}

std::array<float, 3> InStreamer::GetNgActivation() {
  const ScopedTimer timer("ecc::InStreamer::GetNgActivation");
  // Without a classifier run `logits_` holds nothing new, and before the first Build it does not
  // exist; both cases return the stored values.
  if (!p_.ng_enabled || p_.power_saving || !logits_) return ng_activation_;
  std::array<float, 16 * 16> logits{};
  if (GK_REPORT(gk::ReadSurface(logits_, logits.data(), sizeof logits)) < 0) return ng_activation_;
  // A softmax that cannot overflow; a result that is not a number keeps the last one.
  const float top = std::max({logits[0], logits[1], logits[2]});
  // With the largest logit subtracted, no exponent is above 0. Logits 1, 3, 2 give 0.135, 1 and
  // 0.368, which sum to 1.503 and become 0.090, 0.665 and 0.245.
  std::array<float, 3> e{};
  float sum = 0;
  for (int k = 0; k < 3; ++k) sum += e[k] = std::exp(logits[k] - top);
  // A NaN logit makes the sum NaN, and so does an infinite largest one, through infinity minus
  // infinity. Testing before the loop below keeps the stored values from being partly replaced.
  if (!std::isfinite(sum) || sum <= 0) return ng_activation_;
  for (int k = 0; k < 3; ++k) ng_activation_[k] = e[k] / sum;
  GK_LOG(kDebug, "ECC classifier: %.3f %.3f %.3f", ng_activation_[0], ng_activation_[1], ng_activation_[2]);
  return ng_activation_;
}

void InStreamer::DebugDump() const {
  gk::Dumper& dumper = gk::Dumper::Instance();
  if (!made_) return;
  dumper.DumpImage(1, "ecc_in", flat_);
  dumper.DumpImage(1, "ecc_out", net_out_);
  dumper.DumpOpticalFlow(0, "mv0_unfiltered", motion_surfaces_[0], motion_surfaces_[1]);
  dumper.DumpImage(0, "mask0_unfiltered", motion_surfaces_[2]);
  dumper.DumpOpticalFlow(0, "mv1_unfiltered", motion_surfaces_[3], motion_surfaces_[4]);
  dumper.DumpImage(0, "mask1_unfiltered", motion_surfaces_[5]);
  dumper.DumpImage(0, "left_eye_resize", eyes_[0]);
  dumper.DumpImage(0, "right_eye_resize", eyes_[1]);
}

OutStreamer::OutStreamer(const PipelineParameter& p) : BasePipeline(p) {
  Construct(typeid(*this), "EccOutStreamer", p.nn, p);
}

int OutStreamer::Build(const PipelineParameter& p) {
  p_ = p;
  // The regions and extensions should be those the way in cropped with, as the motion fields
  // describe those crops. The strength is fixed here as well, so a new weight needs a new Build.
  GK_CHECK(InsertModule<EyeWrapAndStitch>("Wrapper", {.ctx = p.nn,
                                                      .cv = p.cv,
                                                      .sp = p.sp,
                                                      .eye_width = W,
                                                      .eye_height = H,
                                                      .margin = p.margin,
                                                      .extended = p.extended,
                                                      .x = {p.left.x, p.right.x},
                                                      .y = {p.left.y, p.right.y},
                                                      .width = {p.left.width, p.right.width},
                                                      .height = {p.left.height, p.right.height},
                                                      .strength = p.weight,
                                                      .glass_weight = p.glass_weight,
                                                      .manual_weight_x = p.manual_weight[0],
                                                      .manual_weight_y = p.manual_weight[1],
                                                      .gradual_mask = p.gradual_mask_enabled ? 1 : 0,
                                                      .mask_radius = p.gradual_mask_radius,
                                                      .mask_slope = p.gradual_mask_slope,
                                                      .refinery_fp16 = p.ref_fp16 ? 1 : 0,
                                                      .refinery_enabled = p.refinery_enabled ? 1 : 0,
                                                      .refinery_channels = p.refinery_channels}));
  return CreateSurfaces();
}

// As the stages use them: the unified motion, the fields of the eye in hand, both eyes in NV12, the blur
// and sharpening of an eye, the weights; the refinement's full-size eye planes and its network's working
// tensors are larger.
int OutStreamer::CreateSurfaces() {
  if (made_) return 0;
  made_ = true;
  // The index is the contract with EyeWrapAndStitch: each position has its own format and size.
  // Surface 0 is 4 x 64 = 256 wide and 512 high, the most rows that CheckRects lets the expanded
  // motion planes take.
  for (int i = 0; i < EyeWrapAndStitch::kIntermediates; ++i) {
    const bool nv12 = i == 4 || i == 5, colour = i == 10 || i == 11 || i == 24;
    const int width = i == 0               ? 4 * W
                      : i == 8 || i == 9   ? 3 * kCropSize
                      : i >= 14 && i <= 19 ? 1024
                                           : kCropSize;
    const int height = i == 0 ? 512 : i == 14 ? 2048 : i >= 15 && i <= 19 ? 1024 : kCropSize;
    wrap_surfaces_.push_back(nv12     ? CreateNV12(width, height)
                             : colour ? CreateBGRA(width, height)
                                      : CreateR32F(width, height));
  }
  for (gk::Surface& warp : warps_) warp = CreateBGRA(kCropSize, kCropSize);
  return 0;
}

int OutStreamer::Call(const gk::Surfaces& inputs, const gk::Surfaces& /*intermediates*/,
                      const gk::Surfaces& outputs) {
  // Only the stitched frame goes to the caller; the two warped eyes stay in `warps_`, where
  // DebugDump finds them.
  return GK_REPORT(CallModule("Wrapper", inputs, wrap_surfaces_, {outputs[0], warps_[0], warps_[1]}, true));
}

void OutStreamer::DebugDump() const {
  // Before the surfaces are made `wrap_surfaces_` is empty, and the fixed indices below would
  // reach past its end.
  if (!made_) return;
  gk::Dumper& dumper = gk::Dumper::Instance();
  dumper.DumpImage(0, "left_eye_warp", warps_[0]);
  dumper.DumpImage(0, "right_eye_warp", warps_[1]);
  dumper.DumpImage(0, "extended_uv", wrap_surfaces_[0]);
  dumper.DumpImage(0, "refinerynetoutput", wrap_surfaces_[25]);  // of the last refined frame
}

}  // namespace ecc
