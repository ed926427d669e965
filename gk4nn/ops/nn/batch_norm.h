// value * factor + addend, with a (factor, addend) pair of floats per channel as weights.
#pragma once

#include "gk4nn/ops/nn/tensor.h"

namespace gk::nn {

// Describes a tensor with channel_pitch channels side by side in each plane row. The layer below
// takes its weight size from the channel count, owns the uploaded weights and passes the shape to
// the kernel.
struct BatchNormParameter {
  ModuleContext ctx;
  int channels = 0;
  int channel_pitch = 0;
  int width = 0;
  int height = 0;
  int batch = 1;
  int prec = kSinglePrecision;
};

namespace layer {

class BatchNorm : public OpLayer<BatchNorm, BatchNormParameter> {
 public:
  static constexpr auto kKernel = "BatchNorm2D";
  int Load(std::span<const uint8_t> weights) override;
  // In bytes, and in single precision whatever prec is: 64 channels take 64 * 2 * 4 = 512.
  int WeightSize() const override { return p_.channels * 2 * int{sizeof(float)}; }
  int OutputPitch() const override { return p_.channel_pitch; }
  ThreadSpace Threads() const override;

 private:
  int Check(const BatchNormParameter& p) const override;
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;

  // Filled by Load and bound by each Call, so Load has to come first.
  OwnedSurface weights_;
};

}  // namespace layer

namespace module {

struct BatchNorm : OpModule<BatchNorm, layer::BatchNorm> {
  using OpModule::OpModule;
  static constexpr auto kName = "BatchNorm";
  static constexpr bool kReportsCall = true;
  static constexpr LayerMessages kMessages{"Fail to reset layer BatchNorm", "Fail to insert layer BatchNorm"};
};

}  // namespace module
}  // namespace gk::nn
