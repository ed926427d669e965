// The maximum, minimum or sum of an area, written as the first value of the output.
#pragma once

#include "gk4nn/ops/nn/tensor.h"

namespace gk::nn {

struct ReduceParameter {
  // For ReduceSum: halves in, a float out.
  static constexpr int kMixedPrecision = 2;

  ModuleContext ctx;
  int param0 = 0;  // the area's x, y, width and height
  int param1 = 0;
  int param2 = 0;
  int param3 = 0;
  int prec = kSinglePrecision;
};

namespace layer {

template <class Self>
struct Reduce : OpLayer<Self, ReduceParameter> {
  int OutputPitch() const override { return 1; }
  int Call(const Surfaces&, const Surfaces&) override {
    const ReduceParameter& p = this->p_;
    return this->Bind(In{0}, Out{0}, p.param0, p.param1, p.param2, p.param3);
  }
};

struct ReduceMax : Reduce<ReduceMax> {
  static constexpr auto kKernel = "ReduceMax";
};

struct ReduceMin : Reduce<ReduceMin> {
  static constexpr auto kKernel = "ReduceMin";
};

struct ReduceSum : Reduce<ReduceSum> {
  static constexpr auto kKernel = "ReduceSum";
  std::string KernelName() const override {
    return p_.prec == ReduceParameter::kMixedPrecision ? "ReduceSum_FP16_FP32" : Reduce::KernelName();
  }
};

}  // namespace layer

namespace module {

struct ReduceMax : OpModule<ReduceMax, layer::ReduceMax> {
  using OpModule::OpModule;
  static constexpr auto kName = "ReduceMax";
  static constexpr LayerMessages kMessages{"Failed to reset layer ReduceMax",
                                           "Fail to insert layer ReduceMax"};
};

struct ReduceMin : OpModule<ReduceMin, layer::ReduceMin> {
  using OpModule::OpModule;
  static constexpr auto kName = "ReduceMin";
  static constexpr LayerMessages kMessages{"Failed to reset layer ReduceMin",
                                           "Fail to insert layer ReduceMin"};
};

struct ReduceSum : OpModule<ReduceSum, layer::ReduceSum> {
  using OpModule::OpModule;
  static constexpr auto kName = "ReduceSum";
  static constexpr LayerMessages kMessages{"Failed to reset layer ReduceSum",
                                           "Fail to insert layer ReduceSum"};
};

}  // namespace module
}  // namespace gk::nn
