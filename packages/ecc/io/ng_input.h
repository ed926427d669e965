// The second half of the gaze classifier's input: each eye at the network's size warped by its own
// filtered motion, flattened below the unwarped eyes that the crop stage wrote. Built from operators only.
#pragma once

#include "gk4nn/core/model.h"

namespace ecc {

struct NgInputParameter {
  gk::ModuleContext context;  // the neural-network program's
  gk::ModuleContext vision_context;
  int width = 64;  // of an eye image and of a motion plane
  int height = 32;
  int fp16 = 0;  // the tensor in half precision
};

// Inputs {left eye (mirrored, as the eye-flow network sees it), right eye, both W x H B8G8R8A8; left
// horizontal, left vertical, right horizontal, right vertical motion, W x H floats in the frame's
// orientation}; 3 intermediates (a W x H eye image, two W x H float planes); outputs {the classifier's
// tensor, 4 planes to a row}. Writes rows 2H to 4H - 1 of the tensor: the warped left eye, then the warped
// right eye, as R, G, B in -1..1 and a fourth channel of zeros.
class NgInput : public gk::Model {
 public:
  using Params = NgInputParameter;
  using Parameter = NgInputParameter;
  static constexpr int kIntermediates = 3;

  explicit NgInput(const Params& p);

 private:
  int BuildFrom(gk::ParameterRef record) override;
  int Build(const Params& p);
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  Params p_{};
};

}  // namespace ecc
