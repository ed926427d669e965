// Overlapping windows become one candidate; candidates of enough windows become faces.
#include "face_library/detection/face_candidates.h"

#include <algorithm>
#include <climits>

#include "face_library/common/rect.h"

namespace kvo {
namespace {

constexpr int32_t kAbsorbed = INT32_MAX;
constexpr int kMinWindows = 3;  // a face needs at least this many windows
constexpr int kFrontalScoreLimit = 995;
constexpr int kProfileScoreLimit = 1010;

int64_t InclusiveArea(const kvo_rect& r) { return int64_t{r.right - r.left + 1} * (r.bottom - r.top + 1); }

// They intersect in more than half of the smaller one.
bool Overlaps(const kvo_rect& a, const kvo_rect& b) {
  if (!(a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top)) return false;
  return std::min(InclusiveArea(a), InclusiveArea(b)) < 2 * InclusiveArea(Intersection(a, b));
}

void Absorb(FaceCandidate* into, const FaceCandidate& other) {
  into->count += other.count;
  into->rect_sum = Add(into->rect_sum, other.rect_sum);
  into->rop_sum += other.rop_sum;
  into->rip360_sum += other.rip360_sum;
  into->rip180_sum += other.rip180_sum;
  into->rip360_min = std::min(into->rip360_min, other.rip360_min);
  into->rip360_max = std::max(into->rip360_max, other.rip360_max);
  into->rip180_min = std::min(into->rip180_min, other.rip180_min);
  into->rip180_max = std::max(into->rip180_max, other.rip180_max);
}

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
  const int rip360 = NormalizeAngle360(rip), rip180 = NormalizeAngle180(rip);
  for (const CascadeClassifier::Window& window : windows) {
    const int x = static_cast<int>(window.x * scale), y = static_cast<int>(window.y * scale);
    const kvo_rect r = {x, y, x + size, y + size};
    const FaceCandidate added = {.count = 1,
                                 .rect = r,
                                 .rect_sum = r,
                                 .score = window.score,
                                 .rop_sum = rop,
                                 .rip360_sum = rip360,
                                 .rip180_sum = rip180,
                                 .rip360_min = rip360,
                                 .rip360_max = rip360,
                                 .rip180_min = rip180,
                                 .rip180_max = rip180};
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
  for (size_t i = 0; i < list->size(); ++i) {
    for (size_t j = i + 1; j < list->size() && (*list)[i].score != kAbsorbed; ++j) {
      MergeIfOverlapping(&(*list)[i], &(*list)[j]);
    }
  }
  for (size_t i = 0; i < list->size();) {
    if ((*list)[i].score == kAbsorbed) {
      (*list)[i] = list->back();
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
          if (c.score == kAbsorbed) break;
          MergeIfOverlapping(&c, &other);
        }
      }
    }
  }
  for (const Candidates& list : *all) {
    for (const FaceCandidate& c : list) {
      if (static_cast<int>(results->size()) >= max_num_faces) return;
      if (c.score == kAbsorbed || c.count < kMinWindows) continue;
      const int rop = c.rop_sum / c.count;
      const int limit = rop >= -45 && rop <= 45 ? kFrontalScoreLimit : kProfileScoreLimit;
      if (c.score > limit) continue;
      // The mean in the numbering in which the windows lie closer together: windows at 330 and 30 make 0.
      const int a = NormalizeAngle360(c.rip360_sum / c.count), b = NormalizeAngle180(c.rip180_sum / c.count);
      const int rip = c.rip180_max - c.rip180_min <= c.rip360_max - c.rip360_min ? b : NormalizeAngle180(a);
      results->push_back({.rect = DivideBy(c.rect_sum, c.count),
                          .rop_angle = rop,
                          .rip_angle = rip,
                          .score = c.score,
                          .id = -1});
    }
  }
}

}  // namespace kvo
