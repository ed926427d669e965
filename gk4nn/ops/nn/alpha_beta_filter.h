// Smooths a field over time, value by value. The state starts at zero and survives soft resets.
#pragma once

#include "gk4nn/ops/nn/tensor.h"

namespace gk::nn {

struct AlphaBetaFilterParameter {
  static constexpr int kMeasure = 0;
  static constexpr int kPredict = 1;  // steps on by the rate and ignores the input
  static constexpr int kLargestSide = 1024;

  ModuleContext ctx;
  int width = 0;
  int height = 0;
  float alpha = 1;
  float beta = 0;
  float dt = 1;
  int mode = kMeasure;
  int prec = kSinglePrecision;
};

namespace layer {

class AlphaBetaFilter : public OpLayer<AlphaBetaFilter, AlphaBetaFilterParameter> {
 public:
  static constexpr auto kKernel = "AlphaBetaFilter";
  int OutputPitch() const override { return 1; }
  ThreadSpace Threads() const override { return WholeBlocks(p_.width, p_.height, p_.prec); }

 private:
  int Check(const AlphaBetaFilterParameter& p) const override;
  int Build() override;
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;

  OwnedSurface estimate_;
  OwnedSurface rate_;
};

}  // namespace layer

namespace module {

struct AlphaBetaFilter : OpModule<AlphaBetaFilter, layer::AlphaBetaFilter> {
  using OpModule::OpModule;
  static constexpr auto kName = "AlphaBetaFilter";
  static constexpr LayerMessages kMessages{"Failed to reset layer AlphaBetaFilter",
                                           "Fail to insert layer AlphaBetaFilter"};
};

}  // namespace module
}  // namespace gk::nn
