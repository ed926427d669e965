// What poor light and a cheap camera do to a picture.
#pragma once

#include "training/common/gray_photo.h"
#include "training/landmarks/random.h"

namespace training {

// At random: something in front of the face, blur, light from one side, another exposure, noise.
void Degrade(GrayPhoto& image, Random& random);

}  // namespace training
