// What the eyes of a frame allow the correction, each from 0 (leave them alone) to 1.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ecc {

// Per eye (0 left, 1 right) in the frame's orientation: horizontal motion (the left eye's in its mirrored
// tile's sign), vertical motion and mask, 64 x 32 each, in tile pixels.
struct MotionPlanes {
  MotionPlanes();
  std::array<std::vector<float>, 2> u, v, mask;
};

struct EyeSafety {
  float open = 1;  // both lids open: a blink or a near-closed eye gives 0
  float lens = 1;  // the eyes show the texture of eyes, not of dark lenses

  // Measured on both eyes at the networks' size (64 x 32 B8G8R8A8 bytes, the left one mirrored) and on each
  // eye's lid opening as the network measured it on this frame: its share of the tile.
  static EyeSafety Of(const std::array<std::vector<uint8_t>, 2>& eyes, const std::array<float, 2>& opening);
};

}  // namespace ecc
