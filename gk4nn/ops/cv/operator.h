// What the vision operators share on the host side.
#pragma once

#include "gk4nn/core/module.h"
#include "gk4nn/core/op_layer.h"
#include "gk4nn/core/owners.h"
#include "gk4nn/ops/cv/image.h"
#include "gk4nn/ops/nn/tensor.h"

namespace gk::vis {

using nn::RequirePositive;

// The thread space of one thread per block of columns by rows of a region; never empty.
constexpr ThreadSpace RegionBlocks(int width, int height, int columns = 8, int rows = 8) {
  return {std::max(1, CeilDiv(width, columns)), std::max(1, CeilDiv(height, rows))};
}

// A layer whose kernel reads its image through a sampler of its own, made at its build.
template <class Self, class P>
class SamplingLayer : public OpLayer<Self, P> {
 protected:
  int MakeSampler(bool linear) {
    return CreateSampler(this->context_.device, linear ? GkFilter::kLinear : GkFilter::kPoint, sampler_);
  }

  OwnedSampler sampler_;
};

}  // namespace gk::vis
