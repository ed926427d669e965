// The kernels of the cascade detector: the pattern levels, the two cascade passes and the merge. Lists are
// filled in an order that depends only on the picture, never on the threads, and never past their buffers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "face_library/detection/face_candidates.h"
#include "face_library/detection/mlbp.h"
#include "packages/face_detection/core_v2/fd/fd_data.h"
#include "packages/face_detection/core_v2/fd/program.h"
#include "platform/runtime/program.h"

namespace fd {
namespace {

using gkrt::Launch;
using gkrt::Memory;
using gkrt::Plane;
using gkrt::Sampler;
using Views = std::array<Memory, kViews>;

constexpr int kStagesInScan = 2;  // "cascade" tests stages 0 and 1, "cascade1" the rest
constexpr int kPatternPad = kvo::kMlbpPad;
constexpr int kBandRows = 32;         // of a level, coded together
constexpr uint16_t kScoreFactor = 8;  // from the cascade's 0 to 1024 to the record's score
constexpr uint16_t kMaxMisses = 15;   // searches that a held face may go unseen
constexpr int32_t kMaxScore = 1100;

template <class T>
T* Words(const Memory& memory, size_t count) {
  return memory.data && memory.size >= count * sizeof(T) ? reinterpret_cast<T*>(memory.data) : nullptr;
}

bool Resting(const Memory& exit_flags) {
  const uint32_t* words = Words<uint32_t>(exit_flags, kRestWord + 1);
  return words && words[kRestWord] == 1;
}

void SetCounter(const Memory& counter, int32_t count, int32_t dropped) {
  if (int32_t* words = Words<int32_t>(counter, 2)) words[kCountWord] = count, words[kDroppedWord] = dropped;
}

// A view's cascade over one level: tables, feature offsets in the level image, stage bounds.
struct ViewCascade {
  const uint8_t* tables = nullptr;
  std::vector<int32_t> offsets;
  std::array<int32_t, kStages> first{}, size{}, threshold{};

  bool Ready() const { return tables != nullptr; }

  // Costs are never negative, so a sum past the threshold can stop early; every four features it looks.
  bool Passes(int stage, const uint8_t* window) const {
    const int end = first[stage] + size[stage];
    int32_t sum = 0;
    for (int f = first[stage]; f < end; f += 4) {
      const int stop = std::min(f + 4, end);
      for (int g = f; g < stop; ++g) sum += tables[g * 256 + window[offsets[g]]];
      if (sum > threshold[stage]) return false;
    }
    return true;
  }
  int32_t Sum(int stage, const uint8_t* window) const {
    int32_t sum = 0;
    for (int g = first[stage]; g < first[stage] + size[stage]; ++g)
      sum += tables[g * 256 + window[offsets[g]]];
    return sum;
  }
};

// The views' data as uploaded; a view whose buffers do not fit together stays unready.
std::array<ViewCascade, kViews> LoadViews(const Views& tables, const Views& coordinates, const Views& sizes,
                                          const Views& thresholds, int views, int stages, int pitch) {
  std::array<ViewCascade, kViews> out;
  if (stages != kStages) return out;
  for (int v = 0; v < std::min(views, kViews); ++v) {
    const size_t pairs = coordinates[v].size / 8;
    const uint32_t* xy = Words<uint32_t>(coordinates[v], 2 * pairs);
    const int32_t* count = Words<int32_t>(sizes[v], kStages);
    const int32_t* limit = Words<int32_t>(thresholds[v], kStages);
    if (!xy || !count || !limit) continue;
    ViewCascade& c = out[v];
    int32_t total = 0;
    for (int s = 0; s < kStages; ++s) {
      if (count[s] < 0) total = INT32_MAX / 2;
      c.first[s] = total, c.size[s] = count[s], c.threshold[s] = limit[s];
      total += std::max(count[s], 0);
    }
    if (size_t(total) > pairs || tables[v].size < size_t(total) * 256) continue;
    c.offsets.resize(total);
    for (int32_t f = 0; f < total; ++f) {
      c.offsets[f] = static_cast<int32_t>(std::min(xy[2 * f + 1], 31u) * pitch + std::min(xy[2 * f], 31u));
    }
    c.tables = tables[v].data;
  }
  return out;
}

// "downscale_LBP": the frame's luma sampled at the level's size (bilinear in 1/256 steps, pixel centres
// matched), then the pattern code of every pixel.
void DownscaleLbp(const Launch& launch, Memory exit_flags, Memory frame, Sampler sampler, Memory level_image,
                  int level_width, int level_height, int frame_width, int frame_height, Memory counter) {
  SetCounter(counter, 0, 0);
  if (Resting(exit_flags)) return;
  const Plane<const uint8_t> luma(frame);
  const Plane<uint8_t> level(level_image);
  const int width = std::min(level_width, level.width()), height = std::min(level_height, level.height());
  if (luma.empty() || width < 1 || height < 1) return;
  const float sx = static_cast<float>(std::min(frame_width, luma.width())) / level_width;
  const float sy = static_cast<float>(std::min(frame_height, luma.height())) / level_height;
  // Where each column and row reads: the first of its two source pixels and the second one's weight.
  const auto tap = [&](int i, float scale, int size, int& first, int& weight) {
    const float f = sampler.linear ? (i + 0.5f) * scale - 0.5f : std::floor((i + 0.5f) * scale);
    const int whole = static_cast<int>(std::floor(f));
    weight = sampler.linear ? static_cast<int>((f - whole) * 256 + 0.5f) : 0;
    first = std::clamp(whole, 0, size - 1);
    if (whole < 0) weight = 0;
  };
  gkrt::Scratch<int32_t> columns(2 * size_t(width));
  for (int x = 0; x < width; ++x) tap(x, sx, luma.width(), columns[2 * x], columns[2 * x + 1]);
  const int bands = (height + kBandRows - 1) / kBandRows;
  launch.ForEach(bands, 12.0 * width * kBandRows, [&](int band) {
    // The band's rows and two more either way, as the code needs.
    const int y0 = band * kBandRows, y1 = std::min(height, y0 + kBandRows);
    const int first = std::max(0, y0 - 2), last = std::min(height, y1 + 2);
    const int rows = last - first, stride = width + 2 * kPatternPad;
    gkrt::Scratch<uint8_t> gray(size_t(width) * rows), codes(size_t(stride) * (rows + 2 * kPatternPad));
    for (int y = first; y < last; ++y) {
      int top = 0, wy = 0;
      tap(y, sy, luma.height(), top, wy);
      const uint8_t* r0 = luma.Row(top);
      const uint8_t* r1 = luma.ClampedRow(top + 1);
      uint8_t* out = gray.data() + size_t(y - first) * width;
      const int last_column = luma.width() - 1;
      for (int x = 0; x < width; ++x) {
        const int c = columns[2 * x], wx = columns[2 * x + 1], d = std::min(c + 1, last_column);
        const int upper = r0[c] * (256 - wx) + r0[d] * wx, lower = r1[c] * (256 - wx) + r1[d] * wx;
        out[x] = static_cast<uint8_t>((upper * (256 - wy) + lower * wy + (1 << 15)) >> 16);
      }
    }
    uint8_t* const origin = codes.data() + size_t(kPatternPad) * stride + kPatternPad;
    kvo::GenerateMlbp(gray.data(), width, rows, width, origin, stride);
    for (int y = y0; y < y1; ++y) {
      const bool edge = y < 2 || y >= height - 2;  // rows the level's own code leaves 0
      uint8_t* out = level.Row(y);
      if (edge)
        std::fill_n(out, width, uint8_t{0});
      else
        std::memcpy(out, origin + size_t(y - first) * stride, width);
    }
  });
}

// "cascade": stages 0 and 1 on a grid twice as coarse as the step, and around each window that passes them
// the windows one step away. Each band of block rows fills its own share of the list; the shares are then
// closed up in band order.
void Cascade(const Launch& launch, Memory exit_flags, Memory level_image, Memory candidates, Memory counter,
             Views tables, Views coordinates, Views sizes, Views thresholds, int stages, int nx, int views,
             int blocks, int /*threads*/, int step, int level_width, int level_height) {
  SetCounter(counter, 0, 0);
  if (Resting(exit_flags)) return;
  const Plane<const uint8_t> level(level_image);
  const int width = std::min(level_width, level.width()), height = std::min(level_height, level.height());
  const int search_width = width - kWindow + 1, search_height = height - kWindow + 1;
  Candidate* const list = Words<Candidate>(candidates, 1);
  if (search_width < 1 || search_height < 1 || !list || nx < 1 || step < 1) return;
  const auto cascades =
      LoadViews(tables, coordinates, sizes, thresholds, views, stages, static_cast<int>(level.stride()));
  const int ny = std::max(1, blocks / nx), band_rows = 4 * step;
  const int bands = std::max(ny, (search_height + band_rows - 1) / band_rows);
  const size_t capacity = candidates.size / sizeof(Candidate), share = capacity / bands;
  gkrt::Scratch<int32_t> found(bands), lost(bands);
  launch.ForEach(bands, 30.0 * search_width * band_rows, [&](int band) {
    found[band] = lost[band] = 0;
    const int y0 = band * band_rows, y1 = std::min(search_height, y0 + band_rows);
    if (y0 >= y1) return;
    // One state per window of the band's rows and `step` rows either way: bit 0 tested at stage 0, bit 1
    // passed it, bit 2 tested at stage 1, bit 3 passed it, bit 4 listed.
    const int top = std::max(0, y0 - step), rows = std::min(search_height, y1 + step) - top;
    gkrt::Scratch<uint8_t> state(size_t(rows) * search_width);
    Candidate* const out = list + size_t(band) * share;
    for (int v = 0; v < std::min(views, kViews); ++v) {
      const ViewCascade& c = cascades[v];
      if (!c.Ready()) continue;
      std::memset(state.data(), 0, size_t(rows) * search_width);
      const auto window = [&](int x, int y) { return level.Row(y) + x; };
      const auto stage0 = [&](int x, int y) {
        uint8_t& s = state[size_t(y - top) * search_width + x];
        if (!(s & 1)) s |= 1 | (c.Passes(0, window(x, y)) ? 2 : 0);
        return (s & 2) != 0;
      };
      // A window of the coarse grid that passes both stages opens its neighbours one step away.
      const auto stages01 = [&](int x, int y) {
        uint8_t& s = state[size_t(y - top) * search_width + x];
        if (s & 4) return (s & 8) != 0;
        s |= 4;
        if (!stage0(x, y) || !c.Passes(1, window(x, y))) return false;
        s |= 8;
        return true;
      };
      const auto emit = [&](int x, int y) {
        uint8_t& s = state[size_t(y - top) * search_width + x];
        if (s & 16) return;
        s |= 16;
        if (size_t(found[band]) >= share) return void(++lost[band]);
        out[found[band]++] = {.x = static_cast<uint16_t>(x),
                              .y = static_cast<uint16_t>(y),
                              .view = static_cast<uint8_t>(v),
                              .passed = 0,
                              .score = 0};
      };
      for (int y = y0; y < y1; y += 2 * step) {
        for (int x = 0; x < search_width; x += 2 * step) {
          if (!stages01(x, y)) continue;
          for (int dy = -step; dy <= step; dy += step) {
            const int wy = y + dy;
            if (wy < y0 || wy >= y1) continue;
            for (int dx = -step; dx <= step; dx += step) {
              const int wx = x + dx;
              if (wx >= 0 && wx < search_width && stages01(wx, wy)) emit(wx, wy);
            }
          }
        }
      }
    }
  });
  int32_t count = 0, dropped = 0;
  for (int band = 0; band < bands; ++band) {
    std::memmove(list + count, list + size_t(band) * share, size_t(found[band]) * sizeof(Candidate));
    count += found[band], dropped += lost[band];
  }
  SetCounter(counter, count, dropped);
}

// "cascade1": the remaining stages on a level's candidates; the faces go to their view's list in the order
// of the candidates. The first level clears the lists of the frame.
void Cascade1(const Launch& launch, Memory exit_flags, Memory level_image, Memory candidates, Memory counter,
              Views tables, Views coordinates, Views sizes, Views thresholds, int stages, int q, int /*w*/,
              int /*w_again*/, Views face_lists, Views face_counters, int /*threads*/, int level_index) {
  if (level_index == 0) {
    for (const Memory& c : face_counters) SetCounter(c, 0, 0);
  }
  if (Resting(exit_flags)) return;
  const Plane<const uint8_t> level(level_image);
  const int32_t* words = Words<int32_t>(counter, 1);
  Candidate* const list = Words<Candidate>(candidates, 1);
  if (!words || !list || level.empty()) return;
  const int count = std::clamp<int64_t>(words[kCountWord], 0, candidates.size / sizeof(Candidate));
  const auto cascades =
      LoadViews(tables, coordinates, sizes, thresholds, kViews, stages, static_cast<int>(level.stride()));
  const int search_width = level.width() - kWindow + 1, search_height = level.height() - kWindow + 1;
  launch.ParallelFor(count, 400, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      Candidate& c = list[i];
      c.passed = 0;
      if (c.view >= kViews || !cascades[c.view].Ready() || c.x >= search_width || c.y >= search_height)
        continue;
      const ViewCascade& cascade = cascades[c.view];
      const uint8_t* window = level.Row(c.y) + c.x;
      int stage = kStagesInScan;
      while (stage < kStages - 1 && cascade.Passes(stage, window)) ++stage;
      if (stage < kStages - 1) continue;
      const int32_t sum = cascade.Sum(kStages - 1, window), limit = cascade.threshold[kStages - 1];
      if (sum > limit) continue;
      c.passed = 1;
      c.score = static_cast<uint16_t>(limit > 0 ? std::min<int64_t>(int64_t{sum} * 1024 / limit, 0xffff) : 0);
    }
  });
  for (int i = 0; i < count; ++i) {
    const Candidate& c = list[i];
    if (!c.passed || c.view >= kViews) continue;
    int32_t* counts = Words<int32_t>(face_counters[c.view], 2);
    FoundWindow* faces = Words<FoundWindow>(face_lists[c.view], 1);
    if (!counts || !faces) continue;
    const int32_t n = std::max(counts[kCountWord], 0);
    if (size_t(n) >= face_lists[c.view].size / sizeof(FoundWindow)) {
      ++counts[kDroppedWord];
      continue;
    }
    faces[n] = {.x = c.x, .y = c.y, .score = c.score, .scale_q15 = q, .level = level_index};
    counts[kCountWord] = n + 1;
  }
}

// Intersects in more than half of the smaller of the two.
bool Overlaps(const MergedFace& a, const MergedFace& b) {
  const int w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0), h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  if (w <= 0 || h <= 0) return false;
  const int64_t area_a = int64_t{a.x1 - a.x0} * (a.y1 - a.y0), area_b = int64_t{b.x1 - b.x0} * (b.y1 - b.y0);
  return 2 * int64_t{w} * h > std::min(area_a, area_b);
}

uint16_t Clamp16(int value) { return static_cast<uint16_t>(std::clamp(value, 0, 0xffff)); }

// The windows of every view grouped into faces, as the face library groups them.
std::vector<MergedFace> Detections(const Views& face_lists, const Views& face_counters,
                                   const Views& group_counts, const Views& groups, int views, int max_faces) {
  kvo::ViewCandidates all;
  for (int v = 0; v < std::min(views, kViews); ++v) {
    const int32_t* counts = Words<int32_t>(face_counters[v], 1);
    const FoundWindow* faces = Words<FoundWindow>(face_lists[v], 1);
    if (!counts || !faces) continue;
    const int n = std::clamp<int64_t>(counts[kCountWord], 0, face_lists[v].size / sizeof(FoundWindow));
    kvo::Candidates& list = all[kvo::ViewIndex(kViewModels[v].rop, kViewModels[v].rip)];
    std::vector<kvo::CascadeClassifier::Window> windows;
    for (int i = 0; i < n;) {
      windows.clear();
      int j = i;
      for (; j < n && faces[j].level == faces[i].level; ++j)
        windows.push_back({faces[j].x, faces[j].y, faces[j].score});
      kvo::AddCandidates(windows, faces[i].scale_q15 / 32768.0f, kViewModels[v].rop, kViewModels[v].rip,
                         &list);
      i = j;
    }
    // The view's groups, for the debug dumps.
    if (int32_t* group_count = Words<int32_t>(group_counts[v], 1))
      *group_count = static_cast<int32_t>(list.size());
    if (int32_t* group = Words<int32_t>(groups[v], 1)) {
      const size_t room = groups[v].size / (6 * sizeof(int32_t));
      for (size_t g = 0; g < std::min(room, list.size()); ++g) {
        const kvo::FaceCandidate& c = list[g];
        std::copy_n(
            std::array<int32_t, 6>{c.rect.left, c.rect.top, c.rect.right, c.rect.bottom, c.count, c.score}
                .data(),
            6, group + 6 * g);
      }
    }
  }
  std::vector<kvo::DetectedFace> found;
  kvo::MergeCandidates(&all, max_faces, &found);
  std::vector<MergedFace> out;
  for (const kvo::DetectedFace& face : found) {
    // The windows' mean angles: a face that the upright and a tilted cascade both found is upright.
    const int view = face.rop_angle <= -45   ? 3
                     : face.rop_angle >= 45  ? 4
                     : face.rip_angle <= -15 ? 1
                     : face.rip_angle >= 15  ? 2
                                             : 0;
    out.push_back({.score = static_cast<uint16_t>(std::clamp(face.score, 0, kMaxScore) * kScoreFactor),
                   .x0 = Clamp16(face.rect.left),
                   .y0 = Clamp16(face.rect.top),
                   .x1 = Clamp16(face.rect.right),
                   .y1 = Clamp16(face.rect.bottom),
                   .view = static_cast<uint16_t>(view)});
  }
  return out;
}

// "merge1": the faces that the landmark stage still holds keep their places, in their order; a search finds
// the new ones, and tells which of the held ones it saw again.
void Merge(const Launch& /*launch*/, Memory exit_flags, Views group_counts, Views groups, Memory results,
           Memory result_count, Memory state, Memory /*none*/, Memory /*landmarks*/,
           Memory /*second_feedback*/, Memory /*first_feedback*/, int max_faces, int /*one*/,
           float /*min_face*/, std::array<uint32_t, 2> /*frame_size*/, int views, int /*one_again*/,
           Views face_lists, Views face_counters) {
  MergedFace* const records = Words<MergedFace>(results, 1);
  uint32_t* const count_word = Words<uint32_t>(result_count, 1);
  if (!records || !count_word) return;
  const int room = static_cast<int>(std::min<size_t>(
      {results.size / sizeof(MergedFace), size_t(kSlotFlags), size_t(std::max(max_faces, 0))}));
  const uint32_t* flags = Words<uint32_t>(exit_flags, kRestWord + 1);
  const bool searched = !Resting(exit_flags);
  const int previous = static_cast<int>(
      std::min<uint32_t>(*count_word / sizeof(MergedFace), results.size / sizeof(MergedFace)));

  std::vector<MergedFace> out;
  for (int i = 0; i < std::min(previous, kSlotFlags) && flags; ++i) {
    if (!IsHeld(flags[i])) continue;
    MergedFace held = records[i];
    held.link = static_cast<uint16_t>(i + 1);
    if (searched) ++held.misses;
    const bool duplicate =
        std::any_of(out.begin(), out.end(), [&](const MergedFace& f) { return Overlaps(f, held); });
    if (!duplicate && held.misses <= kMaxMisses && int(out.size()) < room) out.push_back(held);
  }
  const size_t held = out.size();
  int fresh = 0;
  for (const MergedFace& face :
       Detections(face_lists, face_counters, group_counts, groups, views, kMaxResults)) {
    bool seen = false;
    for (size_t i = 0; i < held; ++i) {
      if (!Overlaps(out[i], face)) continue;
      seen = true;
      out[i].misses = 0;
      out[i].score = face.score;
      out[i].view = face.view;
    }
    if (!seen && int(out.size()) < room) out.push_back(face), ++fresh;
  }
  std::copy(out.begin(), out.end(), records);
  *count_word = static_cast<uint32_t>(out.size() * sizeof(MergedFace));
  if (uint32_t* words = Words<uint32_t>(state, 4)) {
    words[0] += 1;
    words[1] = searched;
    words[2] = static_cast<uint32_t>(held);
    words[3] = static_cast<uint32_t>(fresh);
  }
}

}  // namespace

const gkrt::KernelTable& Program() {
  static const gkrt::KernelTable table{{
      gkrt::MakeKernel<DownscaleLbp>("downscale_LBP"),
      gkrt::MakeKernel<Cascade>("cascade"),
      gkrt::MakeKernel<Cascade1>("cascade1"),
      gkrt::MakeKernel<Merge>("merge1"),
  }};
  return table;
}

}  // namespace fd
