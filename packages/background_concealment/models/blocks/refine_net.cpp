/*
 * Joins matte and guide into one tensor, runs it through small convolutions that keep the
 * picture's size, and adds the result to the untouched matte. Build registers the modules by name
 * and Call finds them by the same names, so a name or the number of blocks changed in one must
 * change in the other. Two of the three intermediates swap roles as source and target from step to
 * step, and the third is scratch space for the separable blocks.
 */
#include "packages/background_concealment/models/blocks/refine_net.h"

#include <string>

#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/ops/nn/area_copy.h"
#include "gk4nn/ops/nn/convolution.h"
#include "gk4nn/ops/nn/elementwise.h"

namespace bc {

int RefineNet::Build(const RefineNetParameter& p) {
  if (p.level < 1) return GK_INVALID_ARGUMENTS;
  p_ = p;
  const int prec = p.fp16 ? 1 : 0;
  const int in = p.matte_channels + p.guide_channels;
  GK_CHECK(InsertModule<gk::nn::module::SurfaceCopy>(
               "Add_Input_Matte", {.ctx = p.ctx, .width = p.width, .height = p.height, .prec = prec}),
           "Fail to insert module Add_Input_Matte");
  // The guide's three planes land to the right of the matte, which makes them channels 1 to 3 of
  // the joined input. At width 320 the matte fills columns 0 to 319 and the guide columns 320 to
  // 1279.
  GK_CHECK(InsertModule<gk::nn::module::SurfaceCopy>(
               "Add_Input_Guide",
               {.ctx = p.ctx, .width = 3 * p.width, .height = p.height, .dst_x = p.width, .prec = prec}),
           "Fail to insert module Add_Input_Guide");
  const gk::nn::ConvParameter conv{.ctx = p.ctx,
                                   .in_channels = in,
                                   .in_pitch = p.pitch,
                                   .out_channels = p.hidden_channels,
                                   .kernel_size = 1,
                                   .width = p.width,
                                   .height = p.height,
                                   .bias = 1,
                                   .inplace_relu = 1,
                                   .batch = p.batch,
                                   .prec = prec};
  GK_CHECK(InsertModule<gk::nn::module::Conv2D>("Initial_Conv", conv),
           "Failed to insert module Initial_Conv");
  // Level 1 adds no separable block and level 3 adds two; Call repeats this count from p_.level.
  for (int i = 0; i < p.level - 1; ++i) {
    gk::nn::ConvParameter separable = conv;
    separable.in_channels = p.hidden_channels;
    separable.kernel_size = 3;
    GK_CHECK(InsertModule<gk::nn::module::ConvSeparable2D>("Refine_SC" + std::to_string(i), separable),
             "Failed to insert module Refine_SC %d", i);
  }
  gk::nn::ConvParameter depthwise = conv;
  depthwise.in_channels = depthwise.out_channels = p.hidden_channels;
  depthwise.kernel_size = 3;
  depthwise.inplace_relu = 0;
  GK_CHECK(InsertModule<gk::nn::module::ConvDepthwise2D>("Final_DC", depthwise),
           "Failed to insert module Final_DC");
  gk::nn::ConvParameter last = conv;
  last.out_channels = p.out_channels;
  GK_CHECK(InsertModule<gk::nn::module::Conv2D>("Final_Conv", last), "Failed to insert moduleFinal_Conv");
  GK_CHECK(InsertModule<gk::nn::module::Add>("Final_Add", {.ctx = p.ctx,
                                                           .width = p.width,
                                                           .height = p.height,
                                                           .channels = p.out_channels,
                                                           .scale0 = 1,
                                                           .scale1 = 1,
                                                           .batch = p.batch,
                                                           .prec = prec}),
           "Failed to insert layer Final_Add");
  intermediate_count_ = 3;
  return 0;
}

int RefineNet::Call(const gk::Surfaces& inputs, const gk::Surfaces& t, const gk::Surfaces& outputs) {
  const ScopedTimer timer("bc::RefineNet::Call");
  if (inputs.size() < 2 || outputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  // Final_Add still reads the matte while it writes the output, so the two must be different
  // surfaces. The guide is read only once, by the copy into t[0], and may therefore share the
  // output's surface, as it does in MatteProcess.
  if (inputs[0] == outputs[0]) {
    GK_LOG(kError, "RefineNet's input can't be the same as its output");
    return GK_INVALID_ARGUMENTS;
  }
  GK_CHECK(CallModule("Add_Input_Matte", {inputs[0]}, {}, {t[0]}, true),
           "Failed to call module Add_Input_Matte");
  GK_CHECK(CallModule("Add_Input_Guide", {inputs[1]}, {}, {t[0]}, true),
           "Failed to call module Add_Input_Guide");
  GK_CHECK(CallModule("Initial_Conv", {t[0]}, {}, {t[1]}, true), "Failed to call module Initial_Conv");
  // After Initial_Conv the joined input in t[0] is no longer needed, so t[0] becomes the first
  // target. At level 2 the block goes from t[1] to t[0], Final_DC from t[0] to t[1], and
  // Final_Conv back to t[0].
  gk::Surface a = t[1], b = t[0];
  for (int i = 0; i < p_.level - 1; ++i) {
    GK_CHECK(CallModule("Refine_SC" + std::to_string(i), {a}, {t[2]}, {b}, true),
             "Failed to call Refine_SC %d", i);
    std::swap(a, b);
  }
  GK_CHECK(CallModule("Final_DC", {a}, {}, {b}, true), "Failed to call Final_DC");
  // The direction turns round here without a swap: b holds the depthwise result, and a, already
  // consumed, receives the correction that Final_Add reads.
  GK_CHECK(CallModule("Final_Conv", {b}, {}, {a}, true), "Failed to call Final_Conv");
  GK_CHECK(CallModule("Final_Add", {inputs[0], a}, {}, {outputs[0]}, true), "Failed to call Final_Add");
  return 0;
}

}  // namespace bc
