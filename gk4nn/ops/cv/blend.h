// Combinations of two images: a lightness lift under a mask, a mix by a weight map, and an unsharp mask.
#pragma once

#include <array>

#include "gk4nn/ops/cv/operator.h"

namespace gk::vis {

// Lifts the region of image 0 at (x, y) towards white by weight x mask, the mask read from its origin.
// In place allowed.
struct BlendParameter {
  ModuleContext ctx;
  float weight = 0;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  int extra = 0;  // reaches the kernel unread
};

// input 1 + w (input 0 - input 1), with w from the weight map clamped to [0, 1]. In place allowed. With NV12,
// an input 1 or a weight map smaller than width x height is enlarged to it on the way, as the bilinear resize
// would make it.
struct MultiBlendParameter {
  ModuleContext ctx;
  int width = 0;
  int height = 0;
  int channel_type = kNv12;
  int test_width = 0;  // with test_mode 1: the weight map shown in the top-left corner at this size
  int test_height = 0;
  std::array<int, 6> extra{};  // reach the kernel unread
  int test_mode = 0;
};

// weight0 x input 0 + weight1 x input 1 where the two differ by more than `condition` levels, else input 0.
// It covers whole blocks of 8 x 8 pixels from (x, y).
struct ConditionalBlendParameter {
  ModuleContext ctx;
  float weight0 = 1;
  float weight1 = 0;
  int condition = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int channel_type = kNv12;
};

namespace layer {

struct Blend : OpLayer<Blend, BlendParameter> {
  static constexpr auto kKernel = "blend";
  ThreadSpace Threads() const override { return {CeilDiv(p_.width, 8), CeilDiv(p_.height, 8)}; }
  int Call(const Surfaces&, const Surfaces&) override {
    return Bind(In{0}, Out{0}, In{1}, p_.weight, p_.width, p_.height, p_.x, p_.y, p_.extra);
  }
};

struct MultiBlend : OpLayer<MultiBlend, MultiBlendParameter> {
  static constexpr auto kKernel = "multi_blend";
  ThreadSpace Threads() const override { return {CeilDiv(p_.width, 8), CeilDiv(p_.height, 8)}; }
  int Call(const Surfaces&, const Surfaces&) override {
    const auto& e = p_.extra;
    return Bind(In{0}, In{1}, In{2}, Out{0}, p_.channel_type, p_.width, p_.height, p_.test_width,
                p_.test_height, e[0], e[1], e[2], e[3], e[4], e[5], p_.test_mode);
  }
};

struct ConditionalBlend : OpLayer<ConditionalBlend, ConditionalBlendParameter> {
  static constexpr auto kKernel = "conditional_blend";
  ThreadSpace Threads() const override { return RegionBlocks(p_.width, p_.height); }
  int Call(const Surfaces&, const Surfaces&) override {
    return Bind(In{0}, In{1}, Out{0}, p_.weight0, p_.weight1, p_.condition, p_.channel_type, p_.x, p_.y);
  }
};

}  // namespace layer

namespace module {

struct Blend : OpModule<Blend, layer::Blend> {
  using OpModule::OpModule;
  static constexpr auto kName = "Blend";
  static constexpr LayerMessages kMessages{"Failed to reset layer blend", "Fail to insert layer blend"};
};

struct MultiBlend : OpModule<MultiBlend, layer::MultiBlend> {
  using OpModule::OpModule;
  static constexpr auto kName = "MultiBlend";
  static constexpr LayerMessages kMessages{"Failed to reset layer multi_blend",
                                           "Fail to insert layer multi_blend"};
};

// NV12 regions start and end on multiples of 4 columns.
class ConditionalBlend : public ModuleOf<ConditionalBlendParameter> {
 public:
  explicit ConditionalBlend(const ConditionalBlendParameter& p) { Construct("ConditionalBlend", p); }

 private:
  int Build(const ConditionalBlendParameter& p) override;
  int Call(const Surfaces& inputs, const Surfaces&, const Surfaces& outputs) override {
    return PushInLayer(0, false, inputs, outputs);
  }
};

}  // namespace module
}  // namespace gk::vis
