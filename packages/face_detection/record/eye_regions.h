// The two regions that eye contact correction crops from the frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "packages/face_detection/record/geometry.h"

namespace face {

// Left dy, left dh, right dy, right dh. An eye's extended region is (x, y - dy, width, height + dh).
using EyeExtensions = std::array<int32_t, 4>;

struct EyeRegions {
  // Integer form: the region to crop, in even numbers. Float form: the tight box of the eye's landmarks.
  BoundingBox left;
  BoundingBox right;
  EyeExtensions extended{};
  int32_t margin = 0;
  float framesSinceLandmarks = 0;  // 1 when they were measured on this frame
  bool landmarksSkipped = false;
};

// Derives the regions from a face's 40 landmarks. Either box may be null. `margin` is in rows of the 32-row
// eye image, above and below.
EyeExtensions FindEyes(const std::vector<Point2f>& landmarks, BoundingBox* left, BoundingBox* right,
                       float margin);

}  // namespace face
