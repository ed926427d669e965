// Face framing with super resolution, as the plugin drives it. The effect implements this interface.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gk4nn/core/surface.h"
#include "packages/face_detection/record/face_record.h"

namespace framing {

struct FaceCropParams {
  uint32_t width = 0;
  uint32_t height = 0;
  GkDevice* device = nullptr;
  std::array<GkProgram*, 2> programs{};  // neural-network, vision
};

class Framing {
 public:
  virtual ~Framing() = default;

  virtual void ResetControlVec(const std::vector<float>& control) = 0;
  virtual void SetSrTriggerScale(float scale) = 0;
  virtual void SetFeathering(float feathering) = 0;
  // The crop decision of a frame, from its faces, largest first.
  virtual int SetCropRect(std::vector<face::FaceRecord>& faces) = 0;
  virtual int SetFaceFlag(bool hasFace, float faceWeight) = 0;
  // {frame, output}.
  virtual int RunCropFace(const gk::Surfaces& surfaces) = 0;
  // The framed face as the output shows it, cut to the frame (0 x 0 where none shows), and whether the
  // crop holds all the faces.
  virtual int GetCropRect(int* x, int* y, int* width, int* height, uint8_t* flag) = 0;
};

}  // namespace framing
