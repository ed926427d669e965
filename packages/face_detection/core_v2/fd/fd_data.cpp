// The pyramid and the model data of the cascade detector.
#include "packages/face_detection/core_v2/fd/fd_data.h"

#include <algorithm>
#include <cmath>

#include "face_library/detection/cascade_model.h"

namespace fd {
namespace {

constexpr int kFineLevel = 320;  // levels up to this wide step by 1.125, wider ones by 1.2
constexpr int kCoordinatePadding = 16;

float StepAfter(long width) { return width <= kFineLevel ? 1.125f : 1.2f; }

kvo::CascadeVariant VariantOf(int rip) {
  return rip == 0  ? kvo::CascadeVariant::kRip00
         : rip < 0 ? kvo::CascadeVariant::kRip30l
                   : kvo::CascadeVariant::kRip30r;
}

}  // namespace

std::vector<LevelSize> PyramidLevels(int width, int height, int min_face) {
  std::vector<LevelSize> levels;
  if (width < kWindow || height < kWindow) return levels;
  // Without a floor a minimum face of 0 would never end the loop, and a tiny one would ask for huge levels.
  float scale = static_cast<float>(std::max(min_face, kMinFaceSize)) / kWindow;
  for (int i = 0; i < 2; ++i) {
    const long w = std::lround(width / scale);
    if (w >= width) break;
    scale /= StepAfter(w);
  }
  for (;;) {
    const long w = std::lround(width / scale), h = std::lround(height / scale);
    if (w < kWindow || h < kWindow) break;
    scale *= StepAfter(w);
    levels.push_back({.height = static_cast<uint32_t>(h), .width = static_cast<uint32_t>(w)});
  }
  return levels;
}

ViewData BuiltInView(int view) {
  const ViewModel model = kViewModels[view];
  const kvo::CascadeModel cascade = kvo::BuiltInCascade(model.rop, VariantOf(model.rip));
  ViewData data{.stage_sizes = cascade.stage_features, .thresholds = cascade.stage_thresholds};
  if (cascade.data.empty()) return data;
  const int features = cascade.num_features;
  data.tables.assign(cascade.Costs(), cascade.Costs() + size_t(features) * kvo::kNumElementsForOneFeature);
  for (int f = 0; f < features; ++f)
    data.coordinates.insert(data.coordinates.end(), {cascade.X()[f], cascade.Y()[f]});
  data.coordinates.insert(data.coordinates.end(), 2 * kCoordinatePadding, 2u);
  return data;
}

}  // namespace fd
