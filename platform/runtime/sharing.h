// Whether sharing a kernel's launches among the threads pays, from the kernel's own launches measured both
// ways.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace gkrt {

// A launch is shared while that makes it at least kGain times as fast as it is on its caller alone: every
// worker that a launch wakes costs CPU time for as long as the launch takes, and for a while after it. Small
// launches, and those whose threads would write the same cache lines, do not gain that much. The launches are
// measured kProbes times each way, shared first, and again every kRemeasureEvery launches, as the frames and
// the machine's load change. Results do not depend on it.
class Sharing {
 public:
  static constexpr double kGain = 1.5;
  static constexpr int kProbes = 3;
  static constexpr int kRemeasureEvery = 500;

  // Whether the next launch may share its work.
  bool Allowed() {
    if (decided_ == kRemeasureEvery) *this = {};
    if (shared_.count < kProbes) return true;
    if (alone_.count < kProbes) return false;
    ++decided_;
    return static_cast<double>(shared_.best) * kGain <= static_cast<double>(alone_.best);
  }

  // What the launch took, and whether it was shared. One that might have been and was not, because its kernel
  // found its work too small, counts as one on its caller.
  void Record(bool shared, int64_t nanoseconds) { (shared ? shared_ : alone_).Add(nanoseconds); }

 private:
  struct Best {
    int count = 0;
    int64_t best = std::numeric_limits<int64_t>::max();
    void Add(int64_t ns) { ++count, best = std::min(best, ns); }
  };

  Best shared_, alone_;
  int decided_ = 0;
};

}  // namespace gkrt
