// Blurs a region in several passes of a 9-tap filter. The taps stay inside the region; the rest of the
// output is left alone. In place allowed.
#pragma once

#include <array>

#include "gk4nn/ops/cv/operator.h"

namespace gk::vis {

struct BlurParameter {
  static constexpr int kGaussian = 0;
  static constexpr int kJointBilateral = 1;  // guided by the second input
  static constexpr int kBox = 2;             // boxes whose passes together approximate a Gaussian
  static constexpr int kMostIterations = 16;
  static constexpr float kLargestRadius = 100;

  ModuleContext ctx;
  int format =
      kBgra;  // the channel type; NV12 and byte planes round x and width toward zero to multiples of 4
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int iterations = 1;
  float radius = 0;  // three standard deviations of the Gaussian
  int blur_type = kGaussian;
};

// Taps -4 to 4 at full resolution, then -2 to 2 of the same filter for a plane of half the resolution.
using BlurWeights = std::array<float, 14>;
BlurWeights ComputeBlurWeights(float radius, int iterations, int blur_type);

namespace layer {

class Blur : public OpLayer<Blur, BlurParameter> {
 public:
  ThreadSpace Threads() const override { return {CeilDiv(p_.width, 8), CeilDiv(p_.height, 8)}; }

 private:
  std::string KernelName() const override {
    return p_.blur_type == BlurParameter::kJointBilateral ? "joint_bilateral_blur" : "gaussian_blur";
  }
  int Check(const BlurParameter& p) const override;
  int Update() override;
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;

  OwnedSurface weights_;
  float weights_radius_ = 0;
  int weights_iterations_ = 0;
};

}  // namespace layer

namespace module {

class Blur : public ModuleOf<BlurParameter> {
 public:
  explicit Blur(const BlurParameter& p) { Construct("Blur", p); }

  // As built, after rounding.
  const BlurParameter& parameter() const { return p_; }

 private:
  int Build(const BlurParameter& p) override;
  int Call(const Surfaces& inputs, const Surfaces& intermediates, const Surfaces& outputs) override;

  BlurParameter p_{};
};

}  // namespace module
}  // namespace gk::vis
