// Half-precision values. They are only stored: arithmetic is done in single precision.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gk {

struct Half {
  uint16_t bits;
};

void Convert(const Half* from, size_t count, float* to);
// Rounds to nearest even.
void Convert(const float* from, size_t count, Half* to);
void Convert(const float* from, size_t count, float* to);

}  // namespace gk
