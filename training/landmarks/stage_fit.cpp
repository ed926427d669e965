// Reweighted ridge regression for one stage.
#include "training/landmarks/stage_fit.h"

#include <cmath>
#include <cstdio>

#include "face_library/landmarks/regression/linear.h"

namespace training {
namespace {

// Tried in this order, from strong to weak, and the search stops at the first that does not
// improve, so the order matters.
constexpr float kPenalties[] = {0.3f, 0.1f, 0.03f, 0.01f, 0.003f};
constexpr float kPilotPenalty = 0.1f;
constexpr int kPilotShare = 5;  // one example in five goes to the pilot fit that weighs the others
// In pixels. It keeps the division finite for a perfect fit and caps how much one good example can
// count.
constexpr float kErrorFloor = 1;

// The mean distance that is left after the stage, if there is one.
float Error(const Stage* stage, const Example& example, std::span<const float> importance) {
  // Starts at zero, so without a stage the result is the mean length of the target itself.
  std::vector<float> move(example.target.size());
  if (stage) stage->Apply(example.features, move);
  float sum = 0, total = 0;
  for (size_t k = 0; k < move.size(); k += 2) {
    // One weight serves a whole point: the importance of its x is read, that of its y is not.
    sum += importance[k] * std::hypot(move[k] - example.target[k], move[k + 1] - example.target[k + 1]);
    total += importance[k];
  }
  return sum / total;
}

float MeanError(const Stage* stage, const std::vector<Example>& examples, std::span<const float> importance) {
  float sum = 0, total = 0;
  for (const Example& example : examples) {
    sum += example.weight * Error(stage, example, importance);
    total += example.weight;
  }
  return sum / total;
}

Stage Solve(Ridge& ridge, float penalty, const StagePlan& plan) {
  Matrix regressor = ridge.Solve(penalty);
  // Leaves the reconstruction empty, which tells Apply that the projection already gives the
  // outputs.
  if (plan.rank == 0) return {.projection = std::move(regressor)};
  LowRank factors = ridge.Truncate(regressor, plan.rank, plan.importance);
  return {std::move(factors.projection), std::move(factors.reconstruction)};
}

}  // namespace

void Stage::Apply(std::span<const float> features, std::span<float> shape) const {
  std::vector<float> projected(projection.rows), move(shape.size());
  // At low rank this yields only the few projected values, which the next line expands to the
  // outputs.
  kvo::MultiplyBiasedRows(projection.values.data(), features, reconstruction ? projected : move);
  if (reconstruction) kvo::MultiplyRows(reconstruction->values.data(), projected, move);
  for (size_t k = 0; k < move.size(); ++k) shape[k] += move[k];
}

Stage FitStage(const StagePlan& plan, const std::function<Example()>& next,
               const std::vector<Example>& held_out) {
  // The first held-out example gives the number of features, so `held_out` must not be empty.
  Ridge ridge(static_cast<int>(held_out[0].features.size()), static_cast<int>(plan.importance.size()));
  std::optional<Stage> best;
  for (int i = 0; i < plan.samples; ++i) {
    // With 1000 samples, the first 200 are weighed by their distance before the stage, the other
    // 800 by what the pilot leaves. The pilot's examples stay in the sums.
    if (i == plan.samples / kPilotShare) best = Solve(ridge, kPilotPenalty, plan);
    const Example example = next();
    const float error = Error(best ? &*best : nullptr, example, plan.importance);
    // A squared error divided by about its own size counts like a plain distance: 9 pixels left
    // gives a tenth of the weight, 1 pixel a half.
    ridge.Add(example.features, example.target, example.weight / (error + kErrorFloor));
  }

  std::printf("held-out error %.3f before;", MeanError(nullptr, held_out, plan.importance));
  float least_error = INFINITY;
  for (const float penalty : kPenalties) {
    Stage stage = Solve(ridge, penalty, plan);
    const float error = MeanError(&stage, held_out, plan.importance);
    std::printf(" %.3f at %g", error, penalty);
    // `best` still holds the stage of the previous penalty here.
    if (error >= least_error) break;
    least_error = error;
    best = std::move(stage);
  }
  std::printf("\n");
  std::fflush(stdout);
  return std::move(*best);
}

}  // namespace training
