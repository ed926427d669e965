// Integer trigonometry from tables.
#include "face_library/common/fixed_point.h"

#include <cstdint>
#include <cstdlib>

#include "face_library/common/angles.h"

namespace kvo {
namespace {

// 65536 cos(a), truncated, for 0 to 90 degrees.
constexpr int kCosineQ16[91] = {
    65536, 65526, 65496, 65446, 65376, 65286, 65176, 65047, 64898, 64729, 64540, 64331, 64103,
    63856, 63589, 63302, 62997, 62672, 62328, 61965, 61583, 61183, 60763, 60326, 59870, 59395,
    58903, 58393, 57864, 57319, 56755, 56175, 55577, 54963, 54331, 53683, 53019, 52339, 51643,
    50931, 50203, 49460, 48702, 47929, 47142, 46340, 45525, 44695, 43852, 42995, 42125, 41243,
    40347, 39440, 38521, 37589, 36647, 35693, 34728, 33753, 32767, 31772, 30767, 29752, 28729,
    27696, 26655, 25606, 24550, 23486, 22414, 21336, 20251, 19160, 18064, 16961, 15854, 14742,
    13625, 12504, 11380, 10252, 9120,  7986,  6850,  5711,  4571,  3429,  2287,  1143,  0};

// 1024 tan(a), rounded, for 0 to 90 degrees.
constexpr int kTangentQ10[91] = {
    0,    18,   36,   54,   72,   90,    108,   126,   144,   162,   181,      199,  218,  236,  255,  274,
    294,  313,  333,  353,  373,  393,   414,   435,   456,   477,   499,      522,  544,  568,  591,  615,
    640,  665,  691,  717,  744,  772,   800,   829,   859,   890,   922,      955,  989,  1024, 1060, 1098,
    1137, 1178, 1220, 1265, 1311, 1359,  1409,  1462,  1518,  1577,  1639,     1704, 1774, 1847, 1926, 2010,
    2100, 2196, 2300, 2412, 2534, 2668,  2813,  2974,  3152,  3349,  3571,     3822, 4107, 4435, 4818, 5268,
    5807, 6465, 7286, 8340, 9743, 11704, 14644, 19539, 29324, 58665, INT32_MAX};

// 1024 cos(a), rounded, for -180 to 180 degrees in steps of 5.
constexpr int kCosineQ10[73] = {
    -1024, -1020, -1008, -989, -962, -928, -887, -839, -784, -724, -658,  -587,  -512, -433, -350,
    -265,  -178,  -89,   0,    89,   178,  265,  350,  433,  512,  587,   658,   724,  784,  839,
    887,   928,   962,   989,  1008, 1020, 1024, 1020, 1008, 989,  962,   928,   887,  839,  784,
    724,   658,   587,   512,  433,  350,  265,  178,  89,   0,    -89,   -178,  -265, -350, -433,
    -512,  -587,  -658,  -724, -784, -839, -887, -928, -962, -989, -1008, -1020, -1024};

// The last probe of a binary search for the tangent.
int ArcTangent(int64_t tangent) {
  int probe = 0;
  for (int low = 0, high = 90; low <= high;) {
    probe = (low + high) / 2;
    if (kTangentQ10[probe] == tangent) break;
    if (kTangentQ10[probe] > tangent) {
      high = probe - 1;
    } else {
      low = probe + 1;
    }
  }
  // Without an exact match this is one of the two neighbours, below or above: 1000 ends on 44
  // (989), although 45 (1024) is the next entry. The result is therefore within a degree.
  return probe;
}

}  // namespace

int cos_q16(int degrees) {
  // Cosine is even, so the sign can go; angles past 90 mirror into the table with a minus, as 120
  // gives -kCosineQ16[60], or -32767.
  const int angle = std::abs(NormalizeAngle180(degrees));
  return angle <= 90 ? kCosineQ16[angle] : -kCosineQ16[180 - angle];
}

// Reducing first keeps the subtraction from overflowing for angles near the lowest int.
int sin_q16(int degrees) { return cos_q16(degrees % 360 - 90); }

// The sum runs from 1 to 360, so the index stays within 0 to 72. The cut goes towards -180, not
// towards zero: 47 uses the entry for 45 (724), but -47 the one for -50 (658).
int cos_q10(int degrees) { return kCosineQ10[(NormalizeAngle180(degrees) + 180) / 5]; }

int sin_q10(int degrees) { return cos_q10(degrees % 360 - 90); }

int atan2_degree(int y, int x) {
  const int64_t rise = std::llabs(y), run = std::llabs(x);
  const int sign = y < 0 ? -1 : 1;
  // This also catches a zero run before the division below; (0, 0) gives 90.
  if (run == 0 || 58 * run < rise) return sign * 90;  // steeper than tan(89)
  const int angle = ArcTangent((rise << 10) / run);
  // The search covers the first quadrant only. A negative x mirrors the angle about 90 and the
  // sign of y is applied last, so (1, -1) gives 135 and (-1, -1) gives -135.
  return sign * (x < 0 ? 180 - angle : angle);
}

int isqrt(int n) {
  // For 1 the starting guess n / 2 would be 0 and the division below would fail.
  if (n <= 2) return 1;
  for (int64_t x = n / 2;;) {
    // Newton's step, rounded up on halves. From 100 the guesses run 50, 26, 15, 11, 10, and the
    // loop stops once a step moves by at most 1. The result is not always the floor: 10 gives 4.
    const int64_t next = (x + n / x + 1) / 2;
    if (std::abs(next - x) <= 1) return static_cast<int>(next);
    x = next;
  }
}

}  // namespace kvo
