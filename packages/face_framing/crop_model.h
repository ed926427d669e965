// The two small vision models of face framing: the crop of crop mode, and the post filter of region mode.
#pragma once

#include <cstdint>

#include "gk4nn/core/model.h"

namespace framing {

struct FaceCropParameter {
  gk::ModuleContext ctx;
  float zoom = 0;  // not read by the model
  uint8_t resize_output = 0;
  uint8_t full_frame = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t crop_x = 0;
  int32_t crop_y = 0;
  int32_t crop_width = 0;
  int32_t crop_height = 0;
  uint8_t crop_shrank = 0;
};

struct FacePostFilterParameter {
  gk::ModuleContext ctx;
  int32_t width = 0;
  int32_t height = 0;
  int32_t band_width = 0;
  uint8_t blur_sides = 0;
  float face_weight = 0;
  uint8_t sharpen_band = 0;
  uint8_t fail_blur = 0;
};

// The display size and its place on the canvas for a crop window.
struct DisplayPlacement {
  int width, height;  // of the region laid on the canvas
  int x, y;           // where it lands
};
DisplayPlacement PlaceDisplay(const FaceCropParameter& p, float aspect_ratio);

// Paints an NV12 surface black from the host.
void FillNv12Black(const gk::Surface& surface, int width, int height);

// Cuts the crop window out of the frame, scales it to the display area, lays it on a canvas and copies the
// canvas to the output. {frame}, {scaled crop, canvas}, {output}.
class FaceCropProcess : public gk::ModelOf<FaceCropParameter> {
 public:
  explicit FaceCropProcess(const FaceCropParameter& p);
  const FaceCropParameter& parameter() const { return p_; }

 private:
  int Build(const FaceCropParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  FaceCropParameter p_;
  bool covers_frame_ = false;  // the display area is the whole frame
};

// Sharpens the face band, blurs the sides of it, or blurs the whole frame without a face.
// {frame}, {scratch, scratch, band}, {frame}.
class FacePostFilter : public gk::ModelOf<FacePostFilterParameter> {
 public:
  explicit FacePostFilter(const FacePostFilterParameter& p);

 private:
  int Build(const FacePostFilterParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  FacePostFilterParameter p_;
};

}  // namespace framing
