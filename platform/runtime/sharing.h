// Among how many threads a kernel's launches are shared, from the kernel's own launches measured on each.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace gkrt {

// A launch is shared while that makes it at least kGain times as fast as it is on its caller alone: every
// worker that a launch wakes costs CPU time for as long as the launch takes, and for a while after it. Small
// launches, and those whose threads would write the same cache lines, do not gain that much. Nor is more
// asked: the workers sleep while a launch runs on its caller alone, and the next shared launch waits for them
// to wake. Of the thread counts, a launch takes the one that ran it fastest, the fewest of those as fast:
// past a point more threads mostly wait for memory, and each costs CPU time. The counts tried are all the
// threads, then half as many again and again down to two; each is measured kProbes times, the most threads
// first and the caller alone last, and all again every kRemeasureEvery launches, as the frames and the
// machine's load change. Results do not depend on it.
class Sharing {
 public:
  static constexpr double kGain = 1.2;
  static constexpr int kProbes = 3;
  static constexpr int kRemeasureEvery = 500;

  // The threads that the next launch may share its work among, of `most`; 1 for its caller alone.
  int Threads(int most) {
    if (decided_ == kRemeasureEvery || most != most_) {
      *this = {};
      most_ = most;
    }
    int width = most;
    for (Best& best : widths_) {
      if (width < 2) break;
      if (best.count < kProbes) return width;
      width = (width + 1) / 2;
    }
    if (alone_.count < kProbes) return 1;
    if (decided_++ == 0) chosen_ = Choose();
    return chosen_;
  }

  // What the launch took, and the threads that it was given, or 1 if its kernel found its work too small to
  // share: then it counts as one on its caller.
  void Record(int threads, int64_t nanoseconds) {
    if (threads < 2) return alone_.Add(nanoseconds);
    widths_[static_cast<size_t>(Rank(threads))].Add(nanoseconds);
  }

 private:
  struct Best {
    int count = 0;
    int64_t best = std::numeric_limits<int64_t>::max();
    void Add(int64_t ns) { ++count, best = std::min(best, ns); }
  };

  // Enough for every count of threads that a process may have.
  static constexpr int kWidths = 20;

  // The place of a count of threads among the widths: 0 for the most, 1 for half as many, ...
  int Rank(int threads) const {
    int rank = 0;
    for (int width = most_; width > threads && rank + 1 < kWidths; width = (width + 1) / 2) ++rank;
    return rank;
  }

  int Choose() const {
    double fastest = static_cast<double>(alone_.best);
    for (const Best& best : widths_) fastest = std::min(fastest, static_cast<double>(best.best));
    if (fastest * kGain > static_cast<double>(alone_.best)) return 1;
    int chosen = most_;
    int width = most_;
    for (const Best& best : widths_) {
      if (width < 2) break;
      if (static_cast<double>(best.best) <= fastest) chosen = width;
      width = (width + 1) / 2;
    }
    return chosen;
  }

  std::array<Best, kWidths> widths_;
  Best alone_;
  int most_ = 0;
  int chosen_ = 1;
  int decided_ = 0;
};

}  // namespace gkrt
