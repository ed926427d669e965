// Seeded random numbers for the scenes.
#pragma once

#include <cmath>
#include <random>

namespace training {

// The same seed and the same order of calls repeat the same numbers, so share it by reference.
class Random {
 public:
  explicit Random(unsigned seed) : engine_(seed) {}

  float Uniform(float low, float high) { return std::uniform_real_distribution(low, high)(engine_); }
  // Equal ratios are equally likely: from 1 to 4, half the draws fall below 2. `low` must be
  // positive.
  float LogUniform(float low, float high) { return low * std::pow(high / low, Uniform(0, 1)); }
  float Normal(float deviation) { return deviation * normal_(engine_); }
  bool Chance(float probability) { return Uniform(0, 1) < probability; }
  // `count` must be at least 1.
  size_t Below(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(engine_); }

 private:
  std::mt19937 engine_;
  std::normal_distribution<float> normal_;
};

}  // namespace training
