// The five-stage cascade and its coarse-to-fine scans.
#include "face_library/detection/cascade_classifier.h"

#include <algorithm>
#include <cstring>

#include "face_library/common/report.h"

namespace kvo {
namespace {

// Slides a 32 x 32 window over a map of pattern codes and keeps the windows whose summed feature
// costs stay within the threshold of each stage. Construction turns the model's cost tables to the
// view and gives each stage its slice of tables and positions. Run refreshes the positions for the
// map's stride and picks a scan by the size of the search area. Stage hits then pass through the
// candidate lists to Finish, which runs the remaining stages and scores what is left. Positions
// and candidates live in the object, so one classifier must not run on two maps at once.
constexpr int kCoarseStep = 4;
constexpr int kPad = 3;  // room in the row marks for origins from -2 on
constexpr int32_t kInitialCandidates0 = 8192;
constexpr int32_t kInitialCandidates1 = 2048;

// The count is taken modulo 8, so a turn by 8 leaves v as it is. Turning 0x81 by 1 gives 0x03: the
// cast drops the bit pushed past the top and the right shift brings it back at the bottom.
constexpr uint8_t RotateLeft(uint8_t v, int bits) {
  bits &= 7;
  return static_cast<uint8_t>((v << bits) | (v >> ((8 - bits) & 7)));
}

// Expects a multiple of 30, which Construct has checked. 60, 150, 240 and 330 take kRip30l, while
// 30, 120, 210 and 300 take kRip30r, so three variants cover twelve angles.
CascadeVariant VariantOf(int rip) {
  if (rip % 90 == 0) return CascadeVariant::kRip00;
  return (rip + 30) % 90 == 0 ? CascadeVariant::kRip30l : CascadeVariant::kRip30r;
}

// The quarter turns that take the variant's model to the view.
int RotationOf(int rip) {
  // Taking off the variant's own 30 degrees leaves a multiple of 90. 330 gives 360 / 90 = 4, which
  // wraps to 0, and 120 gives 90 / 90 = 1.
  switch (VariantOf(rip)) {
    case CascadeVariant::kRip00:
      return (rip / 90) % 4;
    case CascadeVariant::kRip30l:
      return ((rip + 30) / 90) % 4;
    case CascadeVariant::kRip30r:
      return ((rip - 30) / 90) % 4;
  }
  return 0;
}

}  // namespace

Owned<CascadeClassifier::StageCandidates> CascadeClassifier::StageCandidates::Create(int32_t buffer_size) {
  Owned<StageCandidates> candidates;
  KVO_CREATE(candidates, StageCandidates, buffer_size);
  return candidates;
}

int CascadeClassifier::StageCandidates::Construct(int32_t buffer_size) {
  // Zero is refused because TryIncreaseBuffer grows by doubling and would never get past it.
  KVO_CHECK_ARG(buffer_size > 0);
  KVO_CHECK_ALLOC(this->x_ = new int32_t[buffer_size]);
  KVO_CHECK_ALLOC(this->y_ = new int32_t[buffer_size]);
  buffer_size_ = buffer_size;
  count_ = 0;
  return kvo_success;
}

// Must be called before Append, which does not check for room. With 8192 places, 8000 of them used
// and 270 wanted, 192 are free, so the size doubles once to 16384.
int CascadeClassifier::StageCandidates::TryIncreaseBuffer(int32_t increment) {
  KVO_CHECK_ARG(increment >= 0);
  if (buffer_size_ - count_ >= increment) return kvo_success;
  // Doubling in 64 bits lets the size pass the 32-bit limit without wrapping, so the check after
  // the loop can catch it.
  int64_t size = buffer_size_;
  while (size - count_ < increment) size *= 2;
  KVO_CHECK_ARG(size <= INT32_MAX);
  Owned<int32_t[]> new_buffer_x, new_buffer_y;
  KVO_CHECK_ALLOC(new_buffer_x = new int32_t[size]);
  KVO_CHECK_ALLOC(new_buffer_y = new int32_t[size]);
  std::copy_n(x_.get(), count_, new_buffer_x.get());
  std::copy_n(y_.get(), count_, new_buffer_y.get());
  // The old buffers give way only once both new ones exist and hold the candidates, so x_ and y_
  // stay the same length.
  x_ = std::move(new_buffer_x);
  y_ = std::move(new_buffer_y);
  buffer_size_ = static_cast<int32_t>(size);
  return kvo_success;
}

Owned<CascadeClassifier> CascadeClassifier::Create(int rop_angle, int rip_angle) {
  Owned<CascadeClassifier> classifier;
  KVO_CREATE(classifier, CascadeClassifier, rop_angle, rip_angle);
  return classifier;
}

Owned<CascadeClassifier> CascadeClassifier::Create(const CascadeModel& model, int rop_angle, int rip_angle) {
  Owned<CascadeClassifier> classifier;
  KVO_CREATE(classifier, CascadeClassifier, model, rop_angle, rip_angle);
  return classifier;
}

int CascadeClassifier::Construct(int rop_angle, int rip_angle) {
  KVO_CHECK_ARG(rop_angle == -90 || rop_angle == 0 || rop_angle == 90);
  KVO_CHECK_ARG(rip_angle >= 0 && rip_angle < 360 && rip_angle % 30 == 0);
  const CascadeModel model = BuiltInCascade(rop_angle, VariantOf(rip_angle));
  // BuiltInCascade returns empty data when a table's size does not match its layout, and such a
  // model is stopped here.
  KVO_CHECK_COND(!model.data.empty(), kvo_err_general);
  return Construct(model, rop_angle, rip_angle);
}

int CascadeClassifier::Construct(const CascadeModel& model, int rop_angle, int rip_angle) {
  KVO_CHECK_ARG(rop_angle == -90 || rop_angle == 0 || rop_angle == 90);
  KVO_CHECK_ARG(rip_angle >= 0 && rip_angle < 360 && rip_angle % 30 == 0);
  KVO_CHECK_ARG(model.data.size() >= CascadeModel::Bytes(model.num_features));
  rop_angle_ = rop_angle;
  rip_angle_ = rip_angle;
  source_ = model;
  // The order matters: source_ must be set before InitFeaturePositionBuffer sizes its array from
  // it, and both arrays must exist before the stages take pointers into them.
  KVO_CHECK(this->InitModel(model, RotationOf(rip_angle)));
  KVO_CHECK(this->InitFeaturePositionBuffer());
  int first = 0;
  for (int k = 0; k < kNumStages; ++k) {
    // Each stage starts where the one before ended: counts of 16, 30 and 56 begin at features 0,
    // 16 and 46. The positions have no values yet; UpdateFeaturePositions later fills the same
    // array in place, so these pointers stay valid.
    stages_[k] = {.count = model.stage_features[k],
                  .threshold = model.stage_thresholds[k],
                  .costs = model_.get() + size_t(first) * kNumElementsForOneFeature,
                  .positions = feature_pos_.get() + first};
    first += model.stage_features[k];
  }
  KVO_ASSERT(first == model.num_features);
  candidates_0_ = StageCandidates::Create(kInitialCandidates0);
  KVO_ASSERT(this->candidates_0_ != nullptr);
  candidates_1_ = StageCandidates::Create(kInitialCandidates1);
  KVO_ASSERT(this->candidates_1_ != nullptr);
  return kvo_success;
}

int CascadeClassifier::InitModel(const CascadeModel& model, int rotation) {
  const int total_num_features = model.num_features;
  KVO_CHECK_ALLOC(this->model_ = new uint8_t[total_num_features * kNumElementsForOneFeature]);
  const uint8_t* const costs = model.Costs();
  // A quarter turn of the window moves each ring neighbour two places along the ring.
  for (int f = 0; f < total_num_features; ++f) {
    const uint8_t* const from = costs + f * kNumElementsForOneFeature;
    uint8_t* const to = model_.get() + f * kNumElementsForOneFeature;
    // Reordering the tables once spares turning every code during a scan. With rotation 1 the
    // shift is 6 to the left, so code 0x04 gets the cost of 0x01; with rotation 0 it is 8, which
    // leaves the table unchanged.
    for (int v = 0; v < kNumElementsForOneFeature; ++v) to[v] = from[RotateLeft(v, 2 * (4 - rotation))];
  }
  return kvo_success;
}

int CascadeClassifier::InitFeaturePositionBuffer() {
  const int total_num_features = source_.num_features;
  KVO_CHECK_ALLOC(this->feature_pos_ = new int32_t[std::max(total_num_features, 1)]);
  // Rotations run from 0 to 3, so -1 matches none and the first Run has to fill the positions.
  cached_stride_ = -1;
  cached_rotation_ = -1;
  return kvo_success;
}

// Turns each feature's place within the window and flattens it to an offset from the window's
// origin, which holds for one stride only. With rotation 1 and stride 100, a feature at x 5, y 3
// moves to column 28, row 5, offset 528.
void CascadeClassifier::UpdateFeaturePositions(int stride) {
  // Agrees with RotationOf for all twelve angles through integer division: 30 gives 60 / 90 = 0
  // and 120 gives 150 / 90 = 1. Tables and positions must turn by the same amount, or costs would
  // be looked up for the wrong codes.
  const int rotation = ((rip_angle_ + 30) / 90) % 4;
  if (stride == cached_stride_ && rotation == cached_rotation_) return;
  constexpr int kLast = kWindowSize - 1;
  for (int f = 0; f < source_.num_features; ++f) {
    const int x = source_.X()[f], y = source_.Y()[f];
    const int column = rotation == 0 ? x : rotation == 1 ? kLast - y : rotation == 2 ? kLast - x : y;
    const int row = rotation == 0 ? y : rotation == 1 ? x : rotation == 2 ? kLast - y : kLast - x;
    feature_pos_[f] = row * stride + column;
  }
  cached_stride_ = stride;
  cached_rotation_ = rotation;
}

// With six windows the second group is 4, 5, 5, 5 and writes back two sums. Repeating the last one
// keeps window() below count and does not delay the early stop, since the copies have equal sums.
template <typename WindowAt>
void CascadeClassifier::StageSums(int stage, int count, WindowAt window, int32_t* sums) const {
  const Stage& s = stages_[stage];
  for (int i = 0; i < count; i += 4) {
    const int last = count - 1;  // a short group repeats its last window
    const uint8_t* const w0 = window(i);
    const uint8_t* const w1 = window(std::min(i + 1, last));
    const uint8_t* const w2 = window(std::min(i + 2, last));
    const uint8_t* const w3 = window(std::min(i + 3, last));
    int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int first = 0; first < s.count; first += 8) {
      const int end = std::min(first + 8, s.count);
      for (int f = first; f < end; ++f) {
        const uint8_t* const table = s.costs + f * kNumElementsForOneFeature;
        const int32_t at = s.positions[f];
        s0 += table[w0[at]];
        s1 += table[w1[at]];
        s2 += table[w2[at]];
        s3 += table[w3[at]];
      }
      // The smallest of the four must be over the threshold, so one window that may still pass
      // keeps its group going. A sum at or below the threshold is therefore complete.
      if (std::min({s0, s1, s2, s3}) > s.threshold) break;
    }
    const int32_t group[4] = {s0, s1, s2, s3};
    std::copy_n(group, std::min(4, count - i), sums + i);
  }
}

bool CascadeClassifier::Passes(int stage, const uint8_t* map, int stride, int x, int y) const {
  int32_t sum = 0;
  StageSums(
      stage, 1, [&](int) { return map + ptrdiff_t{y} * stride + x; }, &sum);
  return sum <= stages_[stage].threshold;
}

// Of 21 windows, two groups of eight are summed in full here and the last five, 16 to 20, go to
// StageSums, which may stop early. Callers should thus only compare the results with the
// threshold.
template <int kStep>
void CascadeClassifier::RowSums(const uint8_t* row, int count, int32_t* sums) const {
  constexpr int kGroup = 8;
  const Stage& s = stages_[0];
  int i = 0;
  for (; i + kGroup <= count; i += kGroup) {
    const uint8_t* const first = row + ptrdiff_t{i} * kStep;
    int32_t group[kGroup] = {};
    for (int f = 0; f < s.count; ++f) {
      const uint8_t* const table = s.costs + f * kNumElementsForOneFeature;
      const uint8_t* const at = first + s.positions[f];
      for (int n = 0; n < kGroup; ++n) group[n] += table[at[n * kStep]];
    }
    std::copy_n(group, kGroup, sums + i);
  }
  StageSums(
      0, count - i, [&](int k) { return row + ptrdiff_t{i + k} * kStep; }, sums + i);
}

void CascadeClassifier::SumRow(const uint8_t* row, int x0, int step, int count, int32_t* sums) const {
  if (step == kCoarseStep) return RowSums<kCoarseStep>(row + x0, count, sums);
  StageSums(
      0, count, [&](int i) { return row + x0 + ptrdiff_t{i} * step; }, sums);
}

// The centre serves only as the base address. There is no early stop and all eight windows are
// read, so the map's border has to cover each of them.
template <int kD>
void CascadeClassifier::NeighbourSums(int stage, const uint8_t* centre, int stride, int32_t* sums) const {
  const Stage& s = stages_[stage];
  const ptrdiff_t down = ptrdiff_t{kD} * stride;
  int32_t n0 = 0, n1 = 0, n2 = 0, n3 = 0, n5 = 0, n6 = 0, n7 = 0, n8 = 0;
  for (int f = 0; f < s.count; ++f) {
    const uint8_t* const table = s.costs + f * kNumElementsForOneFeature;
    const uint8_t* const at = centre + s.positions[f];
    const uint8_t* const above = at - down;
    const uint8_t* const below = at + down;
    n0 += table[above[-kD]];
    n1 += table[above[0]];
    n2 += table[above[kD]];
    n3 += table[at[-kD]];
    n5 += table[at[kD]];
    n6 += table[below[-kD]];
    n7 += table[below[0]];
    n8 += table[below[kD]];
  }
  const int32_t all[9] = {n0, n1, n2, n3, 0, n5, n6, n7, n8};
  std::copy_n(all, 9, sums);
}

// Appends at most nine candidates, for which the caller must have made room. Nearby hits share
// neighbours: stage-0 hits at x 8 and 12 with d = 2 both reach x 10, and the marks and last hits
// keep it from being appended twice.
void CascadeClassifier::Refine(int stage, const uint8_t* map, int stride, int x, int y, int d,
                               RowMarks* marks, StageCandidates* candidates) const {
  // Which of the nine are tested is known before any of them is: the marks and last hits that a test may
  // change are read only by the next hit.
  const bool tested[9] = {!marks->above[x - d] && x - d != marks->last_above,
                          !marks->above[x],
                          !marks->above[x + d],
                          x - d != marks->last_row,
                          false,
                          true,
                          x - d != marks->last_below,
                          true,
                          true};
  // All eight neighbours are summed, tested or not: one pointer and fixed steps reach them all.
  int32_t sums[9];
  const uint8_t* const centre = map + ptrdiff_t{y} * stride + x;
  if (d == 1) {
    NeighbourSums<1>(stage, centre, stride, sums);
  } else {
    NeighbourSums<2>(stage, centre, stride, sums);
  }
  const int32_t threshold = stages_[stage].threshold;
  for (int k = 0; k < 9; ++k) {
    const int wx = x + (k % 3 - 1) * d, wy = y + (k / 3 - 1) * d;
    // An untested neighbour is dropped, except for k = 4, the hit itself, which the caller has
    // already tested. The place follows from k: 5 gives column 5 % 3 - 1 = 1 and row 5 / 3 - 1 =
    // 0, the right neighbour.
    if (tested[k] ? sums[k] > threshold : k != 4) continue;
    candidates->Append(wx, wy);
    // In the stage-0 scan, which runs left to right and top to bottom, the next hit can meet the
    // right column again (2, 5, 8) and the next row the bottom one (6 to 8), so these are what is
    // remembered.
    if (k == 2) marks->last_above = wx;
    if (k == 5) marks->last_row = wx;
    if (k >= 6) marks->below[wx] = 1;
    if (k == 8) marks->last_below = wx;
  }
}

// Takes the candidates in blocks of 64 and packs the survivors together after each stage, so later
// stages sum fewer windows. A block ends as soon as none is left.
void CascadeClassifier::Finish(const uint8_t* map, int stride, const StageCandidates& candidates,
                               int first_stage, std::vector<Window>* faces) const {
  constexpr int kBlock = 64;
  int index[kBlock];
  int32_t sums[kBlock];
  const auto window = [&](int i) { return map + ptrdiff_t{candidates.Y(i)} * stride + candidates.X(i); };
  for (int start = 0; start < candidates.Count(); start += kBlock) {
    int alive = std::min(kBlock, candidates.Count() - start);
    for (int i = 0; i < alive; ++i) index[i] = start + i;
    for (int k = first_stage; k < kNumStages && alive > 0; ++k) {
      StageSums(
          k, alive, [&](int i) { return window(index[i]); }, sums);
      int kept = 0;
      for (int i = 0; i < alive; ++i) {
        if (sums[i] > stages_[k].threshold) continue;
        // kept never passes i, so packing in place overwrites only entries already read. The sum
        // moves along with its index because the score is made from the last stage's sums.
        sums[kept] = sums[i];
        index[kept++] = index[i];
      }
      alive = kept;
    }
    const int32_t threshold = stages_[kNumStages - 1].threshold;
    for (int i = 0; i < alive; ++i) {
      // A survivor's sum is complete and lies between 0 and the threshold, hence the range of the
      // score: 6000 against 13325 gives 461. The product is taken in 64 bits, and a threshold of
      // zero gives 0 instead of a division by it.
      const int32_t score = threshold > 0 ? static_cast<int32_t>(int64_t{sums[i]} * 1024 / threshold) : 0;
      faces->push_back({candidates.X(index[i]), candidates.Y(index[i]), score});
    }
  }
}

int CascadeClassifier::Run(const uint8_t* feature_map, int width, int height, int stride,
                           std::vector<Window>* faces) {
  KVO_CHECK_ARG(feature_map != nullptr);
  KVO_CHECK_ARG(width > 0 && height > 0);
  KVO_CHECK_ARG(faces != nullptr);
  faces->clear();
  // Counts the origins at which a whole window fits: a width of 100 gives 69, from 0 to 68. A map
  // smaller than the window has none, which is a success with faces left empty.
  const int search_width = width - (kWindowSize - 1), search_height = height - (kWindowSize - 1);
  if (search_width < 1 || search_height < 1) return kvo_success;
  UpdateFeaturePositions(stride);
  candidates_0_->Clear();
  candidates_1_->Clear();
  // A 100 x 100 map has enough origins to step by four both ways. At 100 x 34 there are three
  // rows, so only x is stepped, and at 34 x 34 every origin is tried. Height is asked first, so a
  // tall, narrow map also takes ScanOptimized.
  if (search_height >= 4) {
    KVO_CHECK(this->ScanOptimized(feature_map, stride, search_width, search_height, faces));
  } else if (search_width >= 4) {
    KVO_CHECK(this->ScanHorizontallyOptimized(feature_map, stride, search_width, search_height, faces));
  } else {
    KVO_CHECK(this->ScanFull(feature_map, stride, search_width, search_height, faces));
  }
  return kvo_success;
}

// Run sends at most 3 x 3 origins here. Each gets stage 0 without any refinement around hits, so
// Finish has to start from stage 1.
int CascadeClassifier::ScanFull(const uint8_t* map, int stride, int search_width, int search_height,
                                std::vector<Window>* faces) {
  Owned<int32_t[]> confidence_map;
  KVO_CHECK_ALLOC(confidence_map = new int32_t[search_width]);
  for (int wy = 0; wy < search_height; ++wy) {
    SumRow(map + ptrdiff_t{wy} * stride, 0, 1, search_width, confidence_map.get());
    KVO_CHECK(this->candidates_0_->TryIncreaseBuffer(search_width));
    for (int wx = 0; wx < search_width; ++wx) {
      if (confidence_map[wx] <= stages_[0].threshold) candidates_0_->Append(wx, wy);
    }
  }
  Finish(map, stride, *candidates_0_, 1, faces);
  return kvo_success;
}

// Steps by four along x but visits every row. Stage 0 looks two to either side of a hit and stage
// 1 one to either side of a survivor, so a hit at 8 can lead to origins 5 to 11.
int CascadeClassifier::ScanHorizontallyOptimized(const uint8_t* map, int stride, int search_width,
                                                 int search_height, std::vector<Window>* faces) {
  // Rounds up so that the end of the row is covered: 69 origins give 18 steps, the last at 68.
  const int kSearchWidth0 = (search_width + 3) / kCoarseStep;
  Owned<int32_t[]> confidence_map, s0_x_pos;
  KVO_CHECK_ALLOC(confidence_map = new int32_t[kSearchWidth0]);
  KVO_CHECK_ALLOC(s0_x_pos = new int32_t[kSearchWidth0]);
  StageCandidates& c0 = *candidates_0_;
  for (int wy = 0; wy < search_height; ++wy) {
    SumRow(map + ptrdiff_t{wy} * stride, 0, kCoarseStep, kSearchWidth0, confidence_map.get());
    int num_x = 0;
    for (int i = 0; i < kSearchWidth0; ++i) {
      // Stores the hit's left neighbour, so the hit itself is at p + 2 and is appended below
      // without a second test.
      if (confidence_map[i] <= stages_[0].threshold) s0_x_pos[num_x++] = kCoarseStep * i - 2;
    }
    KVO_CHECK(this->candidates_0_->TryIncreaseBuffer(num_x * 3));
    // Holds the right neighbour just found, which is also the left one of a hit four further on.
    // Stage-0 origins are even here, so -1 matches none.
    int last = -1;
    for (int h = 0; h < num_x; ++h) {
      const int p = s0_x_pos[h];
      if (p != last && Passes(0, map, stride, p, wy)) c0.Append(p, wy);
      c0.Append(p + 2, wy);
      if (Passes(0, map, stride, p + 4, wy)) {
        c0.Append(p + 4, wy);
        last = p + 4;
      }
    }
  }
  StageCandidates& c1 = *candidates_1_;
  int last = -1, top_row = -1;
  for (int i = 0; i < c0.Count(); ++i) {
    const int x = c0.X(i), y = c0.Y(i);
    if (y > top_row) {
      top_row = y;
      last = -1;
    }
    if (!Passes(1, map, stride, x, y)) continue;
    KVO_CHECK(this->candidates_1_->TryIncreaseBuffer(3));
    if (x - 1 != last && Passes(1, map, stride, x - 1, y)) c1.Append(x - 1, y);
    c1.Append(x, y);
    if (Passes(1, map, stride, x + 1, y)) {
      c1.Append(x + 1, y);
      last = x + 1;
    }
  }
  Finish(map, stride, c1, 2, faces);
  return kvo_success;
}

int CascadeClassifier::ScanOptimized(const uint8_t* map, int stride, int search_width, int search_height,
                                     std::vector<Window>* faces) {
  const int kSearchWidth0 = (search_width + 3) / kCoarseStep;
  const int num_rows = (search_height + 3) / kCoarseStep;
  // Covers origins -3 to search_width + 2. With 69 origins the last coarse one is 68; stage 0
  // reaches 70 from it and stage 1 reaches 71. That window ends at column 102 of a map 100 wide,
  // which uses the whole border of three.
  const size_t marks_size = size_t(search_width) + kPad * 2;
  Owned<int32_t[]> confidence_map, s0_x_pos;
  Owned<uint8_t[]> row1_set_alloc, row3_set_alloc;
  KVO_CHECK_ALLOC(confidence_map = new int32_t[kSearchWidth0]);
  KVO_CHECK_ALLOC(row1_set_alloc = new uint8_t[search_width + kPad * 2]);
  KVO_CHECK_ALLOC(row3_set_alloc = new uint8_t[search_width + kPad * 2]);
  KVO_CHECK_ALLOC(s0_x_pos = new int32_t[kSearchWidth0]);
  uint8_t* above = row1_set_alloc.get() + kPad;  // marks of the row above the current one
  uint8_t* below = row3_set_alloc.get() + kPad;  // marks of the row below it
  // The first row has nothing above it, so these marks start clear; those below are cleared inside
  // the loop.
  std::memset(above - kPad, 0, marks_size);

  StageCandidates& c0 = *candidates_0_;
  RowMarks marks = {.above = above, .below = below};
  for (int j = 0; j < num_rows; ++j) {
    const int y0 = kCoarseStep * j;
    SumRow(map + ptrdiff_t{y0} * stride, 0, kCoarseStep, kSearchWidth0, confidence_map.get());
    int num_x = 0;
    for (int i = 0; i < kSearchWidth0; ++i) {
      if (confidence_map[i] <= stages_[0].threshold) s0_x_pos[num_x++] = kCoarseStep * i - 2;
    }
    KVO_CHECK(this->candidates_0_->TryIncreaseBuffer(num_x * 9));
    // After a swap this buffer still holds the marks the previous row read as its above, so it is
    // cleared before new ones are written.
    std::memset(marks.below - kPad, 0, marks_size);
    marks.last_above = marks.last_row = marks.last_below = -1;
    for (int h = 0; h < num_x; ++h) Refine(0, map, stride, s0_x_pos[h] + 2, y0, 2, &marks, &c0);
    // Rows are four apart and refinement reaches two up and down, so y0 + 2 of this row is y0 - 2
    // of the next. What was found below becomes what the next row need not test above.
    std::swap(marks.above, marks.below);
  }

  // The same on stage 1, in steps of one pixel around each stage-0 survivor, whose own tests come first.
  StageCandidates& c1 = *candidates_1_;
  Owned<int32_t[]> centre_sums;
  KVO_CHECK_ALLOC(centre_sums = new int32_t[std::max(c0.Count(), 1)]);
  // Stage 0 is finished and its list no longer changes, so the centres can be summed together in
  // groups of four. A sum past the threshold may be partial, which is enough for the comparison in
  // the loop.
  StageSums(
      1, c0.Count(), [&](int i) { return map + ptrdiff_t{c0.Y(i)} * stride + c0.X(i); }, centre_sums.get());
  std::memset(marks.above - kPad, 0, marks_size);
  std::memset(marks.below - kPad, 0, marks_size);
  int current_row = INT32_MIN;
  marks.last_above = marks.last_row = marks.last_below = -1;
  for (int i = 0; i < c0.Count(); ++i) {
    const int x = c0.X(i), y = c0.Y(i);
    if (y > current_row) {
      if (y == current_row + 2) {
        std::swap(marks.above, marks.below);
      } else {
        std::memset(marks.above - kPad, 0, marks_size);
      }
      std::memset(marks.below - kPad, 0, marks_size);
      current_row = y;
      marks.last_above = marks.last_row = marks.last_below = -1;
    }
    if (centre_sums[i] > stages_[1].threshold) continue;
    KVO_CHECK(this->candidates_1_->TryIncreaseBuffer(9));
    Refine(1, map, stride, x, y, 1, &marks, &c1);
  }
  // Stages 0 and 1 have been passed by everything in this list, so Finish goes on from stage 2.
  Finish(map, stride, c1, 2, faces);
  return kvo_success;
}

}  // namespace kvo
