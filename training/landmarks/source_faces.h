// The labelled faces that scenes are made from.
#pragma once

#include <memory>

#include "training/common/face_labels.h"
#include "training/common/gray_photo.h"

namespace training {

struct SourceFace {
  std::shared_ptr<const GrayPhoto> photo;
  FaceLabel label;
  FaceBox box;  // where the regression starts, before jitter
};

struct SourceFaces {
  std::vector<SourceFace> fitted;
  std::vector<SourceFace> held_out;  // of other photos: they choose the penalties
};

// From the folder of the training sets. Each box is that of the face's landmarks.
SourceFaces LoadSourceFaces(const std::filesystem::path& train);

}  // namespace training
