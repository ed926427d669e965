// Joins two tensors along the channels: Concat into a third, ConcatV2 on the first one's own surface. An
// input of Concat that is its output surface was written there in place, and is not copied.
#pragma once

#include "gk4nn/ops/nn/tensor.h"

namespace gk::nn {

struct ConcatParameter {
  ModuleContext ctx;
  std::array<int, 2> in_channels{};
  std::array<int, 3> channel_pitch{};  // of the inputs and the output; 0 gives the output the usual one
  int width = 0;
  int height = 0;
  int batch = 1;
  int prec = kSinglePrecision;
};

namespace layer {

struct Concat : OpLayer<Concat, ConcatParameter> {
  static constexpr auto kKernel = "Concat";
  int OutputPitch() const override;
  int Check(const ConcatParameter& p) const override;
  ThreadSpace Threads() const override;
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;
};

struct ConcatV2 : OpLayer<ConcatV2, ConcatParameter> {
  static constexpr auto kKernel = "ConcatV2";
  int OutputPitch() const override { return p_.channel_pitch[0]; }
  int Check(const ConcatParameter& p) const override;
  int Build() override;
  ThreadSpace Threads() const override;
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;
};

}  // namespace layer

namespace module {

struct Concat : OpModule<Concat, layer::Concat> {
  using OpModule::OpModule;
  static constexpr auto kName = "Concat";
  static constexpr LayerMessages kMessages{"Failed to reset layer concat", "Failed to insert layer concat"};
};

struct ConcatV2 : OpModule<ConcatV2, layer::ConcatV2> {
  using OpModule::OpModule;
  static constexpr auto kName = "ConcatV2";
  static constexpr LayerMessages kMessages{"Failed to reset layer concat(v2)",
                                           "Failed to insert layer concat(v2)"};
};

}  // namespace module
}  // namespace gk::nn
