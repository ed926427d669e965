// Finds the 32 x 32 windows of a mean-binary-pattern map that show a face of one view.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "face_library/common/memory.h"
#include "face_library/detection/cascade_model.h"

namespace kvo {

class CascadeClassifier {
 public:
  // Top-left corner in the map, and 0 to 1024, lower being better.
  struct Window {
    int32_t x = 0;
    int32_t y = 0;
    int32_t score = 0;
  };

  // Window origins that passed a stage; the buffers only grow.
  class StageCandidates {
   public:
    static Owned<StageCandidates> Create(int32_t buffer_size);
    int Construct(int32_t buffer_size);
    // Makes room for `increment` more.
    int TryIncreaseBuffer(int32_t increment);
    void Clear() { count_ = 0; }
    void Append(int32_t x, int32_t y) {
      x_[count_] = x;
      y_[count_++] = y;
    }
    int32_t Count() const { return count_; }
    int32_t X(int i) const { return x_[i]; }
    int32_t Y(int i) const { return y_[i]; }

   private:
    Owned<int32_t[]> x_;
    Owned<int32_t[]> y_;
    int32_t count_ = 0;
    int32_t buffer_size_ = 0;
  };

  // The built-in model of the view: rop -90, 0 or 90, rip 0 to 330 in steps of 30.
  static Owned<CascadeClassifier> Create(int rop_angle, int rip_angle);
  // A model given by the caller, which must outlive the classifier; stages without features always pass.
  static Owned<CascadeClassifier> Create(const CascadeModel& model, int rop_angle, int rip_angle);

  int Construct(int rop_angle, int rip_angle);
  int Construct(const CascadeModel& model, int rop_angle, int rip_angle);

  // Scans `width` x `height` codes, `stride` bytes a row; the map must have a border of 3 zero codes.
  int Run(const uint8_t* feature_map, int width, int height, int stride, std::vector<Window>* faces);

  int rop_angle() const { return rop_angle_; }
  int rip_angle() const { return rip_angle_; }

 private:
  struct Stage {
    int32_t count = 0;
    int32_t threshold = 0;
    const uint8_t* costs = nullptr;  // count tables of 256
    const int32_t* positions = nullptr;
  };

  int InitModel(const CascadeModel& model, int rotation);
  int InitFeaturePositionBuffer();
  void UpdateFeaturePositions(int stride);

  // Sums of `stage` for `count` windows, the i-th at window(i), four at a time: the four share each feature's
  // position and table. Costs are never negative, so a group stops once all four are past the threshold: a
  // sum over the threshold may then be short of its full value.
  template <typename WindowAt>
  void StageSums(int stage, int count, WindowAt window, int32_t* sums) const;
  bool Passes(int stage, const uint8_t* map, int stride, int x, int y) const;
  // The marks and last hits of the rows above, at and below the current one, as the scans keep them.
  struct RowMarks {
    uint8_t* above;
    uint8_t* below;
    int last_above, last_row, last_below;
  };
  // Visits the 3 x 3 neighbours at distance `d` of the hit (x, y) in `stage`: the hit is appended untested,
  // the others unless the marks or the last hits show them already found.
  void Refine(int stage, const uint8_t* map, int stride, int x, int y, int d, RowMarks* marks,
              StageCandidates* candidates) const;
  // Stage 0 at origins x0, x0 + step, ... of one row.
  void SumRow(const uint8_t* row, int x0, int step, int count, int32_t* sums) const;
  // The same at origins row, row + kStep, ...: eight at a time from one pointer, the rest as StageSums does.
  template <int kStep>
  void RowSums(const uint8_t* row, int count, int32_t* sums) const;
  // Full sums of `stage` at the eight windows kD away from `centre` in rows and columns, in reading order
  // around it (sums[4], the centre's place, is 0).
  template <int kD>
  void NeighbourSums(int stage, const uint8_t* centre, int stride, int32_t* sums) const;
  // Stages 2 to 4 of the stage-1 survivors, or 1 to 4 of the stage-0 ones.
  void Finish(const uint8_t* map, int stride, const StageCandidates& candidates, int first_stage,
              std::vector<Window>* faces) const;

  int ScanFull(const uint8_t* map, int stride, int search_width, int search_height,
               std::vector<Window>* faces);
  int ScanHorizontallyOptimized(const uint8_t* map, int stride, int search_width, int search_height,
                                std::vector<Window>* faces);
  int ScanOptimized(const uint8_t* map, int stride, int search_width, int search_height,
                    std::vector<Window>* faces);

  CascadeModel source_;
  Owned<uint8_t[]> model_;
  std::array<Stage, kNumStages> stages_{};
  Owned<int32_t[]> feature_pos_;
  int32_t rip_angle_ = 0;
  int32_t rop_angle_ = 0;
  int32_t cached_stride_ = -1;
  int32_t cached_rotation_ = -1;
  Owned<StageCandidates> candidates_0_;
  Owned<StageCandidates> candidates_1_;
};

}  // namespace kvo
