/*
 * Passes one input through five parallel branches, four convolutions of growing reach and a pooled
 * average with its own convolution, then joins the results by channel and projects them back to
 * out_channels. Joins take two inputs, so four of them form a small tree ending in Cat3. Build
 * decides whether the branches can write straight into the joined tensor, and Call chooses its
 * surfaces by that same flag.
 */
#include "packages/background_concealment/models/blocks/multirate_atrous_block.h"

#include <string>

#include "gk4nn/ops/nn/concat.h"
#include "gk4nn/ops/nn/convolution.h"
#include "gk4nn/ops/nn/pooling.h"

namespace bc {

int AtrousBlock::Build(const AtrousBlockParameter& p) {
  constexpr int kKernels[4] = {1, 3, 3, 3};
  // A kernel of size k and dilation d spans d * (k - 1) + 1 pixels, so the four branches reach
  // over 1, 3, 7 and 11.
  constexpr int kDilations[4] = {1, 1, 3, 5};
  const int prec = p.fp16 ? 1 : 0;
  const gk::nn::ConvParameter conv{.ctx = p.ctx,
                                   .in_channels = p.in_channels,
                                   .in_pitch = p.in_pitch,
                                   .out_channels = p.out_channels,
                                   .kernel_size = 1,
                                   .width = p.width,
                                   .height = p.height,
                                   .bias = 1,
                                   .inplace_relu = 1,
                                   .batch = p.batch,
                                   .prec = prec};
  for (int i = 0; i < 4; ++i) {
    const std::string key = "Conv2D_" + std::to_string(i);
    gk::nn::ConvParameter branch = conv;
    branch.kernel_size = kKernels[i];
    branch.dilation = kDilations[i];
    GK_CHECK(InsertModule<gk::nn::module::Conv2D>(key, branch), "Failed to insert module %s", key.c_str());
  }
  GK_CHECK(InsertModule<gk::nn::module::ChannelAverage>("Pooling", {.ctx = p.ctx,
                                                                    .block_size = 2,
                                                                    .width = p.width,
                                                                    .height = p.height,
                                                                    .channels = p.in_channels,
                                                                    .channel_pitch = p.in_pitch,
                                                                    .batch = 1,
                                                                    .prec = prec}),
           "Failed to insert module ChannelAverage");
  gk::nn::ConvParameter global = conv;
  // This branch reads the pooled tensor instead of the block's input, so it needs the pooling's
  // pitch; the other settings stay shared.
  global.in_pitch = GetModule("Pooling")->OutputPitch();
  GK_CHECK(InsertModule<gk::nn::module::Conv2D>("GlobalAvg", global), "Failed to insert module Conv2D");

  const int cout = p.out_channels;
  // All four joins write with this pitch, and a branch can go in place only if its own output has
  // it too.
  const int result = GetModule("Conv2D_1")->OutputPitch();
  const auto pitch = [this](const char* name) { return GetModule(name)->OutputPitch(); };
  const auto concat = [&](const char* name, int a, int b, const char* from_a, const char* from_b) {
    return InsertModule<gk::nn::module::Concat>(name,
                                                {.ctx = p.ctx,
                                                 .in_channels = {a, b},
                                                 .channel_pitch = {pitch(from_a), pitch(from_b), result},
                                                 .width = p.width,
                                                 .height = p.height,
                                                 .batch = p.batch,
                                                 .prec = prec});
  };
  // The tree fixes the channel order as Conv2D_0 to Conv2D_3, then GlobalAvg. The weights of
  // Project depend on that order, and so do the offsets used for writing in place.
  GK_CHECK(concat("Cat0", cout, cout, "Conv2D_0", "Conv2D_1"), "Failed to insert module Concat");
  GK_CHECK(concat("Cat1", cout, cout, "Conv2D_2", "Conv2D_3"), "Failed to insert module Concat");
  GK_CHECK(concat("Cat2", 2 * cout, 2 * cout, "Cat0", "Cat1"), "Failed to insert module Concat");
  GK_CHECK(concat("Cat3", 4 * cout, cout, "Cat2", "GlobalAvg"), "Failed to insert module Concat");

  gk::nn::ConvParameter project = conv;
  project.in_channels = 5 * cout;
  project.in_pitch = pitch("Cat3");
  GK_CHECK(InsertModule<gk::nn::module::Conv2D>("Project", project), "Failed to insert module Conv2D");
  // At batch 1 the branches write their channels straight into the joined tensor, where each join then finds
  // its inputs already in place and copies nothing.
  in_place_ = p.batch == 1 && cout % result == 0;
  // Branch i starts at channel i * cout, just where the joins would have put it: with cout = 64
  // the offsets are 0, 64, 128, 192 and 256. The first branch that does not fit ends the loop with
  // in_place_ false.
  for (int i = 0; in_place_ && i < 5; ++i) {
    const std::string key = i < 4 ? "Conv2D_" + std::to_string(i) : "GlobalAvg";
    auto* branch = dynamic_cast<gk::nn::module::Conv2D*>(GetModule(key).get());
    in_place_ = branch && pitch(key.c_str()) == result && branch->PlaceOutput(i * cout) == 0;
  }
  // A refusal halfway leaves the earlier branches already moved, so all five are set back to
  // channel 0 before they write to separate surfaces.
  if (!in_place_) {
    for (const char* key : {"Conv2D_0", "Conv2D_1", "Conv2D_2", "Conv2D_3", "GlobalAvg"}) {
      GK_CHECK(dynamic_cast<gk::nn::module::Conv2D&>(*GetModule(key)).PlaceOutput(0));
    }
  }
  // Surfaces 0 to 4 hold the branches, 5 to 7 the partial joins and 8 the full one. The count is
  // the same when writing in place, although then only 5, 6 and 8 are used.
  intermediate_count_ = 9;
  return 0;
}

int AtrousBlock::Call(const gk::Surfaces& inputs, const gk::Surfaces& t, const gk::Surfaces& outputs) {
  // Intermediate i, or the joined tensor where everything is written in place.
  const auto at = [&](int i) { return in_place_ ? t[8] : t[i]; };
  for (int i = 0; i < 4; ++i) GK_CHECK(CallModule("Conv2D_" + std::to_string(i), inputs, {}, {at(i)}));
  // Surfaces 5 and 6 serve twice: first for the pooled tensor and the pooling's scratch, later for
  // Cat0 and Cat1. GlobalAvg must therefore have read surface 5 before Cat0 writes it.
  GK_CHECK(CallModule("Pooling", inputs, {t[6]}, {t[5]}, true));
  GK_CHECK(CallModule("GlobalAvg", {t[5]}, {}, {at(4)}, true));
  GK_CHECK(CallModule("Cat0", {at(0), at(1)}, {}, {at(5)}));
  GK_CHECK(CallModule("Cat1", {at(2), at(3)}, {}, {at(6)}, true));
  GK_CHECK(CallModule("Cat2", {at(5), at(6)}, {}, {at(7)}, true));
  GK_CHECK(CallModule("Cat3", {at(7), at(4)}, {}, {t[8]}, true));
  // Surface 8 holds the complete joined tensor in both modes, so the projection needs no case of
  // its own.
  GK_CHECK(CallModule("Project", {t[8]}, {}, outputs, true));
  return 0;
}

}  // namespace bc
