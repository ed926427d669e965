// The cascade detector's modules.
#include "packages/face_detection/core_v2/fd/fd_modules.h"

#include <algorithm>

namespace fd::module {

// Derives the cascade layers' records from their modules' parameters: the first function counts
// the blocks of a search grid, the second works out the frame-to-level scale in fixed point.
layer::CascadeParameter CascadeLayerRecord(const CascadeParameter& p, uint32_t threads) {
  const int s = static_cast<int>(std::max(p.step, 1u));
  // One block at offset 0 plus one per further 16 * s pixels up to level_width - 33: 640 at step 1
  // gives 623 / 16 = 38. Signed arithmetic and the floor of 1 cover levels narrower than 33.
  const int nx = std::max(1, (static_cast<int>(p.level_width) - 33 + 16 * s) / (16 * s));
  const int ny = std::max(1, (static_cast<int>(p.level_height) - 33 + 4 * s) / (4 * s));
  return {.ctx = p.ctx,
          .views = p.views,
          .level_width = p.level_width,
          .level_height = p.level_height,
          .step = static_cast<uint32_t>(s),
          .stages = p.stages,
          .nx = static_cast<uint32_t>(nx),
          .blocks = static_cast<uint32_t>(nx * ny),
          .threads = threads};
}

layer::Cascade1Parameter Cascade1LayerRecord(const Cascade1Parameter& p, uint32_t threads) {
  // Frame pixels per level pixel with 15 fraction bits: 1280 over 640 gives 65536, and w becomes
  // 64.
  const int32_t q = p.level_width ? static_cast<int32_t>((int64_t{p.frame_width} << 15) / p.level_width) : 0;
  const int32_t w = (q * 32) >> 15;
  return {.ctx = p.ctx,
          .frame_width = p.frame_width,
          .frame_height = p.frame_height,
          .views = p.views,
          .stages = p.stages,
          .q = q,
          .w = w,
          .w_again = w,
          .level_index = p.level_index,
          .threads = threads};
}

}  // namespace fd::module
