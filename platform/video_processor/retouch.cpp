#include "platform/video_processor/retouch.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace platform {
namespace {

// Lengths are in eye distances (between the eye centres), so that the retouch scales with the face.
constexpr float kMinEyeDistance = 12;  // pixels; smaller faces are left alone
constexpr float kCellsPerEyeDistance = 12;
constexpr float kForehead = 0.55f;       // how far the skin reaches above the brows
constexpr float kOutlineShrink = 0.96f;  // the outline drawn a little inside the jaw
constexpr float kBrowHalfWidth = 0.12f;
constexpr float kLipGrowth = 1.15f;
constexpr float kFilterRadius = 1.0f / 15;
// Eye-sized lengths are in eye widths (corner to corner).
constexpr float kEyeGrowth = 1.35f;
constexpr float kEyeOpenGrowth = 2.2f;
constexpr float kUnderEyeDrop = 0.32f;
constexpr float kUnderEyeHalfWidth = 0.6f;
constexpr float kUnderEyeHalfHeight = 0.3f;
constexpr float kCornerOffset = 0.3f;
constexpr float kCornerHalfWidth = 0.3f;
constexpr float kCornerHalfHeight = 0.42f;
constexpr float kCheekDrop = 0.95f;

// How much each feature at full strength moves luma towards the smoothed skin.
constexpr float kSkinShare = 0.85f;
constexpr float kUnderEyeShare = 0.9f;
constexpr float kCornerShare = 0.9f;
// Of the shadow under the eyes (the cheek's luma above the local mean), the share that is lifted.
constexpr float kShadowLift = 0.75f;
// Luma variations below about the root of this are flattened; edges above it are kept.
constexpr float kEdgeVariance = 12.0f * 12.0f;

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(float s, Point a) { return {s * a.x, s * a.y}; }
float Dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
float Length(Point a) { return std::sqrt(Dot(a, a)); }

Point Mean(std::span<const Point> points) {
  Point sum;
  for (const Point& p : points) sum = sum + p;
  return (1.0f / static_cast<float>(points.size())) * sum;
}

bool Inside(std::span<const Point> polygon, Point p) {
  bool inside = false;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Point a = polygon[i], b = polygon[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

float SegmentDistance(Point p, Point a, Point b) {
  const Point ab = b - a;
  const float t = std::clamp(Dot(p - a, ab) / std::max(Dot(ab, ab), 1e-6f), 0.0f, 1.0f);
  return Length(p - (a + t * ab));
}

float Smoothstep(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// An ellipse in the face's own axes (along the eye line, and down), soft over its outer half.
struct Ellipse {
  Point centre;
  Point along, down;
  float halfWidth, halfHeight;

  float Weight(Point p) const {
    const Point d = p - centre;
    const float u = Dot(d, along) / halfWidth, v = Dot(d, down) / halfHeight;
    return Smoothstep(2 * (1 - std::sqrt(u * u + v * v)));
  }
  bool Contains(Point p) const {
    const Point d = p - centre;
    const float u = Dot(d, along) / halfWidth, v = Dot(d, down) / halfHeight;
    return u * u + v * v <= 1;
  }
};

// A [1 2 3 2 1] / 9 blur of a grid, edges repeated.
void Blur(std::vector<float>& grid, int width, int height, std::vector<float>& scratch) {
  scratch.resize(grid.size());
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const float* row = &grid[size_t(y) * width];
        scratch[size_t(y) * width + x] =
            (row[std::max(x - 1, 0)] + row[x] + row[std::min(x + 1, width - 1)]) * (1.0f / 3);
      }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const auto at = [&](int yy) { return scratch[size_t(std::clamp(yy, 0, height - 1)) * width + x]; };
        grid[size_t(y) * width + x] = (at(y - 1) + at(y) + at(y + 1)) * (1.0f / 3);
      }
  }
}

// out = the mean of `in` over a (2r+1)^2 window, edges repeated. `in` and `out` may not overlap.
void BoxMean(const float* in, float* out, int width, int height, int r, std::vector<float>& scratch) {
  scratch.resize(size_t(width) * 2);
  float* acc = scratch.data();
  float* line = acc + width;
  const auto row = [&](int y) { return in + size_t(std::clamp(y, 0, height - 1)) * width; };
  std::fill(acc, acc + width, 0.0f);
  for (int dy = -r; dy <= r; ++dy) {
    const float* source = row(dy);
    for (int x = 0; x < width; ++x) acc[x] += source[x];
  }
  const float scale = 1.0f / static_cast<float>((2 * r + 1) * (2 * r + 1));
  for (int y = 0; y < height; ++y) {
    // Horizontal running sum of the column sums.
    float sum = acc[0] * static_cast<float>(r + 1);
    for (int x = 1; x <= r; ++x) sum += acc[std::min(x, width - 1)];
    float* target = out + size_t(y) * width;
    for (int x = 0; x < width; ++x) {
      target[x] = sum * scale;
      sum += acc[std::min(x + r + 1, width - 1)] - acc[std::max(x - r, 0)];
    }
    const float* leaving = row(y - r);
    const float* entering = row(y + r + 1);
    for (int x = 0; x < width; ++x) line[x] = entering[x] - leaving[x];
    for (int x = 0; x < width; ++x) acc[x] += line[x];
  }
}

}  // namespace

void MakeRetouchMasks(const FaceShape& face, int frameWidth, int frameHeight, RetouchMasks& masks) {
  masks.width = masks.height = 0;
  const std::span<const Point> p(face.points);
  const Point eyeL = Mean(p.subspan(10, 8)), eyeR = Mean(p.subspan(18, 8));
  const float eyeDistance = Length(eyeR - eyeL);
  if (!(eyeDistance >= kMinEyeDistance)) return;
  const Point along = (1 / eyeDistance) * (eyeR - eyeL);
  const Point down = {-along.y, along.x};

  // The skin: the jaw line, then the brows raised to the forehead, right to left.
  const Point lift = -kForehead * eyeDistance * down;
  std::vector<Point> outline(p.begin() + 53, p.begin() + 70);
  for (int k = 9; k >= 5; --k) outline.push_back(p[k] + lift);
  for (int k = 0; k <= 4; ++k) outline.push_back(p[k] + lift);
  const Point centre = p[29];
  for (Point& q : outline) q = centre + kOutlineShrink * (q - centre);

  const Point lipCentre = Mean(p.subspan(33, 12));
  std::vector<Point> lips(p.begin() + 33, p.begin() + 45);
  for (Point& q : lips) q = lipCentre + kLipGrowth * (q - lipCentre);

  std::vector<Ellipse> eyes, underEyes, corners;
  for (const auto [inner, top, outer, bottom, middle] :
       {std::array{10, 12, 14, 16, 0}, {18, 20, 22, 24, 1}}) {
    const float eyeWidth = Length(p[outer] - p[inner]);
    const float opening = Length(p[top] - p[bottom]);
    const Point eyeCentre = middle == 0 ? eyeL : eyeR;
    eyes.push_back({eyeCentre, along, down, 0.5f * kEyeGrowth * eyeWidth,
                    std::max(0.5f * kEyeOpenGrowth * opening, 0.22f * eyeWidth)});
    underEyes.push_back({p[bottom] + kUnderEyeDrop * eyeWidth * down, along, down,
                         kUnderEyeHalfWidth * eyeWidth, kUnderEyeHalfHeight * eyeWidth});
    const Point outward = Dot(p[outer] - p[inner], along) < 0 ? -1.0f * along : along;
    corners.push_back({p[outer] + kCornerOffset * eyeWidth * outward, along, down,
                       kCornerHalfWidth * eyeWidth, kCornerHalfHeight * eyeWidth});
  }

  const int cell = std::max(2, static_cast<int>(eyeDistance / kCellsPerEyeDistance));
  float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
  for (const Point& q : outline) {
    left = std::min(left, q.x), right = std::max(right, q.x);
    top = std::min(top, q.y), bottom = std::max(bottom, q.y);
  }
  const int margin = 3 * cell;
  const int x0 = std::max(0, static_cast<int>(left) - margin),
            y0 = std::max(0, static_cast<int>(top) - margin);
  const int x1 = std::min(frameWidth - 1, static_cast<int>(right) + margin);
  const int y1 = std::min(frameHeight - 1, static_cast<int>(bottom) + margin);
  if (x1 <= x0 || y1 <= y0) return;
  const int width = (x1 - x0) / cell + 2, height = (y1 - y0) / cell + 2;

  std::vector<float> inside(size_t(width) * height), excluded(inside.size()), scratch;
  masks.underEyes.assign(inside.size(), 0.0f);
  masks.eyeCorners.assign(inside.size(), 0.0f);
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      const Point q = {static_cast<float>(x0 + i * cell), static_cast<float>(y0 + j * cell)};
      const size_t at = size_t(j) * width + i;
      inside[at] = Inside(outline, q) ? 1.0f : 0.0f;
      bool out = Inside(lips, q) || eyes[0].Contains(q) || eyes[1].Contains(q);
      for (int k = 0; k < 9 && !out; ++k)
        if (k != 4) out = SegmentDistance(q, p[k], p[k + 1]) < kBrowHalfWidth * eyeDistance;
      excluded[at] = out ? 1.0f : 0.0f;
      masks.underEyes[at] = std::max(underEyes[0].Weight(q), underEyes[1].Weight(q));
      masks.eyeCorners[at] = std::max(corners[0].Weight(q), corners[1].Weight(q));
    }
  Blur(inside, width, height, scratch);
  Blur(excluded, width, height, scratch);
  masks.skin.resize(inside.size());
  for (size_t at = 0; at < inside.size(); ++at) {
    // Fully off at the grown outline of the eyes, brows and lips, and easing outside it.
    const float keep = 1 - std::min(1.0f, 2 * excluded[at]);
    masks.skin[at] = inside[at] * keep;
    masks.underEyes[at] *= keep;
    masks.eyeCorners[at] *= keep;
  }
  masks.x0 = x0;
  masks.y0 = y0;
  masks.cell = cell;
  masks.width = width;
  masks.height = height;
}

void Retoucher::Apply(uint8_t* luma, int pitch, int width, int height, const FaceShape& face,
                      const RetouchStrengths& strengths) {
  MakeRetouchMasks(face, width, height, masks_);
  const RetouchMasks& m = masks_;
  if (m.width == 0) return;
  const std::span<const Point> p(face.points);
  const float eyeDistance = Length(Mean(p.subspan(18, 8)) - Mean(p.subspan(10, 8)));
  const int r = std::max(2, static_cast<int>(std::lround(eyeDistance * kFilterRadius)));

  // The retouched pixels, and around them the pixels that their filter windows read.
  const int rx0 = m.x0, ry0 = m.y0;
  const int rx1 = std::min(width, m.x0 + (m.width - 1) * m.cell + 1);
  const int ry1 = std::min(height, m.y0 + (m.height - 1) * m.cell + 1);
  const int ex0 = std::max(0, rx0 - 2 * r), ey0 = std::max(0, ry0 - 2 * r);
  const int ex1 = std::min(width, rx1 + 2 * r), ey1 = std::min(height, ry1 + 2 * r);
  const int ew = ex1 - ex0, eh = ey1 - ey0;
  const size_t area = size_t(ew) * eh;
  region_.resize(area);
  mean_.resize(area);
  square_.resize(area);
  a_.resize(area);
  b_.resize(area);

  // A self-guided filter: q = a I + b, with a = var / (var + eps) over each window, a and b then averaged.
  for (int y = 0; y < eh; ++y) {
    const uint8_t* row = luma + size_t(ey0 + y) * pitch + ex0;
    float* target = &region_[size_t(y) * ew];
    for (int x = 0; x < ew; ++x) target[x] = static_cast<float>(row[x]) - 128.0f;
  }
  for (size_t i = 0; i < area; ++i) a_[i] = region_[i] * region_[i];
  BoxMean(region_.data(), mean_.data(), ew, eh, r, scratch_);
  BoxMean(a_.data(), square_.data(), ew, eh, r, scratch_);
  for (size_t i = 0; i < area; ++i) {
    const float variance = std::max(0.0f, square_[i] - mean_[i] * mean_[i]);
    const float a = variance / (variance + kEdgeVariance);
    square_[i] = a;
    b_[i] = (1 - a) * mean_[i];
  }
  BoxMean(square_.data(), a_.data(), ew, eh, r, scratch_);
  BoxMean(b_.data(), square_.data(), ew, eh, r, scratch_);
  const std::vector<float>& meanB = square_;

  // The cheek's luma below each eye, which the shadow above it is lifted towards.
  float cheek[2] = {0, 0};
  bool cheekKnown[2] = {false, false};
  const int cheekHalf = std::max(1, static_cast<int>(0.12f * eyeDistance));
  const Point eyeL = Mean(p.subspan(10, 8)), eyeR = Mean(p.subspan(18, 8));
  const Point down = {-(eyeR.y - eyeL.y) / eyeDistance, (eyeR.x - eyeL.x) / eyeDistance};
  for (int e = 0; e < 2; ++e) {
    const int inner = e == 0 ? 10 : 18, outer = inner + 4, bottom = inner + 6;
    const Point spot = p[bottom] + (kCheekDrop * Length(p[outer] - p[inner])) * down;
    const int cx = static_cast<int>(spot.x) - ex0, cy = static_cast<int>(spot.y) - ey0;
    if (cx - cheekHalf < 0 || cy - cheekHalf < 0 || cx + cheekHalf >= ew || cy + cheekHalf >= eh) continue;
    float sum = 0;
    for (int y = cy - cheekHalf; y <= cy + cheekHalf; ++y)
      for (int x = cx - cheekHalf; x <= cx + cheekHalf; ++x) sum += mean_[size_t(y) * ew + x];
    cheek[e] = sum / static_cast<float>((2 * cheekHalf + 1) * (2 * cheekHalf + 1));
    cheekKnown[e] = true;
  }
  const float middleX = 0.5f * (eyeL.x + eyeR.x);

  const float skinShare = kSkinShare * strengths.skinSmooth;
  const float underShare = kUnderEyeShare * strengths.eyeBagsRemoval;
  const float cornerShare = kCornerShare * strengths.eyeWrinklesRemoval;
  const float liftShare = kShadowLift * strengths.circlesRemoval;
  const float inverseCell = 1.0f / static_cast<float>(m.cell);
  for (int y = ry0; y < ry1; ++y) {
    const float gy = static_cast<float>(y - m.y0) * inverseCell;
    const int j = std::min(static_cast<int>(gy), m.height - 2);
    const float fy = gy - static_cast<float>(j);
    uint8_t* row = luma + size_t(y) * pitch;
    const size_t line = size_t(y - ey0) * ew - ex0;
    for (int x = rx0; x < rx1; ++x) {
      const float gx = static_cast<float>(x - m.x0) * inverseCell;
      const int i = std::min(static_cast<int>(gx), m.width - 2);
      const float fx = gx - static_cast<float>(i);
      const auto sample = [&](const std::vector<float>& grid) {
        const float* g = &grid[size_t(j) * m.width + i];
        const float top = g[0] + fx * (g[1] - g[0]);
        const float low = g[m.width] + fx * (g[m.width + 1] - g[m.width]);
        return top + fy * (low - top);
      };
      const float skin = sample(m.skin);
      const float under = sample(m.underEyes);
      const float corner = sample(m.eyeCorners);
      if (skin <= 0 && under <= 0 && corner <= 0) continue;
      const float share = 1 - (1 - skinShare * skin) * (1 - underShare * under) * (1 - cornerShare * corner);
      const size_t at = line + x;
      const float value = region_[at];
      const float smooth = a_[at] * value + meanB[at];
      float result = value + share * (smooth - value);
      const int e = static_cast<float>(x) < middleX ? 0 : 1;
      if (cheekKnown[e] && under > 0) result += liftShare * under * std::max(0.0f, cheek[e] - mean_[at]);
      row[x] = static_cast<uint8_t>(std::clamp(std::lround(result + 128.0f), 0L, 255L));
    }
  }
}

}  // namespace platform
