// The modules of the cascade detector: each owns one layer and derives its record and thread space.
#pragma once

#include <type_traits>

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

// A module of the one layer L whose intermediates, following its inputs, are the four model buffers of each
// view. kRecord derives the layer's record from the module's and the device's thread count; without it the
// two records are one.
template <class Self, class P, class L, auto kRecord = nullptr>
class ViewsModule : public gk::Module {
 public:
  using Parameter = P;

  explicit ViewsModule(const P& record) { Construct(typeid(Self), Self::kName, record.ctx, record); }

 private:
  int BuildFrom(gk::ParameterRef record) final {
    const P* p = record.As<P>();
    if (!p) return GK_INVALID_ARGUMENTS;
    if constexpr (std::is_null_pointer_v<decltype(kRecord)>) {
      GK_RETURN_IF_FAILED(PlaceLayer<L>(0, *p, Self::kMessages));
    } else {
      uint32_t threads = 1;
      size_t bytes = sizeof threads;
      GK_CHECK(p->ctx.device->GetCaps(GkCapability::kHardwareThreads, bytes, &threads),
               "Fail to get the thread count");
      GK_RETURN_IF_FAILED(PlaceLayer<L>(0, kRecord(*p, threads), Self::kMessages));
    }
    intermediate_count_ = 4 * static_cast<int>(p->views);
    return 0;
  }
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) final {
    return PushInLayer(0, false, in + im, out);
  }
};

struct Cascade : ViewsModule<Cascade, CascadeParameter, layer::Cascade, CascadeLayerRecord> {
  using ViewsModule::ViewsModule;
  static constexpr auto kName = "Cascade";
  static constexpr gk::LayerMessages kMessages{.reset = "Reset Cascade",
                                               .insert = "Fail to insert layer Cascade"};
};

struct Cascade1 : ViewsModule<Cascade1, Cascade1Parameter, layer::Cascade1, Cascade1LayerRecord> {
  using ViewsModule::ViewsModule;
  static constexpr auto kName = "Cascade1";
  static constexpr gk::LayerMessages kMessages{.reset = "Reset Cascade1",
                                               .insert = "Fail to insert layer Cascade1"};
};

struct MergeKernel : ViewsModule<MergeKernel, MergeKernelParameter, layer::MergeKernel> {
  using ViewsModule::ViewsModule;
  static constexpr auto kName = "MergeKernel";
  static constexpr gk::LayerMessages kMessages{.reset = "Reset Merge",
                                               .insert = "Fail to insert layer Merge"};
};

}  // namespace fd::module
