// Convolutions, depthwise and transposed convolutions and the fully connected layer: the layers that carry
// weights, and their modules. Weights are 32-bit floats in either precision, biases after them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gk4nn/ops/nn/conv_selection.h"
#include "gk4nn/ops/nn/tensor.h"

namespace gk::nn {
namespace layer {

// What the weighted layers share: one buffer of weights and biases, laid out on load in the order that the
// kernel reads. The kernel, the pitches and the weight count are those of the first build; a reset that
// would change the weight count is refused.
template <class Self>
class WeightedLayer : public OpLayer<Self, ConvParameter> {
 public:
  int Load(std::span<const uint8_t> weights) override;
  int WeightSize() const override { return static_cast<int>(weight_count_ * sizeof(float)); }
  int OutputPitch() const override { return out_pitch_; }
  void Print() const override;

  // The stored blob in the order the kernel reads, of the same size.
  std::vector<uint8_t> ReshapeWeights(std::span<const uint8_t> blob) const;

 protected:
  using OpLayer<Self, ConvParameter>::p_;

  int Check(const ConvParameter& p) const override;
  int Update() override;
  std::string KernelName() const override { return kernel_ ? kernel_->name : ""; }
  // Sets the output pitch and the kernel, if any.
  virtual int Choose() = 0;
  // In floats, weights and biases.
  virtual int64_t WeightCount(const ConvParameter& p) const = 0;
  virtual int64_t BiasOffset(const ConvParameter& p) const = 0;
  // Where the blob's weights and biases go; the base keeps them in place.
  virtual void Reorder(std::span<const float> blob, std::span<float> reordered) const;
  // Appends to the reordered weights and biases what the kernel reads after them, made from them once
  // rather than on every call; the base appends nothing.
  virtual void Derive(std::vector<float>& /*values*/) {}
  // The reordered weights and biases, and what Derive appends to them, into weights_.
  int Upload(std::vector<float> values);

  const ConvKernel* kernel_ = nullptr;
  int in_pitch_ = 0;
  int out_pitch_ = 0;
  int64_t weight_count_ = 0;
  OwnedSurface weights_;

 private:
  int Build() override;
};

class Conv2D : public WeightedLayer<Conv2D> {
 public:
  static constexpr ConvClass kConvClass = ConvClass::kConv2D;
  ThreadSpace Threads() const override;
  // Writes the output as the channels from `first_channel` on of a larger tensor of the same pitch and size
  // on the output surface, which must begin a row of planes there. It holds through resets.
  int PlaceOutput(int first_channel);

 private:
  int Choose() override;
  // Makes the tiles' filters anew when a reset changes the tiles.
  int Update() override;
  void Derive(std::vector<float>& values) override;
  // The side of the tiles by which the kernel computes the record, or 0.
  int Tile() const;
  int64_t WeightCount(const ConvParameter& p) const override;
  int64_t BiasOffset(const ConvParameter& p) const override;
  void Reorder(std::span<const float> blob, std::span<float> reordered) const override;
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;

  // Of the output surface, where the output tensor begins.
  int OutputRow() const;

  // The filters as tiles of this side take them follow the weights and biases in weights_; 0: none do.
  int tile_ = 0;
  int first_channel_ = 0;
};

class ConvDepthwise2D : public WeightedLayer<ConvDepthwise2D> {
 public:
  static constexpr ConvClass kConvClass = ConvClass::kDepthwise;
  ThreadSpace Threads() const override;

 private:
  int Choose() override;
  int64_t WeightCount(const ConvParameter& p) const override;
  int64_t BiasOffset(const ConvParameter& p) const override;
  void Reorder(std::span<const float> blob, std::span<float> reordered) const override;
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;
};

class ConvTranspose2D : public WeightedLayer<ConvTranspose2D> {
 public:
  static constexpr ConvClass kConvClass = ConvClass::kTranspose;
  ThreadSpace Threads() const override;

 private:
  int Choose() override;
  int64_t WeightCount(const ConvParameter& p) const override;
  int64_t BiasOffset(const ConvParameter& p) const override;
  void Reorder(std::span<const float> blob, std::span<float> reordered) const override;
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;
};

// out[o] = bias[o] + sum over i of w[o][i] * in[i], on tensors of 1 x 1 planes. A thread computes 4 x 4
// values of the output grid.
class Dense : public WeightedLayer<Dense> {
 public:
  ThreadSpace Threads() const override;

 private:
  int Choose() override;
  std::string KernelName() const override { return p_.prec == kHalfPrecision ? "Dense_FP16" : "Dense"; }
  int64_t WeightCount(const ConvParameter& p) const override;
  int64_t BiasOffset(const ConvParameter& p) const override;
  void Reorder(std::span<const float> blob, std::span<float> reordered) const override;
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;
};

}  // namespace layer

namespace module {

struct Conv2D : OpModule<Conv2D, layer::Conv2D> {
  using OpModule::OpModule;
  static constexpr auto kName = "Conv2D";
  static constexpr LayerMessages kMessages{"Failed to reset layer conv2d", "Failed to insert layer conv2d"};

  // See layer::Conv2D::PlaceOutput; GK_NOT_BUILT before a build.
  int PlaceOutput(int first_channel);
};

struct ConvDepthwise2D : OpModule<ConvDepthwise2D, layer::ConvDepthwise2D> {
  using OpModule::OpModule;
  static constexpr auto kName = "ConvDepthwise2D";
  static constexpr LayerMessages kMessages{"Failed to reset layer depthwise conv2d",
                                           "Failed to insert layer depthwise conv2d"};
};

struct ConvTranspose2D : OpModule<ConvTranspose2D, layer::ConvTranspose2D> {
  using OpModule::OpModule;
  static constexpr auto kName = "ConvTranspose2D";
  static constexpr LayerMessages kMessages{"Failed to reset layer transpose conv2d",
                                           "Failed to insert layer transpose conv2d"};
};

struct Dense : OpModule<Dense, layer::Dense> {
  using OpModule::OpModule;
  static constexpr auto kName = "Dense";
  static constexpr LayerMessages kMessages{"Failed to reset layer dense", "Failed to insert layer dense"};
};

// A depthwise convolution (stride 1, no bias, no ReLU) into intermediates[0], then a 1 x 1 convolution with
// the record's bias and ReLU. Weights: the depthwise layer's, then the pointwise layer's.
class ConvSeparable2D : public ModuleOf<ConvParameter> {
 public:
  explicit ConvSeparable2D(const ConvParameter& p) { Construct("ConvSeparable2D", p); }

 private:
  int Build(const ConvParameter& p) override;
  int Call(const Surfaces& inputs, const Surfaces& intermediates, const Surfaces& outputs) override;
};

}  // namespace module
}  // namespace gk::nn
