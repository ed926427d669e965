// Closes an eye by stretching the skin above it: the lashes come down and the eyeball is covered.
#include "training/landmarks/blink.h"

#include <cmath>

namespace training {
namespace {

// An eye's points from its inner corner: 1 to 3 are the upper lid, 4 the outer corner, 7 to 5 the lower lid.
constexpr int kFirstPointOfEye[] = {10, 18};
constexpr int kLidPoints = 5;
// In eye widths above the lid.
constexpr float kLashes = 0.07f;
constexpr float kStretchedSkin = 0.33f;

// Coordinates along the line through the eye's corners, and downward from it.
struct EyeFrame {
  Point ToEye(Point p) const {
    const float x = p.x - origin.x, y = p.y - origin.y;
    return {x * along.x + y * along.y, x * down.x + y * down.y};
  }
  Point ToPhoto(Point p) const {
    return {origin.x + p.x * along.x + p.y * down.x, origin.y + p.x * along.y + p.y * down.y};
  }

  Point origin, along, down;
};

using Lid = std::array<Point, kLidPoints>;

float HeightAt(const Lid& lid, float x) {
  for (int i = 1; i < kLidPoints; ++i) {
    if (x > lid[i].x || lid[i].x <= lid[i - 1].x) continue;
    return std::lerp(lid[i - 1].y, lid[i].y, (x - lid[i - 1].x) / (lid[i].x - lid[i - 1].x));
  }
  return 0;
}

void CloseEye(float closure, const GrayPhoto& open, GrayPhoto& photo, Point* eye) {
  const float width = std::hypot(eye[4].x - eye[0].x, eye[4].y - eye[0].y);
  const Point along{(eye[4].x - eye[0].x) / width, (eye[4].y - eye[0].y) / width};
  const float side = along.x > 0 ? 1 : -1;
  const EyeFrame frame{.origin = eye[0], .along = along, .down = {-side * along.y, side * along.x}};
  Lid upper, lower;
  for (int i = 0; i < kLidPoints; ++i) {
    upper[i] = frame.ToEye(eye[i]);
    lower[i] = frame.ToEye(eye[(8 - i) % 8]);
  }
  const auto drop = [&](float x) {
    return closure * std::max(0.0f, HeightAt(lower, x) - HeightAt(upper, x));
  };

  const Point center = frame.ToPhoto({width / 2, 0});
  const auto pixel = [](float position, int size) { return std::clamp(static_cast<int>(position), 0, size); };
  for (int y = pixel(center.y - width, photo.height); y < pixel(center.y + width, photo.height); ++y) {
    for (int x = pixel(center.x - width, photo.width); x < pixel(center.x + width, photo.width); ++x) {
      const Point p = frame.ToEye({x + 0.5f, y + 0.5f});
      if (p.x <= 0 || p.x >= width) continue;
      const float lid = HeightAt(upper, p.x), fall = drop(p.x);
      const float top = lid - kStretchedSkin * width, lashes = lid + fall - kLashes * width;
      const float cover = std::clamp(lid + fall - p.y + 0.5f, 0.0f, 1.0f);
      const Point source =
          frame.ToPhoto({p.x, p.y - fall * std::clamp((p.y - top) / (lashes - top), 0.0f, 1.0f)});
      photo.At(x, y) = static_cast<uint8_t>(
          std::lerp(1.0f * photo.At(x, y), open.Sample(source.x, source.y), cover) + 0.5f);
    }
  }
  for (int i = 1; i < kLidPoints - 1; ++i)
    eye[i] = frame.ToPhoto({upper[i].x, upper[i].y + drop(upper[i].x)});
}

}  // namespace

void CloseEyes(float closure, GrayPhoto& photo, Landmarks& points) {
  const GrayPhoto open = photo;
  for (const int first : kFirstPointOfEye) CloseEye(closure, open, photo, &points[first]);
}

}  // namespace training
