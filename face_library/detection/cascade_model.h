// The layout of the cascades built into the library.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kvo {

inline constexpr int kNumStages = 5;
inline constexpr int kWindowSize = 32;
inline constexpr int kNumElementsForOneFeature = 256;

// The in-plane variant of a model: upright, or turned 30 degrees against or with the clock.
enum class CascadeVariant { kRip00, kRip30l, kRip30r };

// Stored one after another: every feature's x, every feature's y (2 to 29 inside the window), then a table of
// 256 costs per feature, indexed by the code. A stage passes when its costs add up to at most its threshold.
struct CascadeModel {
  int num_features = 0;
  std::array<int, kNumStages> stage_features{};
  std::array<int, kNumStages> stage_thresholds{};
  std::span<const uint8_t> data;

  const uint8_t* X() const { return data.data(); }
  const uint8_t* Y() const { return data.data() + num_features; }
  const uint8_t* Costs() const { return data.data() + 2 * num_features; }
  static constexpr size_t Bytes(int features) { return size_t(features) * (2 + kNumElementsForOneFeature); }
};

// The stage sizes and thresholds of a model, without its data.
CascadeModel CascadeLayout(int rop, CascadeVariant variant);

// The built-in model, for rop -90, 0 or 90.
CascadeModel BuiltInCascade(int rop, CascadeVariant variant);

// The file of models/face/ that holds a model.
const char* CascadeFileName(int rop, CascadeVariant variant);

}  // namespace kvo
