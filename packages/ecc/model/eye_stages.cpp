/*
 * Cuts both eyes out of a frame for the networks, and later warps, optionally refines, sharpens
 * and stitches them back into it. EyeCropAndNormalize makes full-size crops and a normalized
 * tensor; EyeWrapAndStitch works from such crops plus motion planes and masks. Both insert named
 * modules in Build and run them by the same names in Call, so names, sizes and surface numbers
 * must agree between the two. Intermediate surfaces are reused heavily, which makes the order of
 * the calls part of the design. The left eye is mirrored for the networks and turned back before
 * it reaches the frame.
 */
#include "packages/ecc/model/eye_stages.h"

#include <algorithm>
#include <string>

#include "gk4nn/core/logger.h"
#include "gk4nn/ops/cv/blend.h"
#include "gk4nn/ops/cv/blur.h"
#include "gk4nn/ops/cv/color_conversion.h"
#include "gk4nn/ops/cv/remap.h"
#include "gk4nn/ops/cv/resample.h"
#include "gk4nn/ops/cv/stitch.h"
#include "gk4nn/ops/nn/area_copy.h"
#include "gk4nn/ops/nn/concat.h"
#include "gk4nn/ops/nn/elementwise.h"
#include "gk4nn/ops/nn/packing.h"
#include "gk4nn/ops/nn/precision.h"
#include "packages/ecc/blocks/sp_blocks.h"
#include "packages/ecc/model/networks.h"
#include "packages/ecc/tuning_params.h"
#include "packages/face_detection/record/limits.h"

namespace ecc {
namespace {

using gk::vis::ColorConversionParameter;
using gk::vis::ResampleParameter;

// Takes the first four values of a tuning entry and ignores further ones; a shorter or empty entry
// is replaced as a whole by the fallback, not filled up.
std::array<float, 4> Four(const std::vector<float>& values, std::array<float, 4> fallback) {
  if (values.size() < 4) return fallback;
  return {values[0], values[1], values[2], values[3]};
}

}  // namespace

// Rounds the left edge down to a multiple of 4 and the width up to the next one, and makes the
// height even. The first extension value is the number of rows added above the eye, the second the
// rows added in total. For x = 102, width = 85, y = 50, height = 40 and extensions 6 and 10, the
// crop starts at (100, 44) and measures 88 x 54.
CropRect CropOf(const EyeCropAndNormalizeParameter& p, int eye) {
  const int dy = p.extended[2 * eye], dh = p.extended[2 * eye + 1];
  return {p.x[eye] / 4 * 4, p.y[eye] - dy, (p.width[eye] + 4) / 4 * 4, (p.height[eye] + dh + 4) / 2 * 2};
}

int EyeCropAndNormalize::Build(const EyeCropAndNormalizeParameter& p) {
  GK_CHECK(CropAndConvert(p));
  GK_CHECK(Normalize(p));
  intermediate_count_ = 1;
  return 0;
}

// The left crop is mirrored at its full aligned width, not just the eye's columns, so Normalize
// has to find the eye's new offset inside it.
int EyeCropAndNormalize::CropAndConvert(const EyeCropAndNormalizeParameter& p) {
  const CropRect left = CropOf(p, 0), right = CropOf(p, 1);
  const auto convert = [&](const CropRect& c) {
    return ColorConversionParameter{.ctx = p.cv,
                                    .width = c.width,
                                    .height = c.height,
                                    .conversion = ColorConversionParameter::kNv12ToBgra,
                                    .src_x = c.x,
                                    .src_y = c.y};
  };
  GK_CHECK(InsertModule<gk::vis::module::ColorConversion>("CSC0", convert(left)),
           "Fail to insert module CSC(left)");
  GK_CHECK(
      InsertModule<gk::vis::module::Flip>(
          "Flip", {.ctx = p.cv, .width = left.width, .height = left.height, .channel_type = gk::vis::kBgra}),
      "Fail to insert model Flip (h)");
  GK_CHECK(InsertModule<gk::vis::module::ColorConversion>("CSC1", convert(right)),
           "Fail to insert module CSC(right)");
  return 0;
}

// Offsets are counted from the aligned crop's edge. With x = 102 and width 85 the crop starts at
// 100 and is 88 wide: a right eye begins at column 2, while in the mirrored left crop the same eye
// begins at 88 + 100 - 102 - 85 = 1. Using the unmirrored offset for the left would shift its tile
// against the motion computed from it.
int EyeCropAndNormalize::Normalize(const EyeCropAndNormalizeParameter& p) {
  const CropRect left = CropOf(p, 0), right = CropOf(p, 1);
  // The left eye inside its mirrored crop, the right one inside its crop.
  const int source_x[2] = {left.width + left.x - p.x[0] - p.width[0], p.x[1] - right.x};
  for (int eye = 0; eye < 2; ++eye) {
    // The source starts below the extension rows, so the network sees the eye's own box; the
    // extended rows stay in the full-size crops only.
    GK_CHECK(InsertModule<gk::vis::module::Resample>("Resample" + std::to_string(eye),
                                                     {.ctx = p.cv,
                                                      .src_x = source_x[eye],
                                                      .src_y = p.extended[2 * eye],
                                                      .src_width = p.width[eye],
                                                      .src_height = p.height[eye],
                                                      .dst_width = p.dst_width,
                                                      .dst_height = p.dst_height,
                                                      .interpolator = ResampleParameter::kLinear,
                                                      .channel_type = gk::vis::kBgra}),
             eye ? "Fail to insert module Resample (right)" : "Fail to insert module Resample (left)");
  }
  for (int eye = 0; eye < 2; ++eye) {
    // B, G, R bytes to R, G, B in -1..1, then the warp position.
    constexpr float k = 2.0f / 255;
    // The right eye goes H rows below the left one in the same tensor. Scale 0 with a bias makes
    // the fourth channel a constant plane holding warp_position[1], whatever the image's fourth
    // byte is.
    GK_CHECK(InsertModule<gk::nn::module::Flatten2D>("Flat" + std::to_string(eye),
                                                     {.ctx = p.ctx,
                                                      .width = p.dst_width,
                                                      .height = p.dst_height,
                                                      .dst_y = eye * p.dst_height,
                                                      .scale = {k, k, k, 0},
                                                      .bias = {-1, -1, -1, p.warp_position[1]},
                                                      .order = {2, 1, 0, 3},
                                                      .prec = p.fp16 ? 1 : 0}),
             eye ? "Fail to insert module Flatten2D (right)" : "Fail to insert module Flatten2D (left)");
  }
  return 0;
}

// Outputs are the left and right crops in the frame's orientation, the left tile (mirrored) and
// right tile at network size, and the tensor that both tiles are flattened into. The single
// intermediate holds the mirrored left crop, so outputs[0] itself stays unmirrored.
int EyeCropAndNormalize::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
                              const gk::Surfaces& outputs) {
  if (outputs.size() < 5 || inputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  GK_CHECK(CallModule("CSC0", {inputs[0]}, {}, {outputs[0]}, true));
  GK_CHECK(CallModule("CSC1", {inputs[0]}, {}, {outputs[1]}, true));
  GK_CHECK(CallModule("Flip", {outputs[0]}, {}, {intermediates[0]}, true));
  GK_CHECK(CallModule("Resample0", {intermediates[0]}, {}, {outputs[2]}, true));
  GK_CHECK(CallModule("Resample1", {outputs[1]}, {}, {outputs[3]}, true));
  GK_CHECK(CallModule("Flat0", {outputs[2]}, {}, {outputs[4]}, true));
  GK_CHECK(CallModule("Flat1", {outputs[3]}, {}, {outputs[4]}, true));
  return 0;
}

// Intermediates: 0 the unified motion (4W x (H + 2m)); 1, 2, 3 the eye in hand's motion and mask at its
// extended region's size; 4, 5 the corrected eyes in NV12; 10, 11, 24 the blur and sharpening of an eye;
// 26 both eyes' sharpening weights; 27, 28 those at each eye's size. The others are kept free for the
// refinement of the eyes.
int EyeWrapAndStitch::Build(const EyeWrapAndStitchParameter& p) {
  // Kept because Call and Refine read the refinement switches from it after the build.
  p_ = p;
  const int W = p.eye_width, H = p.eye_height, m = std::max(p.margin, 0);
  GK_CHECK(
      InsertModule<sp::ExpandUv>("ExpandUv", {.ctx = p.sp,
                                              .margin = m,
                                              .width = W,
                                              .height = H,
                                              .glass_weight = p.glass_weight,
                                              .gradual_mask = p.gradual_mask,
                                              .mask_radius = p.mask_radius,
                                              .mask_slope = p.mask_slope,
                                              .limits_x = GetTuningParam("maxMvfLimitsX"),
                                              .limits_y = GetTuningParam("maxMvfLimitsY"),
                                              .glasses_limits_y = GetTuningParam("maxMvfGlassesLimitsY"),
                                              .glasses_limits_x = GetTuningParam("maxMvfGlassesLimitsX")}),
      "Fail to insert module ExpandUv");
  // Weight of the lightness step: it rises with the strength and falls to 0 as the glasses weight
  // reaches 1. With the fallback limits it is 0 up to a strength of 0.88; at strength 1 and no
  // glasses it is 0.12 / 0.62, about 0.19.
  const float lightness =
      (1 - p.glass_weight) *
      face::LimitsToWeight(
          p.strength, Four(GetTuningParam("lightnessCorrectionLimits"), {0.88f, 1.5f, 0.0f, 1.0f}).data());
  std::array<float, 4> sharpen = Four(GetTuningParam("sharpenRegionLimits"), {0.0f, 0.99f, 0.0f, 1.0f});
  // The sharpening follows the motion that the warp applies, the field times the strength, so that it fades
  // in and out with the correction: the limits are over the field divided by the strength.
  const float applied = p.strength > 1e-6f ? p.strength : 1e-6f;
  // Only the two motion limits are divided; the other two are weights. At strength 0.5 the
  // fallback limit 0.99 becomes 1.98, the field value that the warp turns into a movement of 0.99.
  // The floor on the strength avoids a division by zero, and at strength 0 it pushes the upper
  // limit to 990000, so practically no pixel is sharpened.
  sharpen[0] /= applied;
  sharpen[1] /= applied;
  GK_CHECK(InsertModule<sp::ShapenRegionWeights>("CalShapenRegionWeights",
                                                 {.ctx = p.sp,
                                                  .width = W,
                                                  .height = H,
                                                  .limits = {sharpen[0], sharpen[1], sharpen[2], sharpen[3]},
                                                  .margin = m}),
           "Fail to insert module CalShapenRegionWeights");
  for (int eye = 0; eye < 2; ++eye) {
    const std::string n = std::to_string(eye), side = eye ? "Right" : "Left";
    const char* const in = eye ? " (right)" : " (left)";
    const int w = p.width[eye], tall = p.height[eye] + p.extended[2 * eye + 1];
    // Stretches one plane, margin rows included, over the eye's extended region. The mask, motion
    // and sharpening planes share this mapping, so the same pixel of the region reads the same
    // place in each of them.
    const auto resample = [&](int x, int y) {
      return ResampleParameter{.ctx = p.cv,
                               .src_x = x,
                               .src_y = y,
                               .src_width = W,
                               .src_height = H + 2 * m,
                               .dst_width = w,
                               .dst_height = tall,
                               .interpolator = ResampleParameter::kLinear,
                               .channel_type = gk::vis::kFloatPlane};
    };
    // The unified field holds left u, left v, right u and right v side by side, so the right eye's
    // planes start at columns 2W and 3W.
    GK_CHECK(InsertModule<gk::vis::module::Resample>("ResampleU" + n, resample(2 * eye * W, 0)),
             "Fail to insert module resample u%s", in);
    GK_CHECK(InsertModule<gk::vis::module::Resample>("ResampleV" + n, resample((2 * eye + 1) * W, 0)),
             "Fail to insert module resample v%s", in);
    // The mask has no margin rows: it is read from -m so that its rows meet the motion's.
    GK_CHECK(InsertModule<gk::vis::module::Resample>("ResampleM" + n, resample(0, -m)),
             "Fail to insert module resample m%s", in);
    const float sign = eye == 0 ? -1.0f : 1.0f;  // the left eye's motion is in its mirrored tile's sense
    // Motion is counted in pixels of the network's plane and must grow with the region: for w =
    // 96, W = 64 and strength 0.8 the horizontal factor is 1.5 * 0.8 = 1.2, and -1.2 for the left
    // eye. The vertical factor uses H + 2m because the margin rows are stretched over the region
    // too. x is the part of the eye's position that CropOf's rounding to 4 leaves inside the crop.
    GK_CHECK(InsertModule<gk::vis::module::Remap>(
                 "Remap" + n, {.ctx = p.cv,
                               .x = p.x[eye] % 4,
                               .width = w,
                               .height = tall,
                               .scale_x = sign * float(w) / W * p.strength * p.manual_weight_x,
                               .scale_y = float(tall) / (H + 2 * m) * p.strength * p.manual_weight_y,
                               .interpolator = 1,
                               .channel_type = gk::vis::kBgra}),
             "Fail to insert module remap%s", in);
    // The mask covers the whole extended region from its top row, as the warped eye does.
    GK_CHECK(InsertModule<gk::vis::module::Blend>(
                 "Blend" + n, {.ctx = p.cv, .weight = lightness, .width = w, .height = tall}),
             "Fail to insert module blend%s", in);
    GK_CHECK(
        InsertModule<gk::vis::module::Resample>("ResampleSharpenRegionWeights" + side, resample(eye * W, 0)),
        "Fail to insert module ResampleSharpenRegionWeights%s", side.c_str());
    GK_CHECK(InsertModule<gk::vis::module::Blur>("Blur" + side + "Eye",
                                                 {.ctx = p.cv,
                                                  .format = gk::vis::kBgra,
                                                  .width = w,
                                                  .height = tall,
                                                  .iterations = 1,
                                                  .radius = 3.0f,
                                                  .blur_type = gk::vis::BlurParameter::kGaussian}),
             "Fail to insert module blur");
    // Sharpens by pushing each pixel away from its blurred value. The weights sum to 1, so flat
    // areas keep their level: 100 over a blur of 100 stays 100, while 120 over a blur of 100
    // becomes 196.8 - 64 = 132.8.
    GK_CHECK(InsertModule<gk::vis::module::ConditionalBlend>("Sharp" + side + "Eye",
                                                             {.ctx = p.cv,
                                                              .weight0 = 1.64f,
                                                              .weight1 = -0.64f,
                                                              .condition = 5,
                                                              .width = w,
                                                              .height = tall,
                                                              .channel_type = gk::vis::kBgra}),
             "Fail to insert module sharpen");
    // Mixes the warped and sharpened eyes by the per-pixel weights, where 1 keeps the unsharpened
    // picture.
    GK_CHECK(
        InsertModule<gk::vis::module::MultiBlend>(
            "FinalBlend" + side, {.ctx = p.cv, .width = w, .height = tall, .channel_type = gk::vis::kBgra}),
        "Fail to insert module final blend");
    GK_CHECK(InsertModule<gk::vis::module::ColorConversion>(
                 "CSC" + n, {.ctx = p.cv,
                             .width = w,
                             .height = tall,
                             .conversion = gk::vis::ColorConversionParameter::kBgraToNv12}),
             eye ? "Fail to insert module CSC (right)" : "Fail to insert module CSC (left)");
    // Pastes less than was computed: the last 4 columns and the bottom sixteenth of the rows are
    // left out, so a region 48 rows tall is stitched with 48 - 3 = 45. The destination row is
    // moved up by the extension above the eye, matching the crop's top.
    GK_CHECK(InsertModule<gk::vis::module::Stitch>("Stitch" + n, {.ctx = p.cv,
                                                                  .width = w - 4,
                                                                  .height = tall - (tall >> 4),
                                                                  .dst_x = p.x[eye],
                                                                  .dst_y = p.y[eye] - p.extended[2 * eye]}),
             eye ? "Fail to insert module Stitch (right)" : "Fail to insert module Stitch (left)");
  }
  // The refinement's modules are inserted whether or not it is enabled; the switch is only looked
  // at in Call.
  GK_RETURN_IF_FAILED(InsertRefinement(p));
  intermediate_count_ = kIntermediates;
  return 0;
}

// Inserts what Refine runs: per eye the conversions to and from the network's planar floats, and
// once for both eyes the batching, the precision changes and the network. The network works at W x
// H, but only its difference from its input is scaled up and added to the full-size eye, so detail
// lost by shrinking is not lost in the result. The regions here end at the eye's last row, so
// extension rows below it are not refined.
int EyeWrapAndStitch::InsertRefinement(const EyeWrapAndStitchParameter& p) {
  const int W = p.eye_width, H = p.eye_height;
  const int w0 = p.width[0], tall0 = p.height[0] + p.extended[0];
  // Two modules: a layer binds the surfaces of its last call, and both flips run in one task list.
  for (const char* flip : {"FlipForwardLeft", "FlipBackLeft"}) {
    GK_CHECK(InsertModule<gk::vis::module::Flip>(
                 flip, {.ctx = p.cv, .width = w0, .height = tall0, .channel_type = gk::vis::kBgra}),
             "Fail to insert module %s", flip);
  }
  for (int eye = 0; eye < 2; ++eye) {
    const std::string side = eye ? "Right" : "Left";
    const int w = p.width[eye], h = p.height[eye], dy = p.extended[2 * eye];
    // B, G, R in 0..1, as the network was trained.
    const gk::nn::Flatten2DParameter flat{.ctx = p.ctx,
                                          .width = w,
                                          .height = h + dy,
                                          .scale = {1 / 255.0f, 1 / 255.0f, 1 / 255.0f, 0},
                                          .order = {0, 1, 2, 3}};
    GK_CHECK(InsertModule<gk::nn::module::Flatten2D>("FlatForwardInput" + side, flat),
             "Fail to insert module Flatten2D");
    gk::nn::Flatten2DParameter resized = flat;
    resized.width = W;
    resized.height = H;
    GK_CHECK(InsertModule<gk::nn::module::Flatten2D>("FlatForwardResizedInput" + side, resized),
             "Fail to insert module Flatten2D");
    // Skips the dy extension rows, so the network gets only the eye's box, scaled to W x H.
    GK_CHECK(InsertModule<gk::vis::module::Resample>("Resample" + side + "_refineryNetForward",
                                                     {.ctx = p.cv,
                                                      .src_y = dy,
                                                      .src_width = w,
                                                      .src_height = h,
                                                      .dst_width = W,
                                                      .dst_height = H,
                                                      .interpolator = ResampleParameter::kLinear,
                                                      .channel_type = gk::vis::kBgra}),
             "Fail to insert module ResampleLeft_refineryNetForward");
    // Two blocks of three planes, three to a row, give a surface 3W wide and 2H high: the current
    // eye in the upper H rows, the earlier refined one below.
    GK_CHECK(InsertModule<gk::nn::module::Concat>(
                 "concat" + side,
                 {.ctx = p.ctx, .in_channels = {3, 3}, .channel_pitch = {3, 3, 3}, .width = W, .height = H}),
             "Failed to insert module concat%s", side.c_str());
    for (int plane = 0; plane < 3; ++plane) {
      // The residual surface has one row of three planes for each eye, so the right eye's planes
      // start at row H. Each plane is scaled up to the eye's size on its own.
      GK_CHECK(InsertModule<gk::vis::module::Resample>(
                   "Resample" + side + "_refineryNetBackward" + std::to_string(plane),
                   {.ctx = p.cv,
                    .src_x = plane * W,
                    .src_y = eye * H,
                    .src_width = W,
                    .src_height = H,
                    .dst_width = w,
                    .dst_height = h,
                    .interpolator = ResampleParameter::kLinear,
                    .channel_type = gk::vis::kFloatPlane}),
               "Fail to insert module Resample%s_refineryNetBackward%d", side.c_str(), plane);
    }
    // The full-size eye plus the refinement's difference, back to bytes, in the eye's rows.
    gk::nn::MixedAddPackParameter pack{.ctx = p.ctx,
                                       .width = w,
                                       .height = h,
                                       .mix = {1.0f, -1.0f, 0.0f},
                                       .bias = {0, 0, 0, 255},
                                       .scale = {255, 255, 255, 0}};
    // The flattened eye starts with dy extension rows while the scaled residual does not, so the
    // eye is read, and the result written, from row dy on. The fourth channel is set to a constant
    // 255.
    pack.aux[gk::nn::MixedAddPackParameter::kSourceRow] = dy;
    pack.aux[gk::nn::MixedAddPackParameter::kDestinationRow] = dy;
    GK_CHECK(InsertModule<gk::nn::module::MixedAddPack>("MixedAddPack" + side, pack),
             "Fail to insert module MixedAddPack");
  }
  const auto replace = [&](const char* name, int height, int src_y, int dst_y) {
    return InsertModule<gk::nn::module::Replace>(
        name, {.ctx = p.ctx, .width = 3 * W, .height = height, .src_y = src_y, .dst_y = dst_y});
  };
  // Puts the right eye's 2H rows beneath the left eye's, which makes one 3W x 4H batch of two. The
  // next two modules undo this for the output, which has H rows per eye, and the last stacks the
  // resized inputs in that same layout for the subtraction.
  GK_CHECK(replace("prepareBatch2RefinerynetInput", 2 * H, 0, 2 * H), "Fail to insert module Replace");
  GK_CHECK(replace("splitRefinerynetOutputToLeft", H, 0, 0), "Fail to insert module Replace");
  GK_CHECK(replace("splitRefinerynetOutputToRight", H, H, 0), "Fail to insert module Replace");
  GK_CHECK(replace("prepareResidualCalcInput", H, 0, H), "Fail to insert module Replace");
  // Input minus output, not the reverse; the -1 in the pack step's mix turns the sign back. An
  // input of 0.5 refined to 0.6 gives -0.1, and a full-size value of 0.52 becomes 0.52 + 0.1 =
  // 0.62.
  GK_CHECK(
      InsertModule<gk::nn::module::Add>(
          "AddResidual", {.ctx = p.ctx, .width = 3 * W, .height = 2 * H, .scale0 = 1.0f, .scale1 = -1.0f}),
      "Fail to insert module Add (left & right)");
  GK_CHECK(InsertModule<gk::nn::module::ToHalf2D>("ToHalf2DBeforeRefinerynet",
                                                  {.ctx = p.ctx, .width = 3 * W, .height = 4 * H}),
           "Fail to insert module ToHalf2DBeforeRefinerynet (left & right)");
  GK_CHECK(InsertModule<gk::nn::module::ToFloat2D>("ToFloat2DAfterRefinerynet",
                                                   {.ctx = p.ctx, .width = 3 * W, .height = 2 * H}),
           "Fail to insert module ToFloat2DAfterRefinerynet (left & right)");
  GK_LOG(kDebug, "EyeWrapAndStitch::InsertRefineryNet");
  GK_CHECK(InsertModule<EccRefineryNet>("EccRefineryNet", {.ctx = p.ctx,
                                                           .live_channels = p.refinery_channels,
                                                           .width = W,
                                                           .height = H,
                                                           .prec = p.refinery_fp16 ? 1 : 0}),
           "Fail to insert module EccRefineryNet");
  FreezeModule("EccRefineryNet");
  return 0;
}

// Refines both warped eyes in place, through one network call on a batch of two. Surfaces 6 and 7
// carry each eye's previous refined output from one call to the next, so no other step may use
// them. Surface 10 holds the mirrored left eye from the first flip to the last, 8 and 9 the
// full-size eyes as floats, 12 and 13 the resized ones, and 25 the network's output.
int EyeWrapAndStitch::Refine(const gk::Surfaces& mid, const gk::Surfaces& out) {
  const auto call = [&](const std::string& name, const gk::Surfaces& in, const gk::Surfaces& to,
                        const gk::Surfaces& scratch = {}) -> int {
    GK_CHECK(CallModule(name, in, scratch, to, true), "Fail to call %s", name.c_str());
    return 0;
  };
  // The left eye mirrored, so that both look alike to the network.
  GK_RETURN_IF_FAILED(call("FlipForwardLeft", {out[1]}, {mid[10]}));
  const gk::Surface eye[2] = {mid[10], out[2]};
  for (int e = 0; e < 2; ++e) {
    const std::string side = e ? "Right" : "Left";
    GK_RETURN_IF_FAILED(call("FlatForwardInput" + side, {eye[e]}, {mid[8 + e]}));
    // Surface 11 serves both eyes in turn, so the resized eye must be flattened before the next
    // pass of the loop.
    GK_RETURN_IF_FAILED(call("Resample" + side + "_refineryNetForward", {eye[e]}, {mid[11]}));
    GK_RETURN_IF_FAILED(call("FlatForwardResizedInput" + side, {mid[11]}, {mid[12 + e]}));
    GK_RETURN_IF_FAILED(call("concat" + side, {mid[12 + e], mid[6 + e]}, {mid[20 + e]}));
  }
  // From here surface 20 holds the whole batch, which frees 21 for the half-precision copy and
  // later for the residual.
  GK_RETURN_IF_FAILED(call("prepareBatch2RefinerynetInput", {mid[21]}, {mid[20]}));
  const gk::Surfaces scratch = mid.Slice(14, 20);
  GK_LOG(kDebug, "call refinerynet with %s", p_.refinery_fp16 ? "ref_using_fp16" : "ref_using_fp32");
  // Both branches leave a single-precision result in surface 25. In half precision, 20 and 21 swap
  // roles: the converted batch goes to 21 and the network writes its output over the original
  // batch in 20.
  if (p_.refinery_fp16) {
    GK_RETURN_IF_FAILED(call("ToHalf2DBeforeRefinerynet", {mid[20]}, {mid[21]}));
    GK_RETURN_IF_FAILED(call("EccRefineryNet", {mid[21]}, {mid[20]}, scratch));
    GK_RETURN_IF_FAILED(call("ToFloat2DAfterRefinerynet", {mid[20]}, {mid[25]}));
  } else {
    GK_RETURN_IF_FAILED(call("EccRefineryNet", {mid[20]}, {mid[25]}, scratch));
  }
  // Kept for the next frame.
  GK_RETURN_IF_FAILED(call("splitRefinerynetOutputToLeft", {mid[25]}, {mid[6]}));
  // Must come after both concat calls, which read the previous frame's result from the surfaces
  // that these two copies overwrite.
  GK_RETURN_IF_FAILED(call("splitRefinerynetOutputToRight", {mid[25]}, {mid[7]}));
  // Appends the right eye's resized input below the left eye's, so that surface 12 lines up row
  // for row with the network's output. Both inputs were already copied into the batch, so changing
  // 12 no longer affects the network.
  GK_RETURN_IF_FAILED(call("prepareResidualCalcInput", {mid[13]}, {mid[12]}));
  GK_RETURN_IF_FAILED(call("AddResidual", {mid[12], mid[25]}, {mid[21]}));
  for (int e = 0; e < 2; ++e) {
    const std::string side = e ? "Right" : "Left";
    // The planes go to surfaces 20, 22 and 23. Surface 21 is skipped because it is the residual
    // that the remaining planes and the other eye still have to read.
    for (int plane = 0; plane < 3; ++plane) {
      GK_RETURN_IF_FAILED(call("Resample" + side + "_refineryNetBackward" + std::to_string(plane), {mid[21]},
                               {mid[plane == 0 ? 20 : 21 + plane]}));
    }
    GK_RETURN_IF_FAILED(
        call("MixedAddPack" + side, {mid[8 + e], mid[20], mid[22], mid[23]}, {e ? out[2] : mid[10]}));
  }
  // The right eye was written straight to its output; the left one was packed into its mirrored
  // copy and is turned back here.
  return call("FlipBackLeft", {mid[10]}, {out[1]});
}

// Inputs are the two eye crops, then per eye horizontal motion, vertical motion and mask, the
// order in which MotionFilter writes them; outputs are the frame and the two corrected eyes. Both
// eyes are warped before the refinement because the network takes them as one batch, and
// sharpening follows so that it acts on the refined picture. The frame is written last, by the
// stitches.
int EyeWrapAndStitch::Call(const gk::Surfaces& in, const gk::Surfaces& mid, const gk::Surfaces& out) {
  if (in.size() < 8 || out.size() < 3) return GK_NOT_ENOUGH_SURFACE;
  const gk::Surfaces motion{in[2], in[3], in[5], in[6]};
  GK_CHECK(CallModule("ExpandUv", motion, {}, {mid[0]}, true));
  for (int eye = 0; eye < 2; ++eye) {
    const std::string n = std::to_string(eye);
    const gk::Surface& warped = out[1 + eye];
    // Surfaces 1 to 3 are shared by the two eyes, so one eye's warp and blend must be issued
    // before the next eye's planes are resampled.
    GK_CHECK(CallModule("ResampleU" + n, {mid[0]}, {}, {mid[1]}, true));
    GK_CHECK(CallModule("ResampleV" + n, {mid[0]}, {}, {mid[2]}, true));
    // Picks input 4 for the left mask and 7 for the right one.
    GK_CHECK(CallModule("ResampleM" + n, {in[4 + 3 * eye]}, {}, {mid[3]}, true));
    GK_CHECK(CallModule("Remap" + n, {in[eye], mid[1], mid[2]}, {}, {warped}, true));
    GK_CHECK(CallModule("Blend" + n, {warped, mid[3]}, {}, {warped}, true));
  }
  if (p_.refinery_enabled) GK_RETURN_IF_FAILED(Refine(mid, out));
  // One call fills the weights of both eyes side by side; the loop below cuts out and scales each
  // eye's part.
  GK_CHECK(CallModule("CalShapenRegionWeights", motion, {}, {mid[26]}, true));
  for (int eye = 0; eye < 2; ++eye) {
    const std::string n = std::to_string(eye), side = eye ? "Right" : "Left";
    const gk::Surface& warped = out[1 + eye];
    GK_CHECK(CallModule("ResampleSharpenRegionWeights" + side, {mid[26]}, {}, {mid[27 + eye]}, true));
    // Reuses surfaces 10, 11 and 24, which is possible only because the refinement has finished
    // with 10 and 11 by now. Surface 11 is scratch for the blur here and receives the sharpened
    // eye in the next step.
    GK_CHECK(CallModule("Blur" + side + "Eye", {warped}, {mid[11], mid[24]}, {mid[10]}, true));
    GK_CHECK(CallModule("Sharp" + side + "Eye", {warped, mid[10]}, {}, {mid[11]}, true));
    GK_CHECK(CallModule("FinalBlend" + side, {warped, mid[11], mid[27 + eye]}, {}, {warped}, true));
    // The stitch writes into an NV12 frame, so the finished eye is converted first, into a surface
    // of its own for each eye.
    GK_CHECK(CallModule("CSC" + n, {warped}, {}, {mid[4 + eye]}, true));
    GK_CHECK(CallModule("Stitch" + n, {mid[4 + eye]}, {}, {out[0]}, true));
  }
  return 0;
}

}  // namespace ecc
