// Integer trigonometry on whole degrees, and the integer square root.
#pragma once

namespace kvo {

// 65536 is 1.
int cos_q16(int degrees);
int sin_q16(int degrees);

// 1024 is 1; the angle is cut down to a multiple of 5 degrees.
int cos_q10(int degrees);
int sin_q10(int degrees);

// -180 to 180.
int atan2_degree(int y, int x);

int isqrt(int n);

}  // namespace kvo
