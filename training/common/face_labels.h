// The labelled faces of a data set, from its faces.csv.
#pragma once

#include <array>
#include <filesystem>
#include <vector>

namespace training {

// In pixels from the image's corner.
struct Point {
  float x = 0;
  float y = 0;
};

using Landmarks = std::array<Point, 78>;

// Point i of a mirrored face is the mirror image of point kMirroredLandmark[i].
inline constexpr std::array<int, 78> kMirroredLandmark = {
    5,  6,  7,  8,  9,  0,  1,  2,  3,  4,  18, 19, 20, 21, 22, 23, 24, 25, 10, 11, 12, 13, 14, 15, 16, 17,
    26, 27, 28, 29, 32, 31, 30, 39, 38, 37, 36, 35, 34, 33, 44, 43, 42, 41, 40, 49, 48, 47, 46, 45, 52, 51,
    50, 69, 68, 67, 66, 65, 64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 73, 74, 75, 70, 71, 72, 77, 76};

struct FaceLabel {
  std::filesystem::path photo;
  float yaw = 0;    // degrees, positive faces image right
  float pitch = 0;  // positive is up
  float roll = 0;   // positive is clockwise
  Landmarks points;
};

// A square turned clockwise by `roll` degrees about its centre.
struct FaceBox {
  Point center;
  float size = 0;
  float roll = 0;
};

// The faces of one photo follow each other.
std::vector<FaceLabel> LoadFaceLabels(const std::filesystem::path& set);

// A face of the head-pose set, from its labels.csv: a tight box, and the pan, positive towards image left.
struct PoseLabel {
  std::filesystem::path photo;
  FaceBox box;
  float pan = 0;
};
std::vector<PoseLabel> LoadPoseLabels(const std::filesystem::path& set);

// The box that the landmark detectors expect: as high as the upright face's points, and centred on their
// mean.
FaceBox BoxOfLandmarks(const Landmarks& points, float roll);

}  // namespace training
