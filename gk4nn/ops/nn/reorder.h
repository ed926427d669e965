// ChannelSplit cuts a tensor into pieces of consecutive channels. InterleaveConcat joins pieces so that
// channel c of piece p becomes channel c * pieces + p.
#pragma once

#include "gk4nn/ops/nn/tensor.h"

namespace gk::nn {

struct ReorderParameter {
  static constexpr int kMostPieces = 16;

  ModuleContext ctx;
  int in_channels = 0;  // of each input
  int in_pitch = 0;
  int width = 0;
  int height = 0;
  int batch = 1;
  int pieces = 2;
  int prec = kSinglePrecision;
};

namespace layer {

struct ChannelSplit : OpLayer<ChannelSplit, ReorderParameter> {
  static constexpr auto kKernel = "ChannelSplit";
  int OutputPitch() const override { return ChannelPitch(p_.in_channels / p_.pieces); }
  int Check(const ReorderParameter& p) const override;
  ThreadSpace Threads() const override;
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;
};

struct InterleaveConcat : OpLayer<InterleaveConcat, ReorderParameter> {
  static constexpr auto kKernel = "InterLeaveConcat";
  int OutputPitch() const override { return ChannelPitch(p_.in_channels * p_.pieces); }
  int Check(const ReorderParameter& p) const override;
  ThreadSpace Threads() const override;
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;
};

}  // namespace layer

namespace module {

struct ChannelSplit : OpModule<ChannelSplit, layer::ChannelSplit> {
  using OpModule::OpModule;
  static constexpr auto kName = "ChannelSplit";
  static constexpr bool kReportsCall = true;
  static constexpr LayerMessages kMessages{"Fail to reset layer ChannelSplit",
                                           "Fail to insert layer ChannelSplit"};
};

struct InterleaveConcat : OpModule<InterleaveConcat, layer::InterleaveConcat> {
  using OpModule::OpModule;
  static constexpr auto kName = "InterleaveConcat";
  static constexpr bool kReportsCall = true;
  static constexpr LayerMessages kMessages{"Fail to reset layer InterleaveConcat",
                                           "Fail to insert layer InterleaveConcat"};
};

}  // namespace module
}  // namespace gk::nn
