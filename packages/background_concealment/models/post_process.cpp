/*
 * Turns the network's raw matte into a smoothed one at the mid resolution, and prepares the
 * background that goes behind the person. MatteProcess also writes a matte at the network's size,
 * which comes back as an input for comparison with the next one. BackgroundProcess takes the
 * blurred mid matte as the guide for its own blur, so the matte has to be ready first. In
 * replacement mode it needs no matte and only resizes an image when a resize is pending. Both
 * models size their mid surfaces as level times the network's size.
 */
#include "packages/background_concealment/models/post_process.h"

#include "gk4nn/ops/cv/blur.h"
#include "gk4nn/ops/cv/color_conversion.h"
#include "gk4nn/ops/cv/resample.h"
#include "gk4nn/ops/nn/elementwise.h"
#include "gk4nn/ops/nn/packing.h"
#include "gk4nn/ops/nn/precision.h"
#include "packages/background_concealment/models/blocks/refine_net.h"
#include "packages/background_concealment/models/blocks/sum_absolute_diff.h"

namespace bc {

using gk::vis::BlurParameter;
using gk::vis::ResampleParameter;

int MatteProcess::Build(const PostProcessParameter& p) {
  p_ = p;
  // Level 2 with the default 160 x 90 network gives 320 x 180; at level 1 the mid size is the
  // network's own.
  const int mid_width = p.level * p.net_width, mid_height = p.level * p.net_height;
  // Refinement needs an enlarged matte, so at level 1 the matte_refine setting has no effect. Call
  // nests its two tests to reach the same result.
  const bool refine = p.level > 1 && p.matte_refine;
  if (p.fp16) {
    GK_CHECK(InsertModule<gk::nn::module::ToFloat2D>(
        "ToFloat", {.ctx = p.nn_ctx, .width = p.net_width, .height = p.net_height}));
  }
  if (p.level > 1) {
    GK_CHECK(
        InsertModule<gk::vis::module::Resample>(
            "UpscaleL2M", {.ctx = p.cv_ctx,
                           .src_width = p.net_width,
                           .src_height = p.net_height,
                           .dst_width = mid_width,
                           .dst_height = mid_height,
                           .interpolator = refine ? ResampleParameter::kPoint : ResampleParameter::kLinear,
                           .channel_type = gk::vis::kFloatPlane}),
        "Failed to upscale matte L2M");
  }
  if (refine) {
    // A factor of 1/255 takes 255 to 1, the scale of the matte the guide is joined with; the
    // fourth channel gets the factor 0.
    constexpr float kByte = 1.0f / 255;
    GK_CHECK(
        InsertModule<gk::nn::module::Flatten2D>(
            "Flat",
            {.ctx = p.nn_ctx, .width = mid_width, .height = mid_height, .scale = {kByte, kByte, kByte, 0}}),
        "Fail to insert module Flatten2D");
    GK_CHECK(InsertModule<RefineNet>(
                 "Refine", {.ctx = p.nn_ctx, .level = p.level, .width = mid_width, .height = mid_height}),
             "Failed to refine matte");
  }
  // Works on the raw matte in its own precision, not on the copy made by ToFloat, so the feedback
  // matte holds halves when fp16 is set. MatteDiff is given the same flag for that reason.
  GK_CHECK(InsertModule<gk::nn::module::Round>(
               "RoundMatte", {.ctx = p.nn_ctx,
                              .width = p.net_width,
                              .height = p.net_height,
                              .mode = p.matte_round == 1 ? gk::nn::RoundParameter::kToNearest
                                                         : gk::nn::RoundParameter::kKeep,
                              .prec = p.fp16 ? 1 : 0}),
           "Fail to insert module Round");
  GK_CHECK(InsertModule<MatteDiff>(
               "MatteDiff", {.ctx = p.ctx, .width = p.net_width, .height = p.net_height, .fp16 = p.fp16}),
           "Fail to insert module MatteDiff");
  GK_CHECK(InsertModule<gk::vis::module::Blur>("Blur", {.ctx = p.cv_ctx,
                                                        .format = gk::vis::kFloatPlane,
                                                        .width = mid_width,
                                                        .height = mid_height,
                                                        .iterations = 1,
                                                        .radius = 3.0f,
                                                        .blur_type = BlurParameter::kGaussian}),
           "Fail to do matte blur");
  intermediate_count_ = 6;
  return 0;
}

int MatteProcess::Call(const gk::Surfaces& in, const gk::Surfaces& t, const gk::Surfaces& out) {
  if (in.size() < 3 || out.size() < 3) return GK_NOT_ENOUGH_SURFACE;
  if (p_.fp16) GK_CHECK(CallModule("ToFloat", {in[0]}, {}, {t[0]}, true));
  // Runs in every mode, because out[0] is both one side of the comparison below and the matte fed
  // back later.
  GK_CHECK(CallModule("RoundMatte", {in[0]}, {}, {out[0]}, true));
  // From here matte names the latest float version, and each optional stage moves it on, so the
  // blur needn't know which stages ran.
  gk::Surface matte = p_.fp16 ? t[0] : in[0];
  if (p_.level > 1) {
    GK_CHECK(CallModule("UpscaleL2M", {matte}, {}, {t[1]}, true));
    matte = t[1];
    if (p_.matte_refine) {
      GK_CHECK(CallModule("Flat", {in[2]}, {}, {t[2]}, true));
      // The result replaces the flattened guide in t[2], which RefineNet allows for its guide but
      // not for its matte. The slice hands over t[3] to t[5], the three intermediates RefineNet
      // asks for.
      GK_CHECK(CallModule("Refine", {t[1], t[2]}, t.Slice(3, 6), {t[2]}, true));
      matte = t[2];
    }
  }
  GK_CHECK(CallModule("Blur", {matte}, {}, {out[1]}, true));
  // Must follow RoundMatte, which writes out[0]. With fixed_skip_on set, nothing here writes
  // out[2], so its contents then say nothing about this matte.
  if (!p_.fixed_skip_on) GK_CHECK(CallModule("MatteDiff", {in[1], out[0]}, {}, {out[2]}, true));
  return 0;
}

BackgroundProcess::Crop BackgroundProcess::CentreCrop(int bw, int bh, int w, int h) {
  // Compares bw / bh with w / h by cross-multiplying, which avoids rounding; 64 bits keep the
  // products from overflowing. A 1920 x 1080 image for a 640 x 480 frame gives 921600 against
  // 691200, so it is too wide and is cut to 691200 / 480 = 1440 columns from x = 240.
  const int64_t wider = int64_t{h} * bw, taller = int64_t{w} * bh;
  if (wider > taller && h != 0) {
    const int cw = static_cast<int>(taller / h);
    const int x0 = (bw - cw) / 2;
    // NV12 stores colour once per 2 x 2 pixels, hence the even start and size. An odd start moves
    // back by one and an odd width then grows, while at an even start it shrinks, so the crop
    // stays inside the image: of 1920 columns, 1437 become 1438 from 240, and 1439 become 1438
    // from 240.
    return x0 % 2 ? Crop{x0 - 1, 0, cw + cw % 2, bh} : Crop{x0, 0, cw - cw % 2, bh};
  }
  if (wider < taller && w != 0) {
    const int ch = static_cast<int>(wider / w);
    const int y0 = (bh - ch) / 2;
    return y0 % 2 ? Crop{0, y0 - 1, bw, ch + ch % 2} : Crop{0, y0, bw, ch - ch % 2};
  }
  // Reached when the ratios are equal or the frame's size is zero; the whole image is used, with
  // its size as given.
  return {0, 0, bw, bh};
}

int BackgroundProcess::InsertBackgroundResize() {
  if (p_.bg_width < 1 || p_.bg_height < 1) return GK_INVALID_ARGUMENTS;
  const Crop crop = CentreCrop(p_.bg_width, p_.bg_height, p_.width, p_.height);
  GK_CHECK(InsertModule<gk::vis::module::Resample>("BG_resize", {.ctx = p_.cv_ctx,
                                                                 .src_x = crop.x,
                                                                 .src_y = crop.y,
                                                                 .src_width = crop.width,
                                                                 .src_height = crop.height,
                                                                 .dst_width = p_.width,
                                                                 .dst_height = p_.height,
                                                                 .interpolator = ResampleParameter::kLinear,
                                                                 .channel_type = gk::vis::kNv12}));
  return 0;
}

int BackgroundProcess::Build(const PostProcessParameter& p) {
  p_ = p;
  const int mid_width = p.level * p.net_width, mid_height = p.level * p.net_height;
  // In replacement mode a resize is queued only by a build with refresh_background set.
  resize_pending_ = p.refresh_background != 0;
  if (p.replacement) {
    GK_CHECK(InsertBackgroundResize());
  } else {
    resize_pending_ = true;
  }
  GK_CHECK(InsertModule<gk::vis::module::Blur>("BG_M_Blur", {.ctx = p.cv_ctx,
                                                             .format = gk::vis::kBgra,
                                                             .width = mid_width,
                                                             .height = mid_height,
                                                             .iterations = p.blur_level,
                                                             .radius = 100.0f,
                                                             .blur_type = BlurParameter::kJointBilateral}),
           "Fail to blur BG M");
  GK_CHECK(InsertModule<gk::vis::module::ColorConversion>(
               "BG_M_CSC_RGBNV12", {.ctx = p.cv_ctx,
                                    .width = mid_width,
                                    .height = mid_height,
                                    .conversion = gk::vis::ColorConversionParameter::kBgraToNv12,
                                    .option = 2}),
           "Fail to do CSC for BG M");
  intermediate_count_ = 3;
  return 0;
}

int BackgroundProcess::Call(const gk::Surfaces& in, const gk::Surfaces& t, const gk::Surfaces& out) {
  if (in.size() < 3 || out.size() < 2) return GK_NOT_ENOUGH_SURFACE;
  if (p_.replacement) {
    // A missing image leaves the resize pending, so it happens on the first later call that brings
    // one. Once it is done, further calls write nothing, and the caller has to keep out[0] from
    // frame to frame.
    if (resize_pending_ && in[2]) {
      GK_CHECK(CallModule("BG_resize", {in[2]}, {}, {out[0]}, true));
      resize_pending_ = false;
    }
    return 0;
  }
  // This mode fills only out[1], at the mid size. The blur works in BGRA, so its result stays in
  // t[0] until it is converted to NV12.
  GK_CHECK(CallModule("BG_M_Blur", {in[0], in[1]}, {t[1], t[2]}, {t[0]}, true));
  GK_CHECK(CallModule("BG_M_CSC_RGBNV12", {t[0]}, {}, {out[1]}, true));
  return 0;
}

}  // namespace bc
