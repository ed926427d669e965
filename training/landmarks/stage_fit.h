// Fits one stage of a shape regressor, whatever its points and features.
#pragma once

#include <functional>
#include <optional>

#include "training/landmarks/ridge.h"

namespace training {

struct Example {
  std::vector<float> features;
  std::vector<float> target;  // the x, y pairs that would move the current shape onto the true one
  float weight = 1;
};

struct StagePlan {
  int samples = 0;
  int rank = 0;                   // 0 keeps the full regressor
  std::vector<float> importance;  // per output
};

struct Stage {
  // Adds the stage's prediction to the x, y pairs.
  void Apply(std::span<const float> features, std::span<float> shape) const;

  Matrix projection;                     // rows of a bias, then the weights
  std::optional<Matrix> reconstruction;  // without one, the projection gives the outputs
};

// Minimises about the mean distance rather than its square, so that a few hopeless examples do not cost the
// rest their precision. The penalty is the one that does best on `held_out`. Distances are in pixels of a
// face about 128 high.
Stage FitStage(const StagePlan& plan, const std::function<Example()>& next,
               const std::vector<Example>& held_out);

}  // namespace training
