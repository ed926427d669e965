// The alpha-beta predictor that smooths one value over frames.
#include "packages/filters/alpha_beta.h"

// Predicts the position from the stored velocity, then corrects both in the caller's state; from a
// cleared state, z = 10 with alpha 0.5 returns 5.
float AlphaBetaStep(AlphaBetaState* state, float z, float alpha, float beta, float dt) {
  constexpr float kNegligible = 1e-6f;
  const bool filtering = dt > kNegligible && beta > kNegligible && alpha < 1.0f;
  if (!filtering) {
    *state = {};
    return z;
  }
  const float prediction = state->velocity * dt + state->position;
  state->position = (1.0f - alpha) * prediction + z * alpha;
  state->velocity += (z - prediction) * beta / dt;
  return state->position;
}
