// The modules of the cascade detector: each owns one layer and derives its record and thread space.
#pragma once

#include "gk4nn/core/module.h"
#include "packages/face_detection/core_v2/fd/fd_layers.h"

namespace fd::module {

struct CascadeParameter {
  gk::ModuleContext ctx;
  uint32_t frame_width = 0;
  uint32_t frame_height = 0;
  uint32_t views = 1;
  uint32_t reserved = 0;
  uint32_t level_width = 0;
  uint32_t level_height = 0;
  uint32_t step = 1;
  uint32_t stages = kStages;
};

struct Cascade1Parameter {
  gk::ModuleContext ctx;
  uint32_t frame_width = 0;
  uint32_t frame_height = 0;
  uint32_t views = 1;
  uint32_t reserved = 0;
  uint32_t level_width = 0;
  uint32_t level_height = 0;
  uint32_t stages = kStages;
  uint32_t level_index = 0;
};

// The cascade layers' records as their modules derive them.
layer::CascadeParameter CascadeLayerRecord(const CascadeParameter& p, uint32_t threads);
layer::Cascade1Parameter Cascade1LayerRecord(const Cascade1Parameter& p, uint32_t threads);

struct DownscaleLBP : gk::OpModule<DownscaleLBP, layer::DownscaleLBP> {
  using OpModule::OpModule;
  static constexpr auto kName = "DownscaleLBP";
  static constexpr gk::LayerMessages kMessages{.reset = "Reset MLBP", .insert = "Fail to insert layer MLBP"};
};

class Cascade : public gk::ModuleOf<CascadeParameter> {
 public:
  explicit Cascade(const CascadeParameter& p) { Construct("Cascade", p); }

 private:
  int Build(const CascadeParameter& p) override;
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
};

class Cascade1 : public gk::ModuleOf<Cascade1Parameter> {
 public:
  explicit Cascade1(const Cascade1Parameter& p) { Construct("Cascade1", p); }

 private:
  int Build(const Cascade1Parameter& p) override;
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
};

class MergeKernel : public gk::ModuleOf<MergeKernelParameter> {
 public:
  explicit MergeKernel(const MergeKernelParameter& p) { Construct("MergeKernel", p); }

 private:
  int Build(const MergeKernelParameter& p) override;
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
};

}  // namespace fd::module
