// Closes the eyes of a photo. Few people are photographed blinking, and the landmarks must follow the lids.
#pragma once

#include "training/common/face_labels.h"
#include "training/common/gray_photo.h"

namespace training {

// Lowers the upper lids by `closure` of the eyes' opening, in the pixels and in the points.
void CloseEyes(float closure, GrayPhoto& photo, Landmarks& points);

}  // namespace training
