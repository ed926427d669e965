// Windows of the cascades gathered into faces: within a view, then across views.
#pragma once

#include <array>
#include <vector>

#include "face_library/common/angles.h"
#include "face_library/detection/cascade_classifier.h"
#include "face_library/detection/detection_job.h"

namespace kvo {

// The windows of a group that came from views of one in-plane angle.
struct RipWindows {
  int32_t count = 0;
  kvo_rect rect_sum{};
  int32_t rop_sum = 0;
};

// One group of overlapping windows of a view, or of several once merged.
struct FaceCandidate {
  int32_t count = 0;
  kvo_rect rect;
  kvo_rect rect_sum;
  int32_t score = 0;     // kAbsorbed once merged into another
  int32_t best_rip = 0;  // of the best window, 0 to 359
  // By rip / 30. A face is made of the windows within 60 degrees of its best window's rip: views turned
  // further from it see the same patch as some other thing, such as a face lying on its side.
  std::array<RipWindows, kNumRips> by_rip{};
};

using Candidates = std::vector<FaceCandidate>;
using ViewCandidates = std::array<Candidates, kNumViews>;

// Adds the windows of one scan, found on a level `scale` times smaller than the image, to the view's list.
void AddCandidates(const std::vector<CascadeClassifier::Window>& windows, float scale, int rop, int rip,
                   Candidates* list);
// Merges across views and keeps the faces of at least three windows and a good enough best score.
void MergeCandidates(ViewCandidates* all, int max_num_faces, std::vector<DetectedFace>* results);

}  // namespace kvo
