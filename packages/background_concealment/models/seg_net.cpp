#include "packages/background_concealment/models/seg_net.h"

#include <algorithm>
#include <string>

#include "gk4nn/ops/nn/area_copy.h"
#include "gk4nn/ops/nn/concat.h"
#include "gk4nn/ops/nn/convolution.h"
#include "gk4nn/ops/nn/depth_space.h"
#include "gk4nn/ops/nn/elementwise.h"
#include "gk4nn/ops/nn/pooling.h"
#include "packages/background_concealment/models/blocks/conv_block.h"
#include "packages/background_concealment/models/blocks/multirate_atrous_block.h"

namespace bc {

int SegNet::Align(int size, int depth) {
  const int m = std::max(8, 1 << depth);
  return (size - 1 + m) - (size - 1 + m) % m;
}

int SegNet::Build(const SegNetParameter& record) {
  p_ = record;
  p_.width = Align(record.width, record.depth);
  p_.height = Align(record.height, record.depth);
  GK_CHECK(InsertModule<gk::nn::module::SurfaceCopy>("AppendFeedbackMatte", {.ctx = p_.ctx,
                                                                             .width = p_.width,
                                                                             .height = p_.height,
                                                                             .dst_x = 3 * p_.width,
                                                                             .prec = p_.fp16 ? 1 : 0}),
           "Fail to insert module AppendFeedbackMatte");
  GK_CHECK(InsertModule<DownPath>("DownPath", p_), "Fail to insert module DownPath");
  SegNetParameter up = p_;
  const int scale = 1 << (p_.depth - 1);
  up.width = p_.width / scale;
  up.height = p_.height / scale;
  up.in_channels = p_.base_channels * scale;
  up.in_pitch = GetModule("DownPath")->OutputPitch();
  GK_CHECK(InsertModule<UpPath>("UpPath", up));
  intermediate_count_ = p_.depth + std::max(GetModule("DownPath")->IntermediateCount(),
                                            GetModule("UpPath")->IntermediateCount());
  return 0;
}

int SegNet::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates, const gk::Surfaces& outputs) {
  if (inputs.size() < 2) return GK_NOT_ENOUGH_SURFACE;
  const gk::Surfaces skips = intermediates.Slice(-p_.depth);
  GK_CHECK(CallModule("AppendFeedbackMatte", {inputs[1]}, {}, {inputs[0]}, true));
  GK_CHECK(CallModule("DownPath", {inputs[0]}, intermediates, skips, true), "Failed to call DownPath");
  GK_CHECK(CallModule("UpPath", skips, intermediates, outputs, true), "Failed to call UpPath");
  return 0;
}

int DownPath::Build(const SegNetParameter& p) {
  p_ = p;
  int width = p.width, height = p.height;
  int in_channels = p.in_channels, in_pitch = p.in_pitch, out_channels = p.base_channels;
  for (int i = 0; i < p.depth - 1; ++i) {
    const std::string block = "ConvBlock_" + std::to_string(i);
    const std::string pool = "MaxPool_" + std::to_string(i);
    GK_CHECK(InsertModule<ConvBlock>(block, {.ctx = p.ctx,
                                             .convs = 3,
                                             .width = width,
                                             .height = height,
                                             .in_channels = in_channels,
                                             .in_pitch = in_pitch,
                                             .out_channels = out_channels,
                                             .batch = p.batch,
                                             .prec = p.fp16}),
             "Fail to insert model ConvBlock");
    GK_CHECK(InsertModule<gk::nn::module::MaxPooling2D>(pool, {.ctx = p.ctx,
                                                               .block_size = 2,
                                                               .width = width,
                                                               .height = height,
                                                               .channels = out_channels,
                                                               .batch = p.batch,
                                                               .prec = p.fp16 ? 1 : 0}),
             "Fail to insert model MaxPooling");
    in_channels = out_channels;
    out_channels *= 2;
    in_pitch = GetModule(pool)->OutputPitch();
    width /= 2;
    height /= 2;
  }
  GK_CHECK(InsertModule<AtrousBlock>("ASPP", {.ctx = p.ctx,
                                              .width = width,
                                              .height = height,
                                              .in_channels = in_channels,
                                              .out_channels = out_channels,
                                              .in_pitch = in_pitch,
                                              .batch = p.batch,
                                              .fp16 = p.fp16}),
           "Fail to insert ASPP");
  intermediate_count_ = GetModule("ASPP")->IntermediateCount() + 2;
  return 0;
}

int DownPath::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
                   const gk::Surfaces& outputs) {
  if (std::ssize(outputs) != p_.depth) {
    GK_LOG(kError, "Not enough output surfaces");
    return GK_NOT_ENOUGH_SURFACE;
  }
  gk::Surface current = inputs.at(0);
  for (int i = 0; i < p_.depth - 1; ++i) {
    GK_CHECK(CallModule("ConvBlock_" + std::to_string(i), {current}, {intermediates[0]}, {outputs[i]}, true),
             "Failed to call ConvBlock");
    GK_CHECK(CallModule("MaxPool_" + std::to_string(i), {outputs[i]}, {}, {intermediates[1]}, true),
             "Failed to call MaxPool2D");
    current = intermediates[1];
  }
  GK_CHECK(CallModule("ASPP", {current}, intermediates.Slice(2), {outputs[p_.depth - 1]}, true));
  return 0;
}

int UpPath::Build(const SegNetParameter& p) {
  p_ = p;
  const int prec = p.fp16 ? 1 : 0;
  int k = p.in_channels, pitch = p.in_pitch, w = p.width, h = p.height;
  for (int i = 1; i < p.depth; ++i) {
    const std::string n = std::to_string(i);
    GK_CHECK(InsertModule<gk::nn::module::Conv2D>("Conv_" + n, {.ctx = p.ctx,
                                                                .in_channels = k,
                                                                .in_pitch = pitch,
                                                                .out_channels = 2 * k,
                                                                .kernel_size = 1,
                                                                .width = w,
                                                                .height = h,
                                                                .bias = 1,
                                                                .inplace_relu = 0,
                                                                .batch = p.batch,
                                                                .prec = prec}),
             "Fail to insert model Conv2D");
    GK_CHECK(InsertModule<gk::nn::module::DepthToSpace>("PS_" + n,
                                                        {.ctx = p.ctx,
                                                         .batch = p.batch,
                                                         .width = w,
                                                         .height = h,
                                                         .channels = 2 * k,
                                                         .in_pitch = GetModule("Conv_" + n)->OutputPitch(),
                                                         .scale = 2,
                                                         .prec = prec}),
             "Fail to insert model DepthToSpace");
    const int q = GetModule("PS_" + n)->OutputPitch();
    const int half = k / 2;
    GK_CHECK(InsertModule<gk::nn::module::Concat>("Concat_" + n, {.ctx = p.ctx,
                                                                  .in_channels = {half, half},
                                                                  .channel_pitch = {q, q, q},
                                                                  .width = 2 * w,
                                                                  .height = 2 * h,
                                                                  .batch = p.batch,
                                                                  .prec = prec}),
             "Fail to insert model Concat");
    GK_CHECK(InsertModule<ConvBlock>("ConvBlock_" + n, {.ctx = p.ctx,
                                                        .convs = 3,
                                                        .width = 2 * w,
                                                        .height = 2 * h,
                                                        .in_channels = 2 * half,
                                                        .in_pitch = GetModule("Concat_" + n)->OutputPitch(),
                                                        .out_channels = half,
                                                        .batch = p.batch,
                                                        .prec = p.fp16}),
             "Fail to insert model ConvBlock");
    k = half;
    pitch = GetModule("ConvBlock_" + n)->OutputPitch();
    w *= 2;
    h *= 2;
  }
  GK_CHECK(InsertModule<gk::nn::module::Conv2D>("Last", {.ctx = p.ctx,
                                                         .in_channels = k,
                                                         .in_pitch = pitch,
                                                         .out_channels = 4,
                                                         .kernel_size = 1,
                                                         .width = w,
                                                         .height = h,
                                                         .bias = 1,
                                                         .inplace_relu = 0,
                                                         .batch = p.batch,
                                                         .prec = prec}),
           "Failed to insert module Last Conv1x1");
  GK_CHECK(
      InsertModule<gk::nn::module::Sigmoid>(
          "Sigmoid", {.ctx = p.ctx, .width = w, .height = h, .channels = 1, .batch = p.batch, .prec = prec}),
      "Failed to insert module Sigmoid");
  intermediate_count_ = 5;
  return 0;
}

int UpPath::Call(const gk::Surfaces& inputs, const gk::Surfaces& t, const gk::Surfaces& outputs) {
  if (std::ssize(inputs) != p_.depth) {
    GK_LOG(kError, "Not enough input surfaces");
    return GK_NOT_ENOUGH_SURFACE;
  }
  gk::Surface current = inputs.back();
  for (int i = 1; i < p_.depth; ++i) {
    const std::string n = std::to_string(i);
    const gk::Surface& skip = inputs[p_.depth - 1 - i];
    GK_CHECK(CallModule("Conv_" + n, {current}, {}, {t[1]}, true));
    GK_CHECK(CallModule("PS_" + n, {t[1]}, {}, {t[2]}, true));
    GK_CHECK(CallModule("Concat_" + n, {t[2], skip}, {}, {t[3]}, true));
    GK_CHECK(CallModule("ConvBlock_" + n, {t[3]}, {t[0]}, {t[4]}, true));
    current = t[4];
  }
  GK_CHECK(CallModule("Last", {current}, {}, {t[0]}, true));
  GK_CHECK(CallModule("Sigmoid", {t[0]}, {}, outputs, true));
  return 0;
}

}  // namespace bc
