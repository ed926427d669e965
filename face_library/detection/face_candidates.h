// Windows of the cascades gathered into faces: within a view, then across views.
#pragma once

#include <array>
#include <vector>

#include "face_library/common/angles.h"
#include "face_library/detection/cascade_classifier.h"
#include "face_library/detection/detection_job.h"

namespace kvo {

// One group of overlapping windows of a view.
struct FaceCandidate {
  int32_t count = 0;
  kvo_rect rect;
  kvo_rect rect_sum;
  int32_t score = 0;  // kAbsorbed once merged into another
  int32_t rop_sum = 0;
  int32_t rip360_sum = 0;
  int32_t rip180_sum = 0;
  // The spread of the windows' rips in either numbering, which tells which mean to trust.
  int32_t rip360_min = 0, rip360_max = 0;
  int32_t rip180_min = 0, rip180_max = 0;
};

using Candidates = std::vector<FaceCandidate>;
using ViewCandidates = std::array<Candidates, kNumViews>;

// Adds the windows of one scan, found on a level `scale` times smaller than the image, to the view's list.
void AddCandidates(const std::vector<CascadeClassifier::Window>& windows, float scale, int rop, int rip,
                   Candidates* list);
// Merges across views and keeps the faces of at least three windows and a good enough best score.
void MergeCandidates(ViewCandidates* all, int max_num_faces, std::vector<DetectedFace>* results);

}  // namespace kvo
