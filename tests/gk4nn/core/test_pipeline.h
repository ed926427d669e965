// A small kernel program and the layers, modules and model over it that the core's tests build.
#pragma once

#include <vector>

#include "gk4nn/core/model.h"
#include "gk4nn/core/op_layer.h"

namespace gk::test {

// The kernels: "Affine" (out = in * scale + offset), "BoxX3" (the mean of a value and its neighbours on the
// row, which reads past the edges), "Record" (appends its argument to Calls()) and "Nothing".
const gkrt::KernelTable& TestProgram();

// The arguments that "Record" was launched with, in order.
std::vector<int>& Calls();

struct AffineParameter {
  ModuleContext ctx;
  int width = 0;
  int height = 0;
  float scale = 1;
  float offset = 0;
};

struct BoxParameter {
  ModuleContext ctx;
  int width = 0;
  int height = 0;
};

// A layer of the kernel "Record" that takes `weight_size` bytes of a weight blob; Build fails when `fail`.
struct RecordParameter {
  ModuleContext ctx;
  int value = 0;
  int weight_size = 0;
  bool fail = false;
};

namespace layer {

struct Affine : OpLayer<Affine, AffineParameter> {
  static constexpr auto kKernel = "Affine";
  ThreadSpace Threads() const override { return {p_.width, p_.height}; }
  int Call(const Surfaces&, const Surfaces&) override { return Bind(In{0}, Out{0}, p_.scale, p_.offset); }
};

struct Box : OpLayer<Box, BoxParameter> {
  static constexpr auto kKernel = "BoxX3";
  ThreadSpace Threads() const override { return {p_.width, p_.height}; }
  int Call(const Surfaces&, const Surfaces&) override { return Bind(In{0}, Out{0}); }
};

struct Record : OpLayer<Record, RecordParameter> {
  static constexpr auto kKernel = "Record";
  int Check(const RecordParameter& p) const override { return p.fail ? GK_INVALID_ARGUMENTS : 0; }
  int WeightSize() const override { return p_.weight_size; }
  int Load(std::span<const uint8_t> weights) override {
    loaded.assign(weights.begin(), weights.end());
    return 0;
  }
  int Call(const Surfaces&, const Surfaces&) override { return Bind(p_.value); }

  std::vector<uint8_t> loaded;
};

}  // namespace layer

namespace module {

struct Affine : OpModule<Affine, layer::Affine> {
  using OpModule::OpModule;
  static constexpr auto kName = "Affine";
  static constexpr LayerMessages kMessages{"Failed to reset layer affine", "Failed to insert layer affine"};
};

struct Box : OpModule<Box, layer::Box> {
  using OpModule::OpModule;
  static constexpr auto kName = "Box";
  static constexpr LayerMessages kMessages{"Failed to reset layer box", "Failed to insert layer box"};
};

struct Record : OpModule<Record, layer::Record> {
  using OpModule::OpModule;
  static constexpr auto kName = "Record";
  static constexpr LayerMessages kMessages{"Failed to reset layer record", "Failed to insert layer record"};
};

}  // namespace module

// Affine, then Box, through one intermediate surface.
struct PipelineParameter {
  ModuleContext ctx;
  int width = 0;
  int height = 0;
  float scale = 1;
  float offset = 0;
};

class Pipeline : public ModelOf<PipelineParameter> {
 public:
  explicit Pipeline(const PipelineParameter& p) { Construct("Pipeline", p); }

 private:
  int Build(const PipelineParameter& p) override;
  int Call(const Surfaces& inputs, const Surfaces& intermediates, const Surfaces& outputs) override;
};

// What Pipeline computes, in the same arithmetic.
std::vector<float> PipelineOnCpu(const std::vector<float>& in, int width, int height, float scale,
                                 float offset);

}  // namespace gk::test
