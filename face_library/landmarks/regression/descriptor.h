// The gradient descriptor that the regressors see around each landmark.
#pragma once

#include <array>
#include <span>

#include "face_library/image/pixel_format.h"
#include "face_library/landmarks/regression/shape.h"

namespace kvo {

inline constexpr int kPatchSize = 32;
inline constexpr int kDescriptorSize = 64;

// exp(-r^2 / 256) around the patch's centre, row by row.
const std::array<float, kPatchSize * kPatchSize>& DescriptorWeights();

// The weighted sums of dx, |dx|, dy and |dy| in each 8 x 8 cell of the patch around (x, y), at unit length.
// Halves of the patch that cross the image's left or right edge are left out, and the rest moves up.
int Surf64(const Plane& image, int x, int y, float* des);

// The descriptors of all the points, together at unit length. Fails where the image is flat.
int ExtractFeature(const Plane& image, std::span<const ShapePoint> points, float* features);

}  // namespace kvo
