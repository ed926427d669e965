// Face retouching on the luma plane of a frame: edge-preserving smoothing under a soft skin mask made from
// the landmarks, with lighter shadows under the eyes and smoother skin below and beside them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/video_processor/face_finder.h"

namespace platform {

// Each from 0 (off) to 1.
struct RetouchStrengths {
  float skinSmooth = 0;
  float circlesRemoval = 0;
  float eyeBagsRemoval = 0;
  float eyeWrinklesRemoval = 0;

  bool Any() const {
    return skinSmooth > 0 || circlesRemoval > 0 || eyeBagsRemoval > 0 || eyeWrinklesRemoval > 0;
  }
};

// Where each retouch applies, from 0 to 1, on a coarse grid over the face.
struct RetouchMasks {
  int x0 = 0, y0 = 0;  // frame pixel of grid node (0, 0)
  int cell = 1;        // frame pixels between nodes
  int width = 0, height = 0;
  std::vector<float> skin, underEyes, eyeCorners;
};

// Builds the masks of one face; empty when the face is too small to retouch.
void MakeRetouchMasks(const FaceShape& face, int frameWidth, int frameHeight, RetouchMasks& masks);

class Retoucher {
 public:
  // Retouches one face of an NV12 frame in place. Pixels outside the face's masks keep their values.
  void Apply(uint8_t* luma, int pitch, int width, int height, const FaceShape& face,
             const RetouchStrengths& strengths);

 private:
  RetouchMasks masks_;
  // Half-resolution planes of the filter, and the rows and columns of one pass over the face.
  std::vector<float> small_, mean_, square_, a_, b_, slopeX_, slopeY_, scratch_;
  std::vector<float> skinRow_, underRow_, cornerRow_, gainRow_, offsetRow_, gainLine_, offsetLine_;
  std::vector<int> maskIndex_, planeIndex_;
  std::vector<float> maskShare_, planeShare_;
};

}  // namespace platform
