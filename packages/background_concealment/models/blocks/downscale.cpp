/*
 * Turns an NV12 frame into a smaller colour image, scaling before converting so that the
 * conversion handles only the target's pixels. Build settles the route in direct_in_use_, and Call
 * must follow it, because only the chosen route's scaler can be relied on to exist.
 */
#include "packages/background_concealment/models/blocks/downscale.h"

#include "gk4nn/ops/cv/color_conversion.h"
#include "gk4nn/ops/cv/resample.h"

namespace bc {

using gk::vis::ColorConversionParameter;

int DownscaleYUV2RGB::Build(const DownscaleYUV2RGBParameter& p) {
  direct_in_use_ = p.direct != 0;
  if (!direct_in_use_) {
    // A source height of 1080 gives factor 4 for a target of 270 and 6 for 180. A target of 360
    // gives 3, which the layer's check refuses, as it does the 0 used for an empty target; both
    // lead to the direct route.
    const int factor = p.dst_height > 0 ? p.src_height / p.dst_height : 0;
    if (InsertModule<BinningDownscale>(
            "dws",
            {.ctx = p.bc_ctx, .src_width = p.src_width, .src_height = p.src_height, .factor = factor}) != 0) {
      GK_LOG(kWarning, "Binning downscale doesn't support current scale factor, ignore errors.");
      direct_in_use_ = true;
    }
  }
  if (direct_in_use_) {
    GK_CHECK(InsertModule<gk::vis::module::Resample>("direct", {.ctx = p.ctx,
                                                                .src_width = p.src_width,
                                                                .src_height = p.src_height,
                                                                .dst_width = p.dst_width,
                                                                .dst_height = p.dst_height,
                                                                .interpolator = 1,
                                                                .channel_type = gk::vis::kNv12}));
  }
  // The resampler leaves NV12, while block averaging leaves four-byte (Y, U, V, 255) pixels, so
  // the conversion depends on the route that was finally taken.
  GK_CHECK(InsertModule<gk::vis::module::ColorConversion>(
      "csc", {.ctx = p.ctx,
              .width = p.dst_width,
              .height = p.dst_height,
              .conversion = direct_in_use_ ? ColorConversionParameter::kNv12ToBgra
                                           : ColorConversionParameter::kYuvaToBgra,
              .option = 2}));
  intermediate_count_ = 1;
  return 0;
}

int DownscaleYUV2RGB::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
                           const gk::Surfaces& outputs) {
  if (direct_in_use_) {
    GK_CHECK(CallModule("direct", inputs, {}, {intermediates.at(0)}, true));
    GK_CHECK(CallModule("csc", {intermediates[0]}, {}, outputs, true));
  } else {
    // The averaged pixels are as large as the colour pixels, so the output surface holds both and
    // is converted in place; the intermediate goes unused here.
    GK_CHECK(CallModule("dws", inputs, {}, outputs, true));
    GK_CHECK(CallModule("csc", outputs, {}, outputs, true));
  }
  return 0;
}

}  // namespace bc
