// A schematic frontal face with open eyes, for tests.
#pragma once

#include <cmath>
#include <vector>

#include "packages/face_detection/record/face_record.h"

namespace face {

// 200 pixels wide and high at scale 1, its nose tip at `center`; the eyes are 40 x 12 and 80 apart.
inline FaceRecord SampleFace(Point2f center, float scale = 1, float clockwise_radians = 0) {
  std::vector<Point2f> points = {
      {-15, -70}, {-30, -75}, {-45, -75}, {-60, -70},  {15, -70}, {30, -75}, {45, -75}, {60, -70},
      {-20, -45}, {-40, -51}, {-60, -45}, {-40, -39},  {20, -45}, {40, -51}, {60, -45}, {40, -39},
      {0, -45},   {0, -30},   {0, -15},   {0, 0},      {-15, 15}, {0, 18},   {15, 15},  {-35, 50},
      {-10, 40},  {10, 40},   {35, 50},   {10, 65},    {-10, 65}, {-10, 49}, {0, 49},   {10, 49},
      {10, 52},   {0, 52},    {-10, 52},  {-100, -30}, {-85, 50}, {0, 125},  {85, 50},  {100, -30}};
  const float c = scale * std::cos(clockwise_radians), s = scale * std::sin(clockwise_radians);
  for (Point2f& p : points) p = {center.x + c * p.x - s * p.y, center.y + s * p.x + c * p.y};
  return FaceRecord(points);
}

}  // namespace face
