// Moves the followed face rectangle towards each detection, at a speed set by how far the detection lies
// within the room of the crop window, and holds it still once it has settled.
#pragma once

#include <array>
#include <cstdint>

#include "packages/face_detection/record/geometry.h"

namespace framing {

// a / b, with a b of magnitude at most the float epsilon replaced by that epsilon of b's sign.
float SafeDivide(float a, float b);

class RectFilter {
 public:
  RectFilter(int width, int height);

  // The smoothed rectangle for a detection; reset (or an empty state) jumps to the detection.
  face::BoundingBox filter(const face::BoundingBox& detected, int threshold, bool reset,
                           const face::BoundingBox& crop);
  bool converged() const { return converged_ != 0; }

  // The velocity for a normalised distance: 0 inside the gate, then logarithmic, then one or two speeds.
  float VelocityStep(float delta, float threshold, float speed) const;

 private:
  std::array<float, 4> velocity_{};
  std::array<int32_t, 4> state_int_{};  // centre x, centre y, width, height
  std::array<float, 4> state_{};
  uint8_t converged_ = 0;
  float dead_zone_ = 0;
  int32_t threshold_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t off_centre_ = 0;
  int32_t delay_to_centre_ = 0;
};

}  // namespace framing
