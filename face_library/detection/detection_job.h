// What the scheduler asks of the detector, and what the detector finds.
#pragma once

#include <utility>
#include <vector>

#include "face_library/common/kvo_types.h"

namespace kvo {

inline constexpr int kMaxNumSupportedFaces = 32;

// One pyramid level: the whole image resized to width x height, scanned in each view over its rows.
class DetectionJob {
 public:
  DetectionJob() = default;
  DetectionJob(int32_t width, int32_t height) : width_(width), height_(height) {}

  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  void AddView(int rop, int rip, int first_row, int end_row) {
    rop_rip_angles.emplace_back(rop, rip);
    row_start_ends.emplace_back(first_row, end_row);
  }

  std::vector<std::pair<int32_t, int32_t>> row_start_ends;  // rows [first, second) of each view
  std::vector<std::pair<int32_t, int32_t>> rop_rip_angles;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
};

struct DetectedFace {
  kvo_rect rect;
  int32_t rop_angle = 0;
  int32_t rip_angle = 0;
  int32_t score = 0;  // the best window's, lower is better
  int32_t id = -1;
};

}  // namespace kvo
