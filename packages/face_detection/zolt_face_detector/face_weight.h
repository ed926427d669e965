// How well a face suits the effects, from 0 to 1.
#pragma once

#include "packages/face_detection/record/face_record.h"

namespace face {

// The product of the weights of size, position, roll, yaw and eye opening, in a frame of width x height.
// `glassesWeight` blends from the eye-opening curve without glasses to the one with them.
float ComputeFaceWeight(const FaceRecord& face, int width, int height, float glassesWeight);

// The same without the eye opening. Eye contact correction weighs the face by it and judges the eyes by its
// own networks: the landmarks' opening also falls on open eyes narrowed by looking down or aside, the eyes
// that it is to correct. A lost face stays present by it, whether its eyes were open or not.
float ComputeWeightWithoutEyes(const FaceRecord& face, int width, int height);

// The eye-opening part of the face weight.
float ComputeEyeOpeningWeight(const FaceRecord& face, float glassesWeight);

// The same for a face whose landmarks are not measured: the size and position of its rectangle alone.
float ComputeRectWeight(const FaceRecord& face, int width, int height);

}  // namespace face
