// The kernels of the landmark regressor. Every face slot is worked on by itself, so no result depends on the
// threads; the slots beyond the frame's faces are left alone.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "packages/face_detection/core_v2/fd/fd_data.h"
#include "packages/face_detection/core_v2/fld/face_slot.h"
#include "packages/face_detection/core_v2/fld/fld_data.h"
#include "packages/face_detection/core_v2/fld/program.h"
#include "platform/runtime/program.h"

namespace fld {
namespace {

using gkrt::Launch;
using gkrt::Memory;
using gkrt::Plane;
using gkrt::Sampler;
using Shape = std::array<float, kCoordinates>;

constexpr int kSearchInterval = 2;
constexpr int kCropRows = 32;  // a slot is cropped in bands of this many rows  // while faces are held, the
                               // cascades search every this many frames

template <class T>
T* Words(const Memory& memory, size_t count) {
  return memory.data && memory.size >= count * sizeof(T) ? reinterpret_cast<T*>(memory.data) : nullptr;
}

// The faces of the frame: as many records as the count says, the buffer holds and the slots allow.
int FaceCount(const Memory& count, const Memory& results = {}, int max_faces = kSlots) {
  const uint32_t* word = Words<uint32_t>(count, 1);
  if (!word) return 0;
  size_t n =
      std::min<size_t>({*word / sizeof(fd::MergedFace), size_t(kSlots), size_t(std::max(max_faces, 0))});
  if (results.data) n = std::min(n, results.size / sizeof(fd::MergedFace));
  return static_cast<int>(n);
}

// Rows of (x, y): slot s's 40 points start at row 40 s.
class PointRows {
 public:
  explicit PointRows(const Memory& memory) : memory_(memory) {}
  bool Holds(int slot) const {
    return memory_.data && memory_.pitch >= 8 && (slot + 1) * kPoints <= memory_.height &&
           size_t((slot + 1) * kPoints) * memory_.pitch <= memory_.size;
  }
  Shape Get(int slot) const {
    Shape shape{};
    if (!Holds(slot)) return shape;
    for (int i = 0; i < kPoints; ++i) std::memcpy(&shape[2 * i], Row(slot * kPoints + i), 2 * sizeof(float));
    return shape;
  }
  void Set(int slot, const Shape& shape) const {
    if (!Holds(slot)) return;
    for (int i = 0; i < kPoints; ++i) std::memcpy(Row(slot * kPoints + i), &shape[2 * i], 2 * sizeof(float));
  }

 private:
  uint8_t* Row(int row) const { return memory_.data + size_t(row) * memory_.pitch; }
  Memory memory_;
};

// The mean shape, or all zero when the surface is too small for it.
Shape MeanShape(const Memory& memory) {
  Shape mean{};
  const PointRows rows(memory);
  if (memory.data && memory.pitch >= 8 && memory.height >= kPoints) mean = rows.Get(0);
  return mean;
}

// Where each slot sits, in the scale and start buffers.
struct Places {
  float* scale;
  float* start;
  SlotPlace Get(int s) const {
    if (!scale || !start || scale[4 * s + 3] == 0) return {};
    return {.cx = start[4 * s],
            .cy = start[4 * s + 1],
            .size = scale[4 * s],
            .cosine = scale[4 * s + 1],
            .sine = scale[4 * s + 2]};
  }
  void Set(int s, const SlotPlace& p) const {
    if (!scale || !start) return;
    const bool valid = p.Valid();
    scale[4 * s] = p.size, scale[4 * s + 1] = p.cosine, scale[4 * s + 2] = p.sine, scale[4 * s + 3] = valid;
    start[4 * s] = p.cx, start[4 * s + 1] = p.cy, start[4 * s + 2] = start[4 * s + 3] = 0;
  }
};
Places PlacesOf(const Memory& scale, const Memory& start) {
  return {Words<float>(scale, 4 * kSlots), Words<float>(start, 4 * kSlots)};
}

Gray Luma(const Memory& frame) {
  const Plane<const uint8_t> luma(frame);
  return {.data = luma.Row(0), .width = luma.width(), .height = luma.height(), .stride = luma.stride()};
}

float ViewRoll(int view) {
  return view < 1 || view >= fd::kViews ? 0 : static_cast<float>(fd::kViewModels[view].rip);
}

// Slot s is worked on when the preprocessing found a place for it.
bool Active(const Memory& globalsum, int s) {
  const int32_t* words = Words<int32_t>(globalsum, kActiveWord + kSlots);
  return words && words[kActiveWord + s] == 1;
}

// "PreProcessing": every face starts from its shape of the last frame when it was held, else from the mean
// shape in its box, turned as its view is.
void PreProcessing(const Launch& /*launch*/, Memory previous, Memory results, Memory tracking,
                   Memory landmark, Memory mean_shape, Memory scale, Memory count, Memory start,
                   Memory frame_count, Memory /*first_feedback*/, Memory /*held*/, Memory second_feedback,
                   Memory /*confidence*/, Memory globalsum, int max_faces, int /*width*/, int /*height*/,
                   int /*max_faces_again*/, Memory exit_flags) {
  const fd::MergedFace* records = Words<fd::MergedFace>(results, 1);
  int32_t* shared = Words<int32_t>(globalsum, kActiveWord + kSlots);
  uint32_t* frames = Words<uint32_t>(frame_count, 1);
  if (frames) ++*frames;
  if (uint32_t* word = Words<uint32_t>(second_feedback, 1); word && frames) *word = *frames;
  if (!shared) return;
  const int n = records ? FaceCount(count, results, max_faces) : 0;
  shared[kFaceCountWord] = n;
  const Shape mean = MeanShape(mean_shape);
  const uint32_t* flags = Words<uint32_t>(exit_flags, fd::kSlotFlags);
  int32_t* tracked = Words<int32_t>(tracking, kSlots);
  const Places places = PlacesOf(scale, start);
  const PointRows before(previous), working(landmark);
  for (int s = 0; s < kSlots; ++s) {
    shared[kActiveWord + s] = 0;
    if (s >= n) continue;
    const fd::MergedFace& r = records[s];
    const int link = r.link;
    const bool held =
        link >= 1 && link <= kSlots && flags && fd::IsHeld(flags[link - 1]) && before.Holds(link - 1);
    SlotPlace place;
    Shape shape;
    if (held) {
      const Shape last = before.Get(link - 1);
      place = PlaceOfShape(last, mean);
      for (int i = 0; i < kPoints; ++i)
        place.ToSlot(last[2 * i], last[2 * i + 1], &shape[2 * i], &shape[2 * i + 1]);
    } else {
      place = PlaceOfBox(r.x0, r.y0, r.x1, r.y1, ViewRoll(r.view));
      for (int k = 0; k < kCoordinates; ++k) shape[k] = kSlotSize / 2.0f + kSlotFaceSize * mean[k];
    }
    if (tracked) tracked[s] = held;
    places.Set(s, place);
    if (!place.Valid() || !working.Holds(s)) continue;
    working.Set(s, shape);
    shared[kActiveWord + s] = 1;
  }
}

// "CropResizeImageWholeY8": each face's slot of the face image, upright.
void CropResize(const Launch& launch, Sampler /*sampler*/, Memory frame, Memory count, Memory image,
                Memory scale, Memory start, int /*zero*/, int /*width*/, int /*height*/) {
  const Plane<uint8_t> slots(image);
  const Places places = PlacesOf(scale, start);
  const int n = FaceCount(count);
  if (slots.width() < kSlots * kSlotSize || slots.height() < kSlotSize) return;
  constexpr int kBands = kSlotSize / kCropRows;
  launch.ForEach(n * kBands, 1e5, [&](int item) {
    const int s = item / kBands, first_row = item % kBands * kCropRows;
    const SlotPlace place = places.Get(s);
    if (place.Valid())
      CropSlot(Luma(frame), place, slots.Row(first_row) + s * kSlotSize, slots.stride(), first_row,
               kCropRows);
  });
}

// "ExtractFeature": the descriptors of a stage's points.
void ExtractFeature(const Launch& launch, Memory image, Memory features, Memory /*window*/, Memory landmark,
                    Memory globalsum, Memory count, int /*zero*/, int /*stage*/, Memory /*scoreboard*/) {
  const Plane<const uint8_t> slots(image);
  float* values = Words<float>(features, size_t{kSlots} * kFeatures);
  if (!values || slots.width() < kSlots * kSlotSize || slots.height() < kSlotSize) return;
  const PointRows points(landmark);
  const int n = FaceCount(count);
  std::array<Shape, kSlots> shapes;
  for (int s = 0; s < n; ++s) shapes[s] = points.Get(s);
  const auto active = [&](int s) { return Active(globalsum, s) && points.Holds(s); };
  launch.ForEach(n * kPoints, 2e4, [&](int item) {
    const int s = item / kPoints, i = item % kPoints;
    if (active(s)) {
      DescribePoint(slots.Row(0) + s * kSlotSize, slots.stride(), shapes[s][2 * i], shapes[s][2 * i + 1],
                    values + size_t(s) * kFeatures + i * kDescriptorSize);
    }
  });
  for (int s = 0; s < n; ++s) {
    if (active(s)) NormalizeFeatures(values + size_t(s) * kFeatures);
  }
}

// "GetLandmark": a stage's move of every point.
void GetLandmark(const Launch& launch, Memory features, Memory landmark, Memory regressor, Memory globalsum,
                 Memory count, int /*zero*/, int stage) {
  const float* values = Words<float>(features, size_t{kSlots} * kFeatures);
  constexpr size_t kMatrix = size_t{kRegressorRows} * kCoordinates;
  const float* matrices = Words<float>(regressor, (size_t(std::max(stage, 0)) + 1) * kMatrix);
  if (!values || !matrices || stage < 0) return;
  const PointRows points(landmark);
  launch.ForEach(FaceCount(count), 2e5, [&](int s) {
    if (!Active(globalsum, s) || !points.Holds(s)) return;
    Shape shape = points.Get(s);
    ApplyStage(matrices + stage * kMatrix, values + size_t(s) * kFeatures, shape);
    points.Set(s, shape);
  });
}

// "PostProcessing": the points back in the frame, for the back end and for the next frame, and each face's
// box as its points place it.
void PostProcessing(const Launch& /*launch*/, Memory mean_shape, Memory landmark, Memory previous,
                    Memory output, Memory /*tracking*/, Memory scale, Memory count, Memory start, Memory held,
                    Memory /*confidence*/, Memory /*confidence_again*/, std::array<uint8_t, 64> /*reserved*/,
                    Memory posted, Memory motion, int /*height*/, int /*width*/) {
  const Shape mean = MeanShape(mean_shape);
  const Places places = PlacesOf(scale, start);
  const PointRows working(landmark), before(previous), out(output);
  int32_t* boxes = Words<int32_t>(held, 4 * kSlots);
  const int n = FaceCount(count);
  float moved = 0;
  int measured = 0;
  for (int s = 0; s < kSlots; ++s) {
    if (boxes) std::fill_n(boxes + 4 * s, 4, 0);
    const SlotPlace place = places.Get(s);
    if (s >= n || !place.Valid() || !working.Holds(s)) continue;
    const Shape slot = working.Get(s);
    Shape frame;
    for (int i = 0; i < kPoints; ++i)
      place.ToFrame(slot[2 * i], slot[2 * i + 1], &frame[2 * i], &frame[2 * i + 1]);
    const Shape last = before.Get(s);
    for (int i = 0; i < kPoints; ++i)
      moved += std::hypot(frame[2 * i] - last[2 * i], frame[2 * i + 1] - last[2 * i + 1]);
    measured += kPoints;
    out.Set(s, frame);
    before.Set(s, frame);
    const SlotPlace box = PlaceOfShape(frame, mean);
    if (!boxes || !box.Valid()) continue;
    // Points that ran far off the frame give a box far off it, but one whose numbers stay small.
    const auto pixel = [](float v) { return static_cast<int32_t>(std::lround(std::clamp(v, -1e6f, 1e6f))); };
    const float half = box.size / 2;
    boxes[4 * s] = 1;
    boxes[4 * s + 1] = pixel(box.cx - half);
    boxes[4 * s + 2] = pixel(box.cy - half);
    boxes[4 * s + 3] = pixel(box.size);
  }
  if (uint8_t* byte = Words<uint8_t>(posted, 1)) *byte = static_cast<uint8_t>(n);
  if (float* value = Words<float>(motion, 1)) *value = measured ? moved / measured : 0;
}

// "Normalize": each face's patch, upright along its points.
void Normalize(const Launch& /*launch*/, Sampler /*sampler*/, Memory frame, Memory output,
               Memory coefficients, Memory patches, Memory count, int /*zero*/, int /*width*/,
               int /*height*/) {
  const float* anchors = Words<float>(coefficients, 2 * kAnchors);
  const Plane<uint8_t> out(patches);
  const PointRows points(output);
  if (!anchors || out.width() < kPatchSize || out.height() < kSlots * kPatchSize) return;
  const int n = FaceCount(count);
  for (int s = 0; s < n; ++s) {
    if (!points.Holds(s)) continue;
    std::array<uint8_t, kPatchSize * kPatchSize> patch;
    NormalizePatch(Luma(frame), points.Get(s), std::span<const float, 2 * kAnchors>(anchors, 2 * kAnchors),
                   patch.data());
    for (int y = 0; y < kPatchSize; ++y)
      std::copy_n(patch.data() + y * kPatchSize, kPatchSize, out.Row(s * kPatchSize + y));
  }
}

// "Mlbp": the pattern codes of the patches.
void Mlbp(const Launch& /*launch*/, Memory patches, Memory codes, Memory count, int /*zero*/) {
  const Plane<const uint8_t> in(patches);
  uint8_t* out = Words<uint8_t>(codes, size_t{kSlots} * kPatchSize * kPatchSize);
  if (!out || in.width() < kPatchSize || in.height() < kSlots * kPatchSize) return;
  for (int s = 0; s < FaceCount(count); ++s) {
    std::array<uint8_t, kPatchSize * kPatchSize> patch;
    for (int y = 0; y < kPatchSize; ++y)
      std::copy_n(in.Row(s * kPatchSize + y), kPatchSize, patch.data() + y * kPatchSize);
    PatchCodes(patch.data(), out + s * kPatchSize * kPatchSize);
  }
}

// "Getsum": the validator's verdict. A face whose patch passes, and which is not too small, is held for the
// next frame. A held face that fails is held once more on probation, and dropped from the records when it
// fails again; a new face that fails is reported but not held. While faces are held the cascades rest on some
// frames.
void Getsum(const Launch& /*launch*/, Memory codes, Memory xs, Memory ys, Memory costs, Memory confidence,
            Memory count, Memory /*output*/, Memory results, Memory held, int min_face, Memory frame_count,
            Memory first_feedback, Memory exit_flags, Memory /*count_again*/, Memory /*scoreboard*/,
            int max_faces, int /*zero*/) {
  const uint8_t* all_codes = Words<uint8_t>(codes, size_t{kSlots} * kPatchSize * kPatchSize);
  const int32_t* x = Words<int32_t>(xs, kValidatorFeatures);
  const int32_t* y = Words<int32_t>(ys, kValidatorFeatures);
  const uint8_t* table = Words<uint8_t>(costs, size_t{kValidatorFeatures} * kValidatorCodes);
  const int32_t* boxes = Words<int32_t>(held, 4 * kSlots);
  fd::MergedFace* records = Words<fd::MergedFace>(results, 1);
  uint32_t* flags = Words<uint32_t>(exit_flags, fd::kRestWord + 1);
  int32_t* scores = Words<int32_t>(confidence, kSlots);
  if (!flags) return;
  std::array<uint32_t, fd::kSlotFlags> before;
  std::copy_n(flags, fd::kSlotFlags, before.begin());
  const int n = records ? FaceCount(count, results, max_faces) : 0;
  int kept = 0;
  for (int s = 0; s < fd::kSlotFlags; ++s) {
    flags[s] = fd::kNotHeld;
    if (s >= n) continue;
    const bool placed = boxes && boxes[4 * s] == 1;
    const int32_t cost = all_codes && x && y && table
                             ? ValidatorCost(all_codes + s * kPatchSize * kPatchSize, x, y, table)
                             : INT32_MAX;
    if (scores) scores[s] = cost;
    const bool face = placed && cost <= kValidatorThreshold && boxes[4 * s + 3] >= min_face;
    fd::MergedFace& r = records[s];
    const uint32_t last = r.link >= 1 && r.link <= fd::kSlotFlags ? before[r.link - 1] : fd::kNotHeld;
    if (face) {
      const auto word = [](int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xffff)); };
      r.x0 = word(boxes[4 * s + 1]), r.y0 = word(boxes[4 * s + 2]);
      r.x1 = word(int64_t{boxes[4 * s + 1]} + boxes[4 * s + 3]);
      r.y1 = word(int64_t{boxes[4 * s + 2]} + boxes[4 * s + 3]);
      flags[s] = fd::kHeld;
    } else if (last == fd::kHeld && placed) {
      flags[s] = fd::kOnProbation;
    } else if (r.link != 0) {
      r.score = fd::kDroppedScore;  // it was held, and has left
    }
    kept += fd::IsHeld(flags[s]);
  }
  if (uint32_t* word = Words<uint32_t>(first_feedback, 1)) *word = static_cast<uint32_t>(kept);
  const uint32_t* frames = Words<uint32_t>(frame_count, 1);
  // The cascades rest on every other frame only while every face of the frame is held without doubt.
  const bool sure = kept > 0 && kept == n && std::count(flags, flags + fd::kSlotFlags, fd::kOnProbation) == 0;
  flags[fd::kRestWord] = sure && frames && *frames % kSearchInterval != 0;
}

}  // namespace

const gkrt::KernelTable& Program() {
  static const gkrt::KernelTable table{{
      gkrt::MakeKernel<CropResize>("CropResizeImageWholeY8"),
      gkrt::MakeKernel<ExtractFeature>("ExtractFeature"),
      gkrt::MakeKernel<GetLandmark>("GetLandmark"),
      gkrt::MakeKernel<Getsum>("Getsum"),
      gkrt::MakeKernel<Mlbp>("Mlbp"),
      gkrt::MakeKernel<Normalize>("Normalize"),
      gkrt::MakeKernel<PostProcessing>("PostProcessing"),
      gkrt::MakeKernel<PreProcessing>("PreProcessing"),
  }};
  return table;
}

}  // namespace fld
