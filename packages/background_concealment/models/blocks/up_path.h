// The decoder of the person matte network.
#pragma once

#include "gk4nn/core/model.h"
#include "packages/background_concealment/models/seg_net.h"

namespace bc {

// From the bottom tensor (its record's size and channels) up: per level a 1 x 1 convolution,
// depth to space, concatenation with the skip tensor and a convolution block; then "Last" and "Sigmoid".
class UpPath : public gk::ModelOf<SegNetParameter> {
 public:
  explicit UpPath(const SegNetParameter& p) { Construct("UpPath", p); }

 private:
  int Build(const SegNetParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  SegNetParameter p_{};
};

}  // namespace bc
