#include "packages/background_concealment/models/blocks/multirate_atrous_block.h"

#include <string>

#include "gk4nn/ops/nn/concat.h"
#include "gk4nn/ops/nn/convolution.h"
#include "gk4nn/ops/nn/pooling.h"

namespace bc {

int AtrousBlock::Build(const AtrousBlockParameter& p) {
  constexpr int kKernels[4] = {1, 3, 3, 3};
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
  global.in_pitch = GetModule("Pooling")->OutputPitch();
  GK_CHECK(InsertModule<gk::nn::module::Conv2D>("GlobalAvg", global), "Failed to insert module Conv2D");

  const int cout = p.out_channels;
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
  GK_CHECK(concat("Cat0", cout, cout, "Conv2D_0", "Conv2D_1"), "Failed to insert module Concat");
  GK_CHECK(concat("Cat1", cout, cout, "Conv2D_2", "Conv2D_3"), "Failed to insert module Concat");
  GK_CHECK(concat("Cat2", 2 * cout, 2 * cout, "Cat0", "Cat1"), "Failed to insert module Concat");
  GK_CHECK(concat("Cat3", 4 * cout, cout, "Cat2", "GlobalAvg"), "Failed to insert module Concat");

  gk::nn::ConvParameter project = conv;
  project.in_channels = 5 * cout;
  project.in_pitch = pitch("Cat3");
  GK_CHECK(InsertModule<gk::nn::module::Conv2D>("Project", project), "Failed to insert module Conv2D");
  intermediate_count_ = 9;
  return 0;
}

int AtrousBlock::Call(const gk::Surfaces& inputs, const gk::Surfaces& t, const gk::Surfaces& outputs) {
  for (int i = 0; i < 4; ++i) GK_CHECK(CallModule("Conv2D_" + std::to_string(i), inputs, {}, {t[i]}));
  GK_CHECK(CallModule("Pooling", inputs, {t[6]}, {t[5]}, true));
  GK_CHECK(CallModule("GlobalAvg", {t[5]}, {}, {t[4]}, true));
  GK_CHECK(CallModule("Cat0", {t[0], t[1]}, {}, {t[5]}));
  GK_CHECK(CallModule("Cat1", {t[2], t[3]}, {}, {t[6]}, true));
  GK_CHECK(CallModule("Cat2", {t[5], t[6]}, {}, {t[7]}, true));
  GK_CHECK(CallModule("Cat3", {t[7], t[4]}, {}, {t[8]}, true));
  GK_CHECK(CallModule("Project", {t[8]}, {}, outputs, true));
  return 0;
}

}  // namespace bc
