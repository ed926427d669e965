// Makes a face as the landmark detector meets it: in a webcam's picture, inside a box that fits only roughly.
#pragma once

#include "training/landmarks/random.h"
#include "training/landmarks/source_faces.h"

namespace training {

struct Scene {
  GrayPhoto image;
  Landmarks points;
  FaceBox box;  // as a tracker would report it
  float yaw = 0;
};

// A new one on every call: mirrored, turned, scaled, bent, blinking and degraded at random.
Scene MakeScene(const SourceFace& face, Random& random);

}  // namespace training
