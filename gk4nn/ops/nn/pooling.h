// The mean or maximum of square windows, and the mean of whole planes.
#pragma once

#include "gk4nn/ops/nn/tensor.h"

namespace gk::nn {

struct PoolingParameter {
  ModuleContext ctx;
  int block_size = 2;  // the window's side and stride: 2, 4 or 8
  int width = 0;       // of the input
  int height = 0;
  int channels = 0;
  int channel_pitch = 0;  // ChannelAverage only; the others take the usual one
  int batch = 1;
  int safe_mode = 0;  // AvgPooling2D in half precision: above 0, the output is single precision
  int prec = kSinglePrecision;
};
using ChannelAverageParameter = PoolingParameter;

namespace layer {

template <class Self>
struct Pooling : OpLayer<Self, PoolingParameter> {
  using OpLayer<Self, PoolingParameter>::p_;

  // The precision of the output, which sets the width of a thread's block.
  virtual int OutputPrecision() const { return p_.prec; }
  int OutputPitch() const override { return ChannelPitch(p_.channels); }
  int Check(const PoolingParameter& p) const override {
    GK_RETURN_IF_FAILED(RequirePositive(p.width, p.height, p.channels, p.batch));
    return RequireWholeRows(p.channels, ChannelPitch(p.channels));
  }
  int Build() override {
    return p_.block_size == 2 || p_.block_size == 4 || p_.block_size == 8 ? 0 : GK_KERNEL_UNIMPLEMENTED;
  }
  ThreadSpace Threads() const override {
    return TensorLayout{p_.channels, OutputPitch(), p_.width, p_.height}.PlaneBlocks(
        p_.batch, BlockColumns(OutputPrecision()));
  }
  int Call(const Surfaces&, const Surfaces&) override {
    return this->Bind(In{0}, Out{0}, p_.block_size, p_.width, p_.height, 0,
                      first_channel_ / OutputPitch() * p_.height);
  }

  // Reads the input as the channels from `first_channel` on of a larger tensor of the same pitch and size on
  // the input surface, which must begin a row of planes there. It holds through resets.
  int PlaceInput(int first_channel) {
    if (first_channel < 0 || first_channel % OutputPitch() != 0) return GK_CHANNELS_UNDIVISIABLE;
    first_channel_ = first_channel;
    return 0;
  }

 private:
  int first_channel_ = 0;
};

struct AvgPooling2D : Pooling<AvgPooling2D> {
  int OutputPrecision() const override { return p_.safe_mode > 0 ? kSinglePrecision : p_.prec; }
  std::string KernelName() const override {
    if (p_.prec != kHalfPrecision) return "AvgPooling2D";
    return p_.safe_mode > 0 ? "AvgPooling2D_Safe_FP16" : "AvgPooling2D_Unsafe_FP16";
  }
};

struct MaxPooling2D : Pooling<MaxPooling2D> {
  std::string KernelName() const override {
    return p_.prec == kHalfPrecision ? "MaxPooling2D_Unsafe_FP16" : "MaxPooling2D";
  }
};

template <class Self>
struct ChannelAvgPass : OpLayer<Self, PoolingParameter> {
  int OutputPitch() const override { return this->p_.channel_pitch; }
  int Check(const PoolingParameter& p) const override {
    GK_RETURN_IF_FAILED(RequirePositive(p.width, p.height, p.channels, p.channel_pitch, p.batch));
    return RequireWholeRows(p.channels, p.channel_pitch);
  }
  int Call(const Surfaces&, const Surfaces&) override {
    return this->Bind(In{0}, Out{0}, this->p_.width, this->p_.height);
  }
};

struct ChannelAvgColumn : ChannelAvgPass<ChannelAvgColumn> {
  static constexpr auto kKernel = "ChannelAverageCol";
  ThreadSpace Threads() const override {
    return {p_.channel_pitch, CeilDiv(p_.height, 2) * p_.channels / p_.channel_pitch * p_.batch};
  }
};

struct ChannelAvgRow : ChannelAvgPass<ChannelAvgRow> {
  static constexpr auto kKernel = "ChannelAverageRow";
  ThreadSpace Threads() const override {
    return {CeilDiv(p_.width, 8) * p_.channel_pitch, p_.channels / p_.channel_pitch * p_.batch};
  }
};

}  // namespace layer

namespace module {

struct AvgPooling2D : OpModule<AvgPooling2D, layer::AvgPooling2D> {
  using OpModule::OpModule;
  static constexpr auto kName = "AvgPooling2D";
  static constexpr LayerMessages kMessages{"Failed to reset layer avgpooling",
                                           "Failed to insert layer avgpooling"};
};

struct MaxPooling2D : OpModule<MaxPooling2D, layer::MaxPooling2D> {
  using OpModule::OpModule;
  static constexpr auto kName = "MaxPooling2D";
  static constexpr LayerMessages kMessages{"Failed to reset layer maxpooling",
                                           "Failed to insert layer maxpooling"};

  // See layer::Pooling::PlaceInput; GK_NOT_BUILT before a build.
  int PlaceInput(int first_channel) {
    auto* pool = layers_.empty() ? nullptr : dynamic_cast<layer::MaxPooling2D*>(layers_[0].get());
    return pool ? pool->PlaceInput(first_channel) : GK_NOT_BUILT;
  }
};

// Fills each plane with its mean. It needs one intermediate, of the input's size.
class ChannelAverage : public ModuleOf<ChannelAverageParameter> {
 public:
  explicit ChannelAverage(const ChannelAverageParameter& p) { Construct("ChannelAverage", p); }

 private:
  int Build(const ChannelAverageParameter& p) override;
  int Call(const Surfaces& inputs, const Surfaces& intermediates, const Surfaces& outputs) override;
};

}  // namespace module
}  // namespace gk::nn
