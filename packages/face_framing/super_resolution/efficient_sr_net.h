// The face super-resolution network: three one-channel frames side by side in, the middle frame at three
// times the size and a blend mask out. Each residual block is preceded by a per-channel factor and addend
// ("shift") that the control network computes.
#pragma once

#include "gk4nn/core/model.h"

namespace sr {

struct EsrParameter {
  gk::ModuleContext ctx;  // of the neural-network program
  int scale = 3;
  int channels = 1;  // per frame, and of the output
  int frames = 3;
  int width = 128;  // of the face region
  int height = 128;
  int blocks = 6;
  int features = 32;
  int fp16 = 0;
};

// {input: frames x channels planes side by side}, {3 scratch tensors of features channels},
// {picture, mask}: both scale x the region's size.
class Esr : public gk::ModelOf<EsrParameter> {
 public:
  explicit Esr(const EsrParameter& p) { Construct("ESR", p); }

 private:
  int Build(const EsrParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  EsrParameter p_{};
};

}  // namespace sr
