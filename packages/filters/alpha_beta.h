// The alpha-beta predictor that smooths one value over frames.
#pragma once

// All zero is the reset state. An owner may preset the position to start from there.
struct AlphaBetaState {
  float velocity = 0;  // per unit of time
  float position = 0;  // the last filtered value
};

// Feeds the measurement z, taken dt after the last one, and returns the filtered value. Alpha weighs the
// measurement against the prediction and beta is the gain of the velocity. With an alpha of 1 or more, or
// next to no beta or dt, z passes through and the state is cleared.
float AlphaBetaStep(AlphaBetaState* state, float z, float alpha, float beta, float dt);
