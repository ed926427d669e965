// How well a face suits the effects, from 0 to 1.
#pragma once

#include "packages/face_detection/record/face_record.h"

namespace face {

// The product of the weights of size, position, roll, yaw and eye opening, in a frame of width x height.
// `glassesWeight` blends from the eye-opening curve without glasses to the one with them.
float ComputeFaceWeight(const FaceRecord& face, int width, int height, float glassesWeight);

// The same for a face whose landmarks are not measured: the size and position of its rectangle alone.
float ComputeRectWeight(const FaceRecord& face, int width, int height);

}  // namespace face
