// Face beautification as the plugin drives it. The effect implements this interface.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gk4nn/core/surface.h"

namespace fb {

// The beautifier to make; the values 0 and 2 name the one of the video processor, any other none.
enum class impl : uint32_t { kVideoProcessor = 0, kVideoProcessorDefault = 2 };

struct FaceBeautifierParams {
  impl implementation = impl::kVideoProcessorDefault;
  uint32_t width = 0;
  uint32_t height = 0;
  GkDevice* device = nullptr;
  uint32_t maxFaces = 2;  // the most faces that are beautified
};

// Strengths; at least 1 enables a feature. Positions 9 to 12: skin smoothing, dark circles, eye bags and eye
// wrinkles removal.
struct FaceBeautifierParam {
  std::array<int32_t, 14> strengths{};
};

class Beautifier {
 public:
  virtual ~Beautifier() = default;

  // -1 without an implementation.
  virtual int UpdateParam(const FaceBeautifierParam& param) = 0;
  virtual bool IsReady() = 0;
  // {frame, output}, both 2D surfaces.
  virtual int RunFaceBeautification(const std::vector<gk::Surface>& surfaces) = 0;
};

}  // namespace fb
