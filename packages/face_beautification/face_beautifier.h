// The implementations of face beautification, behind one interface, and the factory that chooses one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gk4nn/core/surface.h"
#include "packages/effects/face_beautifier.h"

namespace platform {
class Sample;
}

namespace fb {

// The record fields, by position.
enum Strength : int {
  kRedLip,
  kBigEye,
  kSlimFace,
  kHappyFace,
  kCuteNose,
  kSkinBrightening,
  kSkinWhitening,
  kSkinFoundation,
  kSkinFoundationColor,
  kSkinSmooth,
  kCirclesRemoval,
  kEyeBagsRemoval,
  kEyeWrinklesRemoval,
  kBlush,
};

struct FaceRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class FaceBeautifier {
 public:
  // One frame of two samples: input, output.
  virtual int LoadFrameAndRun(platform::Sample* input, platform::Sample* output) = 0;
  // One frame of a surface list: [0] input, [1] output.
  virtual int LoadFrameAndRun(std::vector<gk::Surface> surfaces) = 0;
  // Frames in another form, which no implementation takes.
  virtual int LoadFrameAndRun(void* input, void* output) = 0;
  virtual int UpdateFaceBeautifierParam(const FaceBeautifierParam& param) = 0;
  // The count of faces set.
  virtual int SetFaceRoi(FaceRect face) = 0;
  virtual GkDevice* GetDevice() = 0;
  virtual bool IsReady() = 0;

 protected:
  ~FaceBeautifier() = default;
};

// Empty for an implementation choice that names none.
std::shared_ptr<FaceBeautifier> CreateFaceBeautifier(const FaceBeautifierParams& params);

}  // namespace fb
