// Boosting of one cascade stage over 256-entry tables, and its integer costs.
#pragma once

#include <array>
#include <vector>

#include "training/cascades/samples.h"

namespace training {

using Table = std::array<float, 256>;

struct RealStage {
  std::vector<int> positions;  // index into Codes
  std::vector<Table> tables;   // confidence of a face, per code
};

// Picks `features` positions (or takes `fixed` ones) and fits their tables, on `threads` threads.
RealStage BoostStage(const std::vector<const Codes*>& positives, const std::vector<const Codes*>& negatives,
                     int features, const std::vector<int>& fixed, int threads);

struct IntegerStage {
  std::vector<int> positions;
  std::vector<std::array<uint8_t, 256>> costs;
  int threshold = 0;

  int Sum(const Codes& codes) const {
    int sum = 0;
    for (size_t f = 0; f < positions.size(); ++f) sum += costs[f][codes[positions[f]]];
    return sum;
  }
  bool Passes(const Codes& codes) const { return Sum(codes) <= threshold; }
};

// Costs scaled and shifted so that exactly the `recall` share of the positives sums to at most `threshold`.
IntegerStage Quantize(const RealStage& stage, const std::vector<const Codes*>& positives, int threshold,
                      double recall);

}  // namespace training
