// The kernel program of eye contact correction: the motion fields' limits and margins, the weights of the
// sharpening, and the debugging circles.
#pragma once

namespace gkrt {
class KernelTable;
}

namespace ecc {

const gkrt::KernelTable& Program();

// Where the seven-value lists of the motion limits lie in their buffer, in floats.
inline constexpr int kLimitsX = 0, kLimitsY = 7, kGlassesLimitsX = 14, kGlassesLimitsY = 21;

}  // namespace ecc
