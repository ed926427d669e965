// The crop and post-filter models of face framing.
#include "packages/face_framing/crop_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/status.h"
#include "gk4nn/ops/cv/blend.h"
#include "gk4nn/ops/cv/blur.h"
#include "gk4nn/ops/cv/resample.h"
#include "gk4nn/ops/cv/stitch.h"
#include "packages/face_detection/record/geometry.h"
#include "packages/face_framing/rect_filter.h"
#include "packages/face_framing/settings.h"

namespace framing {

using gk::vis::BlurParameter;
using gk::vis::ResampleParameter;

DisplayPlacement PlaceDisplay(const FaceCropParameter& p, float aspect_ratio) {
  const int w = p.width, h = p.height;
  int display_w = w, display_h = h;
  if (aspect_ratio >= 0 && !p.full_frame) {
    const float s = std::min(SafeDivide(static_cast<float>(h), static_cast<float>(p.crop_height)),
                             SafeDivide(static_cast<float>(w), static_cast<float>(p.crop_width)));
    display_w = std::clamp(face::TruncateToPixel(static_cast<float>(p.crop_width) * s + 0.5f), 0, w);
    display_h = std::clamp(face::TruncateToPixel(static_cast<float>(p.crop_height) * s + 0.5f), 0, h);
  }
  const bool scaled = p.resize_output || p.full_frame;
  DisplayPlacement placed{.width = scaled ? display_w : p.crop_width,
                          .height = scaled ? display_h : p.crop_height};
  placed.x = ((w - placed.width) / 2 + 3) / 4 * 4;
  placed.y = ((h - placed.height) / 2 + 1) / 2 * 2;
  return placed;
}

void FillNv12Black(const gk::Surface& surface, int width, int height) {
  const size_t luma = size_t(std::max(width, 0)) * std::max(height, 0);
  std::vector<uint8_t> black(std::max<size_t>(surface.size, luma), 0x80);
  std::fill_n(black.begin(), std::min(luma, black.size()), 0);
  gk::WriteSurface(surface, black.data(), black.size());
}

FaceCropProcess::FaceCropProcess(const FaceCropParameter& p) { Construct("FaceCropProcess", p); }

int FaceCropProcess::Build(const FaceCropParameter& p) {
  p_ = p;
  const float aspect_ratio = Floats("CropAspectRatio", 1, -1.0f)[0];
  const DisplayPlacement placed = PlaceDisplay(p, aspect_ratio);
  covers_frame_ = placed.x == 0 && placed.y == 0 && placed.width == p.width && placed.height == p.height;
  if (p.resize_output || p.full_frame) {
    GK_CHECK(
        InsertModule<gk::vis::module::Resample>("face_resize", {.ctx = context_,
                                                                .src_x = p.crop_x,
                                                                .src_y = p.crop_y,
                                                                .src_width = p.crop_width,
                                                                .src_height = p.crop_height,
                                                                .dst_width = placed.width,
                                                                .dst_height = placed.height,
                                                                .interpolator = ResampleParameter::kLinear,
                                                                .channel_type = gk::vis::kNv12}),
        "Fail to insert face_resize");
  }
  GK_CHECK(
      InsertModule<gk::vis::module::Stitch>("face_stitch", {.ctx = context_,
                                                            .width = placed.width,
                                                            .height = placed.height,
                                                            .src_x = p.resize_output ? 0 : p.crop_x / 2 * 2,
                                                            .src_y = p.resize_output ? 0 : p.crop_y / 2 * 2,
                                                            .dst_x = placed.x,
                                                            .dst_y = placed.y,
                                                            .src_channel_type = gk::vis::kNv12,
                                                            .dst_channel_type = gk::vis::kNv12}),
      "Fail to insert face_stitch");
  GK_CHECK(InsertModule<gk::vis::module::Resample>("display_copy", {.ctx = context_,
                                                                    .src_width = p.width,
                                                                    .src_height = p.height,
                                                                    .dst_width = p.width,
                                                                    .dst_height = p.height,
                                                                    .interpolator = ResampleParameter::kPoint,
                                                                    .channel_type = gk::vis::kNv12}),
           "Fail to insert display_copy");
  intermediate_count_ = 2;
  return 0;
}

int FaceCropProcess::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
                          const gk::Surfaces& outputs) {
  if (inputs.empty() || intermediates.size() < 2 || outputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  const gk::Surface& frame = inputs[0];
  const gk::Surface& scaled = intermediates[0];
  const gk::Surface& canvas = intermediates[1];
  if (p_.full_frame) {
    GK_CHECK(CallModule("face_resize", {frame}, {}, outputs, true), "FaceCropProcess::Call");
    return 0;
  }
  // A smaller window leaves the last picture around it on the canvas: clear that, whether scaled or not.
  if (p_.crop_shrank) FillNv12Black(canvas, p_.width, p_.height);
  if (p_.resize_output && covers_frame_) {
    // The scaled crop is the whole canvas: it goes to the output as it is.
    GK_CHECK(CallModule("face_resize", {frame}, {}, {scaled}, true), "FaceCropProcess::Call");
    GK_CHECK(CallModule("display_copy", {scaled}, {}, outputs, true), "FaceCropProcess::Call");
    return 0;
  }
  if (p_.resize_output) {
    GK_CHECK(CallModule("face_resize", {frame}, {}, {scaled}, true), "FaceCropProcess::Call");
    GK_CHECK(CallModule("face_stitch", {scaled}, {}, {canvas}, true), "FaceCropProcess::Call");
  } else {
    GK_CHECK(CallModule("face_stitch", {frame}, {}, {canvas}, true), "FaceCropProcess::Call");
  }
  GK_CHECK(CallModule("display_copy", {canvas}, {}, outputs, true), "FaceCropProcess::Call");
  return 0;
}

FacePostFilter::FacePostFilter(const FacePostFilterParameter& p) { Construct("FacePostFilter", p); }

int FacePostFilter::Build(const FacePostFilterParameter& p) {
  p_ = p;
  const int w = p.width, h = p.height;
  const int band = std::clamp(p.band_width, 0, w);  // a portrait frame's band could exceed it
  if (p.sharpen_band) {
    const int x = std::max(8, (w - band) / 2), width = std::max(8, band);
    GK_CHECK(InsertModule<gk::vis::module::Blur>("BlurFace", {.ctx = context_,
                                                              .format = gk::vis::kNv12,
                                                              .x = x,
                                                              .width = width,
                                                              .height = h,
                                                              .iterations = 2,
                                                              .radius = 100.0f,
                                                              .blur_type = BlurParameter::kGaussian}),
             "Fail to insert BlurFace");
    GK_CHECK(InsertModule<gk::vis::module::ConditionalBlend>("SharpFace", {.ctx = context_,
                                                                           .weight0 = 1.5f,
                                                                           .weight1 = -0.5f,
                                                                           .condition = 5,
                                                                           .x = x,
                                                                           .width = width,
                                                                           .height = h,
                                                                           .channel_type = gk::vis::kNv12}),
             "Fail to insert SharpFace");
  }
  if (p.blur_sides) {
    const int side = std::max(8, (w - band) / 2);
    for (const auto& [name, x] : {std::pair{"BlurL", 0}, std::pair{"BlurR", w - side}}) {
      GK_CHECK(InsertModule<gk::vis::module::Blur>(name, {.ctx = context_,
                                                          .format = gk::vis::kNv12,
                                                          .x = x,
                                                          .width = side,
                                                          .height = h,
                                                          .iterations = 5,
                                                          .radius = 100.0f,
                                                          .blur_type = BlurParameter::kGaussian}),
               "Fail to insert %s", name);
    }
  }
  const float weight = std::isfinite(p.face_weight) ? std::clamp(p.face_weight, 0.0f, 1.0f) : 0.0f;
  GK_CHECK(InsertModule<gk::vis::module::Blur>("Blur", {.ctx = context_,
                                                        .format = gk::vis::kNv12,
                                                        .width = w,
                                                        .height = h,
                                                        .iterations = 3,
                                                        .radius = (1 - weight) * 100.0f,
                                                        .blur_type = BlurParameter::kGaussian}),
           "Fail to insert Blur");
  intermediate_count_ = 3;
  return 0;
}

int FacePostFilter::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
                         const gk::Surfaces& outputs) {
  if (inputs.empty() || intermediates.size() < 3 || outputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  if (p_.face_weight > 0) {
    if (p_.sharpen_band) {
      GK_CHECK(CallModule("BlurFace", inputs, intermediates, {intermediates[2]}, true),
               "FacePostFilter::Call");
      GK_CHECK(CallModule("SharpFace", {inputs[0], intermediates[2]}, {}, outputs, true),
               "FacePostFilter::Call");
    }
    if (p_.blur_sides) {
      GK_CHECK(CallModule("BlurL", inputs, intermediates, outputs, true), "FacePostFilter::Call");
      GK_CHECK(CallModule("BlurR", inputs, intermediates, outputs, true), "FacePostFilter::Call");
    }
  } else if (p_.fail_blur) {
    GK_CHECK(CallModule("Blur", inputs, intermediates, outputs, true), "FacePostFilter::Call");
  }
  return 0;
}

}  // namespace framing
