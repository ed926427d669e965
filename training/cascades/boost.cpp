// Real boosting with lookup tables.
#include "training/cascades/boost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace training {
namespace {

// Each table adds only part of what it learnt, and no code counts for too much: both keep the later stages
// from learning their training faces by heart.
float Setting(const char* name, float fallback) {
  // The settings below are read once, before main starts. A variable that is set but holds no
  // number counts as 0, not as the fallback.
  const char* value = std::getenv(name);
  return value ? std::strtof(value, nullptr) : fallback;
}
const float kLimit = Setting("CASCADE_LIMIT", 2);
const float kShrinkage = Setting("CASCADE_SHRINKAGE", 0.5f);
const float kSmoothing = Setting("CASCADE_SMOOTHING", 1);

using Histograms = std::vector<float>;  // [position][code], positives then negatives

constexpr size_t kBins = size_t(kCodeCount) * 256;

// Positives (the first `np`) into the first half, negatives into the second.
void Accumulate(const std::vector<const Codes*>& samples, const std::vector<float>& weights, size_t np,
                size_t first, size_t end, float* histograms) {
  for (size_t i = first; i < end; ++i) {
    const Codes& codes = *samples[i];
    const float w = weights[i];
    // Each sample adds its weight once per position, so every position's histogram holds the same
    // total, up to rounding.
    float* const h = histograms + (i < np ? 0 : kBins);
    for (int p = 0; p < kCodeCount; ++p) h[p * 256 + codes[p]] += w;
  }
}

// Histograms of all positions, summed over threads.
void Histogram(const std::vector<const Codes*>& samples, const std::vector<float>& weights, size_t np,
               int threads, Histograms* out) {
  // Each thread fills its own part, so the workers need no lock; the parts are added up only after
  // all have been joined.
  std::vector<Histograms> parts(threads, Histograms(2 * kBins, 0.0f));
  std::vector<std::thread> workers;
  workers.reserve(threads);
  const size_t n = samples.size();
  for (int t = 0; t < threads; ++t) {
    // The ranges meet without gap or overlap: 10 samples on 3 threads split into 0-3, 3-6 and
    // 6-10.
    workers.emplace_back(Accumulate, std::cref(samples), std::cref(weights), np, n * t / threads,
                         n * (t + 1) / threads, parts[t].data());
  }
  for (auto& worker : workers) worker.join();
  out->assign(2 * kBins, 0.0f);
  for (const Histograms& part : parts) {
    for (size_t i = 0; i < part.size(); ++i) (*out)[i] += part[i];
  }
}

Table Fit(const float* positive, const float* negative, float smoothing) {
  Table table;
  for (int v = 0; v < 256; ++v) {
    // Half the log of the weight ratio, so codes more common among positives get values above
    // zero. Weights of 0.03 against 0.01 give about 0.55, and 0.27 after a shrinkage of 0.5. The
    // smoothing keeps the ratio finite, and a code that no sample has gets log 1 = 0, which is
    // neutral.
    table[v] = kShrinkage * std::clamp(0.5f * std::log((positive[v] + smoothing) / (negative[v] + smoothing)),
                                       -kLimit, kLimit);
  }
  return table;
}

}  // namespace

RealStage BoostStage(const std::vector<const Codes*>& positives, const std::vector<const Codes*>& negatives,
                     int features, const std::vector<int>& fixed, int threads) {
  std::vector<const Codes*> samples = positives;
  samples.insert(samples.end(), negatives.begin(), negatives.end());
  const size_t np = positives.size(), n = samples.size();
  std::vector<float> weights(n);
  // Each class gets half of the total weight whatever its size: 100 positives weigh 0.005 each and
  // 400 negatives 0.00125 each.
  for (size_t i = 0; i < n; ++i) weights[i] = i < np ? 0.5f / np : 0.5f / negatives.size();
  // The weights sum to 1, so 1 / n is the average weight of a sample and kSmoothing counts in such
  // samples.
  const float smoothing = kSmoothing / n;

  RealStage stage;
  Histograms histograms;
  for (int t = 0; t < features; ++t) {
    Histogram(samples, weights, np, threads, &histograms);
    const float* const pos = histograms.data();
    const float* const neg = histograms.data() + kBins;
    int best = 0;
    if (!fixed.empty()) {
      // A non-empty list must hold at least `features` positions.
      best = fixed[t];
    } else {
      double best_z = INFINITY;
      for (int p = 0; p < kCodeCount; ++p) {
        double z = 0;
        // The sum measures how much the two histograms overlap: 0 when no code occurs in both
        // classes, largest when they are alike. The smallest wins, and on a tie the lowest
        // position. Nothing bars a position from being picked again in a later round.
        for (int v = 0; v < 256; ++v) z += std::sqrt(double(pos[p * 256 + v]) * neg[p * 256 + v]);
        if (z < best_z) best_z = z, best = p;
      }
    }
    const Table table = Fit(&pos[best * 256], &neg[best * 256], smoothing);
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
      const float y = i < np ? 1.0f : -1.0f;
      // Samples that the table judges wrongly gain weight: at a table value of 0.5 a positive is
      // multiplied by 0.61 and a negative by 1.65, so the next table attends to them.
      weights[i] *= std::exp(-y * table[(*samples[i])[best]]);
      total += weights[i];
    }
    // Scaling back to a sum of 1 keeps the smoothing in proportion to the weights.
    for (float& w : weights) w = static_cast<float>(w / total);
    stage.positions.push_back(best);
    stage.tables.push_back(table);
  }
  return stage;
}

IntegerStage Quantize(const RealStage& stage, const std::vector<const Codes*>& positives, int threshold,
                      double recall) {
  const size_t nf = stage.positions.size();
  std::vector<float> low(nf), high(nf);
  for (size_t f = 0; f < nf; ++f) {
    // Costs are negated confidences, so the greatest confidence gives the lowest cost. Subtracting
    // low makes each table start at 0: values from -1 to 0.5 become costs from 0 to 1.5.
    low[f] = -*std::max_element(stage.tables[f].begin(), stage.tables[f].end());
    high[f] = -*std::min_element(stage.tables[f].begin(), stage.tables[f].end());
  }
  const auto quantile = [&](std::vector<double> sums) {
    // With 8 sums and a recall of 0.75, k is 6, the seventh smallest. The min keeps a recall of 1
    // inside the list, which must not be empty. The lambda takes a copy because nth_element
    // reorders it.
    const size_t k = std::min(sums.size() - 1, static_cast<size_t>(recall * sums.size()));
    std::nth_element(sums.begin(), sums.begin() + k, sums.end());
    return sums[k];
  };
  std::vector<double> real_sums;
  for (const Codes* codes : positives) {
    double sum = 0;
    for (size_t f = 0; f < nf; ++f) sum += -stage.tables[f][(*codes)[stage.positions[f]]] - low[f];
    real_sums.push_back(sum);
  }
  double range = 1e-6;
  for (size_t f = 0; f < nf; ++f) range = std::max<double>(range, high[f] - low[f]);
  const double cut = std::max(quantile(real_sums), 1e-6);
  // The scale is held back by the widest table, which must fit into 0 to 255, and by the cut,
  // which should land on the threshold. With range 1.5, cut 4 and threshold 1000 the limits are
  // 170 and 250; 170 wins, the cut lands near 680 and the shifts below make up the rest.
  const double scale = std::min(255.0 / range, threshold / cut);

  IntegerStage out{.positions = stage.positions, .threshold = threshold};
  for (size_t f = 0; f < nf; ++f) {
    std::array<uint8_t, 256> costs;
    for (int v = 0; v < 256; ++v) {
      costs[v] =
          static_cast<uint8_t>(std::clamp(std::lround(scale * (-stage.tables[f][v] - low[f])), 0L, 255L));
    }
    out.costs.push_back(costs);
  }
  // Whole tables move by one until the wanted share of positives lands on the threshold.
  std::vector<double> sums;
  sums.reserve(positives.size());
  for (const Codes* codes : positives) sums.push_back(out.Sum(*codes));
  // Rounding and the limit on the scale leave the cut off the threshold. A positive shift means
  // the sums are too low and the costs must rise.
  int shift = threshold - static_cast<int>(quantile(sums));
  for (bool moved = true; shift != 0 && moved;) {
    moved = false;
    // Moving a whole table by one moves every sample's sum by one, so their order is kept. A table
    // that already touches 0 or 255 is passed over, since a step would wrap its bytes. A shift of
    // 3 over two free tables moves the first by 2 and the second by 1.
    for (size_t f = 0; f < nf && shift != 0; ++f) {
      auto& costs = out.costs[f];
      const auto [lowest, highest] = std::minmax_element(costs.begin(), costs.end());
      if (shift > 0 && *highest < 255) {
        for (uint8_t& c : costs) ++c;
        --shift, moved = true;
      } else if (shift < 0 && *lowest > 0) {
        for (uint8_t& c : costs) --c;
        ++shift, moved = true;
      }
    }
  }
  if (shift != 0) std::fprintf(stderr, "  cut missed the threshold by %d\n", shift);
  return out;
}

}  // namespace training
