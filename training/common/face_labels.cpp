// Reads faces.csv.
#include "training/common/face_labels.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace training {

std::vector<FaceLabel> LoadFaceLabels(const std::filesystem::path& set) {
  std::ifstream file(set / "faces.csv");
  std::string line;
  // This also consumes the header row; an empty file throws just like a missing one.
  if (!std::getline(file, line)) throw std::runtime_error("no faces.csv in " + set.string());
  std::vector<FaceLabel> labels;
  while (std::getline(file, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream fields(line);
    FaceLabel label;
    std::string name;
    float iris_radius = 0;
    // The radius is read twice only to step over two columns.
    fields >> name >> label.yaw >> label.pitch >> label.roll >> iris_radius >> iris_radius;
    for (Point& point : label.points) fields >> point.x >> point.y;
    // A short, blank or non-numeric row stops the whole load.
    if (!fields) throw std::runtime_error("bad row for " + name);
    label.photo = set / name;
    labels.push_back(label);
  }
  return labels;
}

FaceBox BoxOfLandmarks(const Landmarks& points, float roll) {
  const float radians = roll * std::numbers::pi_v<float> / 180;
  Point sum;
  float top = INFINITY, bottom = -INFINITY;
  for (const Point& point : points) {
    sum = {sum.x + point.x, sum.y + point.y};
    // Height along the face's own vertical, the same axis CutPositive maps window rows to. At roll
    // 90 it becomes -x, so the size is then the spread across the image.
    const float upright_y = point.y * std::cos(radians) - point.x * std::sin(radians);
    top = std::min(top, upright_y);
    bottom = std::max(bottom, upright_y);
  }
  const float count = points.size();
  return {.center = {sum.x / count, sum.y / count}, .size = bottom - top, .roll = roll};
}

std::vector<PoseLabel> LoadPoseLabels(const std::filesystem::path& set) {
  std::vector<PoseLabel> labels;
  std::ifstream file(set / "labels.csv");
  std::string line;
  // Drops the header. A missing file isn't an error here: the result is just empty.
  std::getline(file, line);
  while (std::getline(file, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream fields(line);
    std::string name;
    float person, tilt, pan, cx, cy, w, h;
    fields >> name >> person >> tilt >> pan >> cx >> cy >> w >> h;
    // Unlike in LoadFaceLabels, a row that can't be read is skipped.
    if (!fields) continue;
    // The square takes its side from the height; the width is read but not used.
    labels.push_back({.photo = set / name, .box = {.center = {cx, cy}, .size = h, .roll = 0}, .pan = pan});
  }
  return labels;
}

}  // namespace training
