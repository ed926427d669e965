// Loads the labelled faces of the training sets.
#include "training/landmarks/source_faces.h"

#include <cmath>

namespace training {
namespace {

constexpr const char* kSets[] = {"fairface_wide", "fairface_tight", "uk_portraits", "ai_portraits", "london"};
constexpr int kPhotosPerHeldOut = 25;
// The labels of smaller faces and of near profiles are mostly guesses.
constexpr float kMinFaceSize = 60;
constexpr float kMaxYaw = 60;

}  // namespace

SourceFaces LoadSourceFaces(const std::filesystem::path& train) {
  SourceFaces faces;
  SourceFace face;
  int photos = 0;
  for (const char* set : kSets) {
    for (const FaceLabel& label : LoadFaceLabels(train / set)) {
      face.box = BoxOfLandmarks(label.points, label.roll);
      if (face.box.size < kMinFaceSize || std::abs(label.yaw) > kMaxYaw) continue;
      if (label.photo != face.label.photo) {
        face.photo = std::make_shared<GrayPhoto>(LoadGrayJpeg(label.photo));
        ++photos;
      }
      face.label = label;
      (photos % kPhotosPerHeldOut == 0 ? faces.held_out : faces.fitted).push_back(face);
    }
  }
  return faces;
}

}  // namespace training
