// Renders a training scene from a labelled face.
#include "training/landmarks/scene.h"

#include <numbers>

#include "training/landmarks/blink.h"
#include "training/landmarks/camera.h"

namespace training {
namespace {

constexpr float kRadians = std::numbers::pi_v<float> / 180;
// Face heights in the 360 rows that the library sees, and how far a photo may shrink without aliasing.
constexpr float kMinFaceSize = 48;
constexpr float kMaxFaceSize = 170;
constexpr float kMaxShrink = 2.2f;
constexpr float kSceneSize = 2.1f;  // in face heights

// A smooth bend of the scene, which makes another person of the same photo. Sizes are in pixels.
class Bend {
 public:
  Bend(float face_size, Random& random) {
    for (Wave& wave : waves_) {
      wave = {.amplitude = random.Normal(0.011f * face_size),
              .frequency = random.Uniform(3, 7) / face_size,
              .phase = random.Uniform(0, 360 * kRadians)};
    }
  }

  Point OfColumn(float x) const { return {waves_[0].At(x), 0.5f * waves_[1].At(x)}; }
  Point OfRow(float y) const { return {0.5f * waves_[2].At(y), waves_[3].At(y)}; }

  // The point p with p + OfColumn(p.x) + OfRow(p.y) = bent.
  Point Undo(Point bent) const {
    Point p = bent;
    for (int i = 0; i < 6; ++i) {
      const Point a = OfColumn(p.x), b = OfRow(p.y);
      p = {bent.x - a.x - b.x, bent.y - a.y - b.y};
    }
    return p;
  }

 private:
  struct Wave {
    float At(float position) const { return amplitude * std::sin(frequency * position + phase); }
    float amplitude, frequency, phase;
  };
  std::array<Wave, 4> waves_;
};

// A linear map.
struct Turn {
  Point operator()(Point p) const { return {xx * p.x + xy * p.y, yx * p.x + yy * p.y}; }
  Turn Inverse() const {
    const float determinant = xx * yy - xy * yx;
    return {yy / determinant, -xy / determinant, -yx / determinant, xx / determinant};
  }
  float xx, xy, yx, yy;
};

// Where the face goes in the scene.
struct Placement {
  Point ToScene(Point p) const {
    const Point q = turn({p.x - photo_center.x, p.y - photo_center.y});
    return bend.Undo({q.x + scene_center.x, q.y + scene_center.y});
  }

  Point photo_center, scene_center;
  Turn turn;
  Bend bend;
};

void Render(const GrayPhoto& photo, const Placement& placement, GrayPhoto& scene) {
  const Turn back = placement.turn.Inverse();
  std::vector<Point> columns(scene.width);
  for (int x = 0; x < scene.width; ++x) {
    const Point bend = placement.bend.OfColumn(x + 0.5f);
    const Point p = back({x + 0.5f + bend.x - placement.scene_center.x, bend.y});
    columns[x] = {p.x + placement.photo_center.x, p.y + placement.photo_center.y};
  }
  for (int y = 0; y < scene.height; ++y) {
    const Point bend = placement.bend.OfRow(y + 0.5f);
    const Point row = back({bend.x, y + 0.5f + bend.y - placement.scene_center.y});
    uint8_t* out = &scene.At(0, y);
    for (const Point& column : columns) {
      *out++ = static_cast<uint8_t>(photo.Sample(column.x + row.x, column.y + row.y) + 0.5f);
    }
  }
}

// A tracked box keeps the size and the tilt of its last detection, so at times it is far off.
FaceBox Jitter(FaceBox box, Random& random) {
  const float amount = random.Chance(0.3f) ? 2.2f : 1;
  box.center.x += random.Normal(0.03f * amount * box.size);
  box.center.y += random.Normal(0.03f * amount * box.size);
  box.size *= std::exp(random.Normal(0.055f * amount));
  const float step = random.Chance(0.6f) ? 30 : 15;
  box.roll = step * std::round((box.roll + random.Normal(6 * amount)) / step);
  return box;
}

}  // namespace

Scene MakeScene(const SourceFace& face, Random& random) {
  const GrayPhoto* photo = face.photo.get();
  Landmarks points = face.label.points;
  GrayPhoto blinking;
  if (std::abs(face.label.yaw) < 35 && random.Chance(0.25f)) {
    blinking = *photo;
    CloseEyes(std::min(1.0f, random.Uniform(0.3f, 1.6f)), blinking, points);
    photo = &blinking;
  }

  const bool mirrored = random.Chance(0.5f);
  const float side = mirrored ? -1 : 1;
  const float size =
      random.LogUniform(std::clamp(face.box.size / kMaxShrink, kMinFaceSize, kMaxFaceSize), kMaxFaceSize);
  const float roll = random.Chance(0.25f) ? random.Uniform(-60, 60) : random.Normal(8);
  const float angle = (roll - side * face.label.roll) * kRadians;
  const float scale_y = size / face.box.size, scale_x = side * scale_y * std::exp(random.Normal(0.04f));
  // Now and then the face touches the picture's edge.
  const auto position = [&] {
    return size * (kSceneSize / 2 + (random.Chance(0.03f) ? random.Uniform(-0.5f, 0.5f) : 0));
  };
  const Placement placement{.photo_center = face.box.center,
                            .scene_center = {position(), position()},
                            .turn = {scale_x * std::cos(angle), -scale_y * std::sin(angle),
                                     scale_x * std::sin(angle), scale_y * std::cos(angle)},
                            .bend = Bend(size, random)};

  const int extent = static_cast<int>(kSceneSize * size);
  Scene scene{.image = {extent, extent}, .yaw = side * face.label.yaw};
  Render(*photo, placement, scene.image);
  Degrade(scene.image, random);
  for (size_t i = 0; i < points.size(); ++i) {
    scene.points[i] = placement.ToScene(points[mirrored ? kMirroredLandmark[i] : i]);
  }
  scene.box = Jitter({.center = placement.ToScene(face.box.center), .size = size, .roll = roll}, random);
  return scene;
}

}  // namespace training
