/*
 * Joins, interleaves and slices lists of surface records, building a new list for each result.
 */
#include "gk4nn/core/surface.h"

#include <algorithm>

namespace gk {

Surfaces Surfaces::operator+(const Surfaces& other) const {
  Surfaces joined;
  joined.reserve(size() + other.size());
  joined.insert(joined.end(), begin(), end());
  joined.insert(joined.end(), other.begin(), other.end());
  return joined;
}

// The sum is complete before the assignment, so a list can be added to itself.
Surfaces& Surfaces::operator+=(const Surfaces& other) { return *this = *this + other; }

Surfaces Surfaces::Interleave(const Surfaces& other, int every) const {
  // Also keeps zero out of the modulo below.
  if (every < 1) return *this;
  Surfaces mixed;
  auto next = other.begin();
  for (size_t position = 1; position <= size(); ++position) {
    mixed.push_back((*this)[position - 1]);
    // With every = 2, a b c d and x y z give a b x c d y z.
    if (position % every == 0 && next != other.end()) mixed.push_back(*next++);
  }
  mixed.insert(mixed.end(), next, other.end());
  return mixed;
}

Surfaces Surfaces::Slice(int start, int end) const {
  const int count = static_cast<int>(size());
  end = std::clamp(end < 0 ? end + count : end, 0, count);
  // Clamped to end, so the range is never reversed: Slice(-2) of five records gives [3, 5).
  start = std::clamp(start < 0 ? start + count : start, 0, end);
  return Surfaces(begin() + start, begin() + end);
}

}  // namespace gk
