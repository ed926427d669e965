// What the cascade detector's kernels and its host code agree on: the views, the model data, the pyramid and
// the records that pass between the kernels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace fd {

inline constexpr int kViews = 5;
inline constexpr int kStages = 5;
inline constexpr int kWindow = 32;
inline constexpr int kMaxResults = 64;   // records in the result buffer
inline constexpr int kMinFaceSize = 16;  // smaller minimum faces are raised to this

// The face library's cascade of a view: its out-of-plane angle and its in-plane tilt (degrees, clockwise).
struct ViewModel {
  int rop;
  int rip;
};
inline constexpr std::array<ViewModel, kViews> kViewModels = {{{0, 0}, {0, -30}, {0, 30}, {-90, 0}, {90, 0}}};

// One level of the pyramid.
struct LevelSize {
  uint32_t height;
  uint32_t width;
};

// The levels for a frame and a minimum face in pixels, largest first.
std::vector<LevelSize> PyramidLevels(int width, int height, int min_face);

// The merge's record of a face: eight u16 words.
struct MergedFace {
  uint16_t score;  // confidence x 100; lower is more certain
  uint16_t x0, y0, x1, y1;
  uint16_t link;    // 1 + the record of the previous frame that it continues, or 0 for a new face
  uint16_t misses;  // searches since a cascade last found it
  uint16_t view;
};
static_assert(sizeof(MergedFace) == 16);

// A score of this or more drops the face (confidence 99).
inline constexpr uint16_t kDroppedScore = 9900;

// A window that passed the first two stages, in a level's candidate list.
struct Candidate {
  uint16_t x, y;
  uint8_t view;
  uint8_t passed;  // set by "cascade1"
  uint16_t score;  // 0 to 1024 and more, lower is better
};
static_assert(sizeof(Candidate) == 8);

// A window that passed every stage, in a view's face list.
struct FoundWindow {
  uint16_t x, y;  // in level pixels
  int32_t score;
  int32_t scale_q15;  // frame width over level width, times 32768
  int32_t level;
};
static_assert(sizeof(FoundWindow) == 16);

// The words of a counter buffer (eight i32).
inline constexpr int kCountWord = 0;
inline constexpr int kDroppedWord = 1;  // what did not fit

// Words of the exit-flag buffer: one per face slot, whether the landmark stage holds the face, then the
// search switch (1: the cascades rest this frame).
inline constexpr int kSlotFlags = 16;
inline constexpr int kRestWord = 16;
inline constexpr uint32_t kNotHeld = 0;
inline constexpr uint32_t kHeld = 1;
inline constexpr uint32_t kOnProbation = 2;  // held, though its last check failed
constexpr bool IsHeld(uint32_t flag) { return flag == kHeld || flag == kOnProbation; }

// Uploaded model data of a view: the cost tables, the coordinates, the stage sizes and the thresholds.
struct ViewData {
  std::vector<uint8_t> tables;
  std::vector<uint32_t> coordinates;
  std::array<int32_t, kStages> stage_sizes;
  std::array<int32_t, kStages> thresholds;
};
// Empty tables when the built-in model is missing.
ViewData BuiltInView(int view);

}  // namespace fd
