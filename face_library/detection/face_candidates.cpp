// Overlapping windows become one candidate; candidates of enough windows become faces.
#include "face_library/detection/face_candidates.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "face_library/common/rect.h"

namespace kvo {
namespace {

// Groups the windows of cascade scans by overlap and turns the groups into faces. AddCandidates
// scales windows to the image and joins them to the groups of one view's list; MergeCandidates
// merges the groups of different views and reports those that qualify. Both use the same merge
// step, in which the group with the worse score is folded into the other and marked with
// kAbsorbed. As lower scores are better, that marker is the worst value there is.
constexpr int32_t kAbsorbed = INT32_MAX;
constexpr int kMinWindows = 3;  // a face needs at least this many windows
constexpr int kFrontalScoreLimit = 995;
constexpr int kProfileScoreLimit = 1010;

int64_t InclusiveArea(const kvo_rect& r) { return int64_t{r.right - r.left + 1} * (r.bottom - r.top + 1); }

// They intersect in more than half of the smaller one.
bool Overlaps(const kvo_rect& a, const kvo_rect& b) {
  // Strict comparisons: rectangles that only share an edge do not meet, and Intersection is asked
  // only about ones that do.
  if (!(a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top)) return false;
  // Two squares from 0 to 10 have area 121. Shifted by 5 they share 6 x 11 = 66, and 121 < 132
  // joins them; shifted by 6 they share 55, and 121 < 110 fails.
  return std::min(InclusiveArea(a), InclusiveArea(b)) < 2 * InclusiveArea(Intersection(a, b));
}

// Adds only counts and sums; rect, score and best_rip are left to the caller. Keeping sums instead
// of means lets every window weigh the same however the groups were merged.
void Absorb(FaceCandidate* into, const FaceCandidate& other) {
  into->count += other.count;
  into->rect_sum = Add(into->rect_sum, other.rect_sum);
  for (int r = 0; r < kNumRips; ++r) {
    RipWindows& to = into->by_rip[r];
    const RipWindows& from = other.by_rip[r];
    to.count += from.count;
    to.rect_sum = Add(to.rect_sum, from.rect_sum);
    to.rop_sum += from.rop_sum;
  }
}

// Degrees from a to b, -179 to 180.
int Turn(int a, int b) { return NormalizeAngle180(b - a); }
constexpr int kNearRip = 60;  // the windows of a face lie this close to its best window's rip

// The one with the higher score joins the other; on equal scores `a` stays.
void MergeIfOverlapping(FaceCandidate* a, FaceCandidate* b) {
  if (a->score == kAbsorbed || b->score == kAbsorbed || !Overlaps(a->rect, b->rect)) return;
  FaceCandidate* const survivor = b->score < a->score ? b : a;
  FaceCandidate* const absorbed = survivor == a ? b : a;
  Absorb(survivor, *absorbed);
  survivor->rect = DivideBy(survivor->rect_sum, survivor->count);
  absorbed->score = kAbsorbed;
}

}  // namespace

void AddCandidates(const std::vector<CascadeClassifier::Window>& windows, float scale, int rop, int rip,
                   Candidates* list) {
  const int size = static_cast<int>(kWindowSize * scale);
  const int rip360 = NormalizeAngle360(rip);
  for (const CascadeClassifier::Window& window : windows) {
    const int x = static_cast<int>(window.x * scale), y = static_cast<int>(window.y * scale);
    const kvo_rect r = {x, y, x + size, y + size};
    FaceCandidate added = {.count = 1, .rect = r, .rect_sum = r, .score = window.score, .best_rip = rip360};
    added.by_rip[rip360 / kRipStep] = {.count = 1, .rect_sum = r, .rop_sum = rop};
    // Takes the first group that overlaps, not the best one, so the order of windows and of calls
    // affects the grouping.
    const auto found =
        std::find_if(list->begin(), list->end(), [&](const FaceCandidate& c) { return Overlaps(c.rect, r); });
    if (found == list->end()) {
      list->push_back(added);
      continue;
    }
    Absorb(&*found, added);
    if (found->score > window.score) {
      found->rect = r;
      found->score = window.score;
    }
  }
  // Groups may overlap one another by now, since their rectangles moved as better windows came in.
  for (size_t i = 0; i < list->size(); ++i) {
    for (size_t j = i + 1; j < list->size() && (*list)[i].score != kAbsorbed; ++j) {
      MergeIfOverlapping(&(*list)[i], &(*list)[j]);
    }
  }
  for (size_t i = 0; i < list->size();) {
    if ((*list)[i].score == kAbsorbed) {
      (*list)[i] = list->back();
      // The last group has filled the gap, so `i` stays put for that one to be checked too.
      list->pop_back();
      continue;
    }
    (*list)[i].rect = DivideBy((*list)[i].rect_sum, (*list)[i].count);
    ++i;
  }
}

void MergeCandidates(ViewCandidates* all, int max_num_faces, std::vector<DetectedFace>* results) {
  for (int v = 0; v < kNumViews; ++v) {
    for (FaceCandidate& c : (*all)[v]) {
      for (int w = v + 1; w < kNumViews && c.score != kAbsorbed; ++w) {
        for (FaceCandidate& other : (*all)[w]) {
          // `c` itself is absorbed when `other` scores lower; the group then lives on in the later
          // view's list.
          if (c.score == kAbsorbed) break;
          MergeIfOverlapping(&c, &other);
        }
      }
    }
  }
  for (const Candidates& list : *all) {
    for (const FaceCandidate& c : list) {
      if (static_cast<int>(results->size()) >= max_num_faces) return;
      if (c.score == kAbsorbed) continue;
      // The windows near the best one's rip, and their mean turn from it.
      RipWindows near;
      int turn_sum = 0;
      for (int r = 0; r < kNumRips; ++r) {
        const RipWindows& w = c.by_rip[r];
        // Signed turns from the best rip average correctly across 0: rips 330, 0 and 0 around a
        // best rip of 0 give -30 / 3 = -10, where the plain mean would be 110.
        const int turn = Turn(c.best_rip, r * kRipStep);
        if (w.count == 0 || std::abs(turn) > kNearRip) continue;
        near.count += w.count;
        near.rect_sum = Add(near.rect_sum, w.rect_sum);
        near.rop_sum += w.rop_sum;
        turn_sum += turn * w.count;
      }
      // Only the near windows count: a group of five with three turned by 90 degrees has two left
      // and is dropped.
      if (near.count < kMinWindows) continue;
      const int rop = near.rop_sum / near.count;
      const int limit = rop >= -45 && rop <= 45 ? kFrontalScoreLimit : kProfileScoreLimit;
      if (c.score > limit) continue;
      results->push_back({.rect = DivideBy(near.rect_sum, near.count),
                          .rop_angle = rop,
                          .rip_angle = NormalizeAngle180(c.best_rip + turn_sum / near.count),
                          .score = c.score,
                          .id = -1});
    }
  }
}

}  // namespace kvo
