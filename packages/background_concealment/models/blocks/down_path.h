// The encoder of the person matte network.
#pragma once

#include "gk4nn/core/model.h"
#include "packages/background_concealment/models/seg_net.h"

namespace bc {

// Per level a convolution block and a 2 x 2 max pooling, then the atrous block. Output i is
// level i's block output, the last the bottom tensor.
class DownPath : public gk::ModelOf<SegNetParameter> {
 public:
  explicit DownPath(const SegNetParameter& p) { Construct("DownPath", p); }

 private:
  int Build(const SegNetParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  SegNetParameter p_{};
};

}  // namespace bc
