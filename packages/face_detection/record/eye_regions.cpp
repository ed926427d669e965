// Derives the eye regions from the landmarks.
#include "packages/face_detection/record/eye_regions.h"

#include "gk4nn/core/scoped_timer.h"
#include "packages/face_detection/record/face_record.h"

namespace face {
namespace {

// Turns each eye's tight landmark box into a region twice as wide as high, centred on that box and
// aligned to even pixels. FindEyes does this for the left and the right eye and also returns how
// far a region with an extra margin would reach beyond each one. The boxes go out through optional
// pointers, the extensions through the return value.
constexpr float kHalfHeightPerEyeWidth = 0.55f;
constexpr float kEyeImageRows = 32;

// NV12 regions start and end on even pixels.
int32_t EvenPosition(float value) { return TruncateToPixel(value) / 2 * 2; }

// Rounds up, so that a region never loses a pixel: 33 becomes 34.
int32_t EvenSize(float value) {
  const int32_t size = TruncateToPixel(value);
  return size + size % 2;
}

struct Extension {
  int32_t dy, dh;
};

Extension FindEye(const std::vector<Point2f>& landmarks, const EyeLandmarks& eye, float margin,
                  BoundingBox* out) {
  BoundingBox box = TightEyeBox(landmarks, eye);
  const Point2f center{box.fx + box.fwidth / 2, box.fy + box.fheight / 2};
  const float half_height = kHalfHeightPerEyeWidth * box.fwidth;
  const float half_width = 2 * half_height;
  // Clamping at 0 moves the box without shrinking it, and nothing here limits it at the right or
  // bottom edge.
  box.x = std::max(EvenPosition(center.x - half_width), 0);
  box.y = std::max(EvenPosition(center.y - half_height), 0);
  box.width = EvenSize(2 * half_width);
  box.height = EvenSize(2 * half_height);
  // A null pointer skips the box; the extension is still worked out.
  if (out) *out = box;

  // The margin is counted in rows of a 32-row eye image. With an eye 40 wide, centre y 100 and
  // margin 8, the half height 22 grows by 1.5 to 33: the top moves from 78 to 66 and the height
  // from 44 to 66, so dy is 12 and dh is 22.
  const float extended_half_height = (1 + 2 * margin / kEyeImageRows) * half_height;
  return {.dy = box.y - EvenPosition(center.y - extended_half_height),
          .dh = EvenSize(2 * extended_half_height) - box.height};
}

}  // namespace

EyeExtensions FindEyes(const std::vector<Point2f>& landmarks, BoundingBox* left, BoundingBox* right,
                       float margin) {
  const ScopedTimer timer("face::FindEyes");
  const Extension l = FindEye(landmarks, kLeftEye, margin, left);
  const Extension r = FindEye(landmarks, kRightEye, margin, right);
  return {l.dy, l.dh, r.dy, r.dh};
}

}  // namespace face
