// Scales an NV12 frame down and converts it to colour: a direct resample, or block averaging where the
// factor allows it.
#pragma once

#include "gk4nn/core/model.h"
#include "gk4nn/core/op_layer.h"

namespace bc {

struct BinningDownscaleParameter {
  gk::ModuleContext ctx;
  int src_width = 0;
  int src_height = 0;
  int factor = 4;  // 4 or 6
};

struct DownscaleYUV2RGBParameter {
  gk::ModuleContext ctx;  // the vision program's
  gk::ModuleContext bc_ctx;
  int src_width = 0;
  int src_height = 0;
  int dst_width = 0;
  int dst_height = 0;
  int direct = 1;  // 0: try block averaging first
};

namespace layer {

// {NV12} -> {(Y, U, V, 255) at 1 / factor}.
struct BinningDownscale : gk::OpLayer<BinningDownscale, BinningDownscaleParameter> {
  static constexpr auto kKernel = "BinningDownscale";
  static int Block(int factor) { return factor == 4 ? 8 : factor == 6 ? 12 : 0; }
  // At a reset as at the build: the thread space divides by the block.
  int Check(const BinningDownscaleParameter& p) const override { return Block(p.factor) ? 0 : -2; }
  gk::ThreadSpace Threads() const override {
    const int block = Block(p_.factor);
    return {gk::CeilDiv(p_.src_width, block), gk::CeilDiv(p_.src_height, block)};
  }
  int Call(const gk::Surfaces&, const gk::Surfaces&) override {
    return Bind(gk::In{0}, gk::Out{0}, p_.factor);
  }
};

}  // namespace layer

struct BinningDownscale : gk::OpModule<BinningDownscale, layer::BinningDownscale> {
  using OpModule::OpModule;
  static constexpr auto kName = "BinningDownscale";
  static constexpr gk::LayerMessages kMessages{nullptr, nullptr};
};

// {NV12 frame}, {NV12 of the target size}, {colour of the target size}.
class DownscaleYUV2RGB : public gk::ModelOf<DownscaleYUV2RGBParameter> {
 public:
  explicit DownscaleYUV2RGB(const DownscaleYUV2RGBParameter& p) { Construct("DownscaleYUV2RGB", p); }

  bool DirectInUse() const { return direct_in_use_; }

 private:
  int Build(const DownscaleYUV2RGBParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  bool direct_in_use_ = true;
};

}  // namespace bc
