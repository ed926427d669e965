// The alpha-beta step: how it approaches a value, and when it only passes it through.
#include "packages/filters/alpha_beta.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(AlphaBetaStep, GathersSpeedTowardsASteadyMeasurement) {
  AlphaBetaState state;
  // Rows hold velocity first, then position. The second step predicts 5 + 0.1 = 5.1 and misses by
  // 94.9, so position becomes 5.1 + 0.05 * 94.9 = 9.845 and velocity 0.1 + 0.001 * 94.9 = 0.1949.
  for (const AlphaBetaState expected : {AlphaBetaState{0.1f, 5.0f}, {0.1949f, 9.845f}, {0.2849f, 14.538f}}) {
    EXPECT_NEAR(AlphaBetaStep(&state, 100, 0.05f, 0.001f, 1), expected.position, 1e-3);
    EXPECT_NEAR(state.velocity, expected.velocity, 1e-4);
  }
}

TEST(AlphaBetaStep, ScalesPredictionAndVelocityByTheTimeStep) {
  AlphaBetaState state{.velocity = 3, .position = 10};
  // The prediction is 10 + 3 * 2 = 16. Zero alpha returns it uncorrected, while the miss of 8
  // still adds 0.5 * 8 / 2 = 2 to the velocity.
  EXPECT_FLOAT_EQ(AlphaBetaStep(&state, 24, 0, 0.5f, 2), 16);
  EXPECT_FLOAT_EQ(state.velocity, 5);
}

TEST(AlphaBetaStep, PassesThroughAndForgetsWithUnusableGains) {
  const struct {
    // Each row spoils one input: alpha of 1, zero beta, zero time step, NaN alpha.
    float alpha, beta, dt;
  } cases[] = {{1, 0.1f, 1}, {0.5f, 0, 1}, {0.5f, 0.1f, 0}, {NAN, 0.1f, 1}};
  for (const auto& c : cases) {
    AlphaBetaState state{.velocity = 3, .position = 10};
    EXPECT_EQ(AlphaBetaStep(&state, 42, c.alpha, c.beta, c.dt), 42);
    EXPECT_EQ(state.velocity, 0);
    EXPECT_EQ(state.position, 0);
  }
}

}  // namespace
