// Conversions between half and single precision.
#pragma once

#include "gk4nn/ops/nn/tensor.h"

namespace gk::nn {

// In values of a surface row, and rows. The 1D operators take exactly one row.
struct PrecisionParameter {
  ModuleContext ctx;
  int width = 0;
  int height = 1;
};
using ToFloat1DParameter = PrecisionParameter;
using ToFloat2DParameter = PrecisionParameter;
using ToHalf1DParameter = PrecisionParameter;
using ToHalf2DParameter = PrecisionParameter;

namespace layer {

template <class Self, int kDimensions>
struct Conversion : OpLayer<Self, PrecisionParameter> {
  int Build() override { return kDimensions == 1 && this->p_.height != 1 ? GK_INVALID_ARGUMENTS : 0; }
  ThreadSpace Threads() const override {
    return {CeilDiv(this->p_.width, BlockColumns(kHalfPrecision)),
            kDimensions == 1 ? 1 : CeilDiv(this->p_.height, kBlockRows)};
  }
  int Call(const Surfaces&, const Surfaces&) override { return this->Bind(In{0}, Out{0}); }
};

struct ToFloat1D : Conversion<ToFloat1D, 1> {
  static constexpr auto kKernel = "HalfToFloat1D";
};

struct ToFloat2D : Conversion<ToFloat2D, 2> {
  static constexpr auto kKernel = "HalfToFloat2D";
};

struct ToHalf1D : Conversion<ToHalf1D, 1> {
  static constexpr auto kKernel = "FloatToHalf1D";
};

struct ToHalf2D : Conversion<ToHalf2D, 2> {
  static constexpr auto kKernel = "FloatToHalf2D";
};

}  // namespace layer

namespace module {

struct ToFloat1D : OpModule<ToFloat1D, layer::ToFloat1D> {
  using OpModule::OpModule;
  static constexpr auto kName = "ToFloat1D";
  static constexpr LayerMessages kMessages{"Fail to reset layer ToFloat1D", "Fail to insert layer ToFloat1D"};
};

struct ToFloat2D : OpModule<ToFloat2D, layer::ToFloat2D> {
  using OpModule::OpModule;
  static constexpr auto kName = "ToFloat2D";
  static constexpr LayerMessages kMessages{"Fail to reset layer ToFloat2D", "Fail to insert layer ToFloat2D"};
};

struct ToHalf1D : OpModule<ToHalf1D, layer::ToHalf1D> {
  using OpModule::OpModule;
  static constexpr auto kName = "ToHalf1D";
  static constexpr LayerMessages kMessages{"Fail to reset layer ToHalf1D", "Fail to insert layer ToHalf1D"};
};

struct ToHalf2D : OpModule<ToHalf2D, layer::ToHalf2D> {
  using OpModule::OpModule;
  static constexpr auto kName = "ToHalf2D";
  static constexpr LayerMessages kMessages{"Fail to reset layer ToHalf2D", "Fail to insert layer ToHalf2D"};
};

}  // namespace module
}  // namespace gk::nn
