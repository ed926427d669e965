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
constexpr float kSkinShare = 0.9f;
constexpr float kUnderEyeShare = 0.9f;
constexpr float kCornerShare = 0.9f;
// Of the shadow under the eyes (the cheek's luma above the local mean), the share that is lifted.
constexpr float kShadowLift = 0.75f;
// Luma variations below about the root of this, beside the shading, are flattened; edges above it are kept.
constexpr float kEdgeVariance = 16.0f * 16.0f;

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
  const Point eyeL = Mean(p.subspan(10, 8)), eyeR = Mean(p.subspan(18, 8));
  const float eyeDistance = Length(eyeR - eyeL);
  const Point down = {-(eyeR.y - eyeL.y) / eyeDistance, (eyeR.x - eyeL.x) / eyeDistance};
  // The filter runs at half resolution: its window, of this radius there, spans a few pores.
  const int r = std::max(1, static_cast<int>(std::lround(0.5f * eyeDistance * kFilterRadius)));

  // The retouched pixels, and around them the pixels that their filter windows read.
  const int rx0 = m.x0, ry0 = m.y0;
  const int rx1 = std::min(width, m.x0 + (m.width - 1) * m.cell + 1);
  const int ry1 = std::min(height, m.y0 + (m.height - 1) * m.cell + 1);
  const int ex0 = std::max(0, rx0 - 4 * r - 2) & ~1, ey0 = std::max(0, ry0 - 4 * r - 2) & ~1;
  const int ex1 = std::min(width, rx1 + 4 * r + 2), ey1 = std::min(height, ry1 + 4 * r + 2);
  const int sw = (ex1 - ex0) / 2, sh = (ey1 - ey0) / 2;
  if (sw < 2 || sh < 2) return;
  const size_t area = size_t(sw) * sh;
  for (std::vector<float>* plane : {&small_, &mean_, &square_, &a_, &b_, &slopeX_, &slopeY_})
    plane->resize(area);

  // Luma around 0, in 2x2 means.
  for (int y = 0; y < sh; ++y) {
    const uint8_t* top = luma + size_t(ey0 + 2 * y) * pitch + ex0;
    const uint8_t* low = top + pitch;
    float* target = &small_[size_t(y) * sw];
    for (int x = 0; x < sw; ++x)
      target[x] =
          0.25f * static_cast<float>(top[2 * x] + top[2 * x + 1] + low[2 * x] + low[2 * x + 1]) - 128.0f;
  }
  // A self-guided filter: q = a I + b, with a = var / (var + eps) over each window, a and b then averaged.
  // var is the variance about the window's best plane: the slow shading across a cheek, which the window's
  // mean follows anyway, does not hold back the smoothing of the pores on it, while an edge, sharp or soft,
  // still counts in full. With x and y about the window's centre: var = E[I^2] - E[I]^2 - |E[I (x, y)]|^2 /
  // E[x^2], and E[x^2] = r (r + 1) / 3.
  const float centreX = 0.5f * static_cast<float>(sw), centreY = 0.5f * static_cast<float>(sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      const size_t i = size_t(y) * sw + x;
      a_[i] = small_[i] * (static_cast<float>(x) - centreX);
      b_[i] = small_[i] * (static_cast<float>(y) - centreY);
    }
  BoxMean(a_.data(), slopeX_.data(), sw, sh, r, scratch_);
  BoxMean(b_.data(), slopeY_.data(), sw, sh, r, scratch_);
  for (size_t i = 0; i < area; ++i) a_[i] = small_[i] * small_[i];
  BoxMean(small_.data(), mean_.data(), sw, sh, r, scratch_);
  BoxMean(a_.data(), square_.data(), sw, sh, r, scratch_);
  const float spread = static_cast<float>(r * (r + 1)) / 3;
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      const size_t i = size_t(y) * sw + x;
      // Moments about the window's centre: a plane's share of the variance.
      const float mx = slopeX_[i] - mean_[i] * (static_cast<float>(x) - centreX);
      const float my = slopeY_[i] - mean_[i] * (static_cast<float>(y) - centreY);
      slopeX_[i] = std::max(0.0f, square_[i] - mean_[i] * mean_[i] - (mx * mx + my * my) / spread);
    }
  for (size_t i = 0; i < area; ++i) {
    const float variance = slopeX_[i];
    const float a = variance / (variance + kEdgeVariance);
    square_[i] = a;
    b_[i] = (1 - a) * mean_[i];
  }
  BoxMean(square_.data(), a_.data(), sw, sh, r, scratch_);
  BoxMean(b_.data(), small_.data(), sw, sh, r, scratch_);
  std::swap(b_, small_);

  // The cheek's luma below each eye, which the shadow above it is lifted towards.
  float cheek[2] = {0, 0};
  bool cheekKnown[2] = {false, false};
  const int cheekHalf = std::max(1, static_cast<int>(0.06f * eyeDistance));
  for (int e = 0; e < 2; ++e) {
    const int inner = e == 0 ? 10 : 18, outer = inner + 4, bottom = inner + 6;
    const Point spot = p[bottom] + (kCheekDrop * Length(p[outer] - p[inner])) * down;
    const int cx = (static_cast<int>(spot.x) - ex0) / 2, cy = (static_cast<int>(spot.y) - ey0) / 2;
    if (cx - cheekHalf < 0 || cy - cheekHalf < 0 || cx + cheekHalf >= sw || cy + cheekHalf >= sh) continue;
    float sum = 0;
    for (int y = cy - cheekHalf; y <= cy + cheekHalf; ++y)
      for (int x = cx - cheekHalf; x <= cx + cheekHalf; ++x) sum += mean_[size_t(y) * sw + x];
    cheek[e] = sum / static_cast<float>((2 * cheekHalf + 1) * (2 * cheekHalf + 1));
    cheekKnown[e] = true;
  }

  // Every feature comes to out = gain * luma + offset; both are smooth, so they are made at half resolution,
  // at the centres of the 2x2 blocks, from the masks there.
  const float skinShare = kSkinShare * strengths.skinSmooth;
  const float underShare = kUnderEyeShare * strengths.eyeBagsRemoval;
  const float cornerShare = kCornerShare * strengths.eyeWrinklesRemoval;
  const float liftShare = kShadowLift * strengths.circlesRemoval;
  const float inverseCell = 1.0f / static_cast<float>(m.cell);
  const int middleX = static_cast<int>(0.5f * (eyeL.x + eyeR.x));
  std::vector<float>& gain = square_;
  std::vector<float>& offset = small_;
  // Where each half-resolution column falls between the mask's nodes.
  maskIndex_.resize(sw);
  maskShare_.resize(sw);
  for (int x = 0; x < sw; ++x) {
    const float g =
        std::clamp((static_cast<float>(ex0 + 2 * x) + 0.5f - static_cast<float>(m.x0)) * inverseCell, 0.0f,
                   m.width - 1.0f);
    maskIndex_[x] = std::min(static_cast<int>(g), m.width - 2);
    maskShare_[x] = g - static_cast<float>(maskIndex_[x]);
  }
  for (std::vector<float>* line : {&skinRow_, &underRow_, &cornerRow_}) line->resize(m.width);
  const auto blend_rows = [](const std::vector<float>& plane, int stride, int k, float f,
                             std::vector<float>& line) {
    const float* top = &plane[size_t(k) * stride];
    const float* low = top + stride;
    for (int i = 0; i < stride; ++i) line[i] = top[i] + f * (low[i] - top[i]);
  };
  for (int y = 0; y < sh; ++y) {
    const float gy =
        std::clamp((static_cast<float>(ey0 + 2 * y) + 0.5f - static_cast<float>(m.y0)) * inverseCell, 0.0f,
                   m.height - 1.0f);
    const int j = std::min(static_cast<int>(gy), m.height - 2);
    blend_rows(m.skin, m.width, j, gy - static_cast<float>(j), skinRow_);
    blend_rows(m.underEyes, m.width, j, gy - static_cast<float>(j), underRow_);
    blend_rows(m.eyeCorners, m.width, j, gy - static_cast<float>(j), cornerRow_);
    for (int x = 0; x < sw; ++x) {
      const size_t at = size_t(y) * sw + x;
      const int i = maskIndex_[x];
      const float f = maskShare_[x];
      const float skin = skinRow_[i] + f * (skinRow_[i + 1] - skinRow_[i]);
      const float under = underRow_[i] + f * (underRow_[i + 1] - underRow_[i]);
      const float corner = cornerRow_[i] + f * (cornerRow_[i + 1] - cornerRow_[i]);
      const float share = 1 - (1 - skinShare * skin) * (1 - underShare * under) * (1 - cornerShare * corner);
      // q = a I + b, moved towards by `share`.
      gain[at] = 1 - share * (1 - a_[at]);
      offset[at] = share * b_[at];
      const int e = ex0 + 2 * x < middleX ? 0 : 1;
      if (cheekKnown[e]) offset[at] += liftShare * under * std::max(0.0f, cheek[e] - mean_[at]);
    }
  }

  // Where each column falls between the half-resolution nodes.
  const int columns = rx1 - rx0;
  planeIndex_.resize(columns);
  planeShare_.resize(columns);
  for (int c = 0; c < columns; ++c) {
    const float h = std::clamp(0.5f * static_cast<float>(rx0 + c - ex0) - 0.25f, 0.0f, sw - 1.0f);
    planeIndex_[c] = std::min(static_cast<int>(h), sw - 2);
    planeShare_[c] = h - static_cast<float>(planeIndex_[c]);
  }
  for (std::vector<float>* line : {&gainRow_, &offsetRow_}) line->resize(sw);
  for (std::vector<float>* line : {&gainLine_, &offsetLine_}) line->resize(columns);
  for (int y = ry0; y < ry1; ++y) {
    const float hy = std::clamp(0.5f * static_cast<float>(y - ey0) - 0.25f, 0.0f, sh - 1.0f);
    const int k = std::min(static_cast<int>(hy), sh - 2);
    blend_rows(gain, sw, k, hy - static_cast<float>(k), gainRow_);
    blend_rows(offset, sw, k, hy - static_cast<float>(k), offsetRow_);
    for (int c = 0; c < columns; ++c) {
      const int h = planeIndex_[c];
      const float f = planeShare_[c];
      gainLine_[c] = gainRow_[h] + f * (gainRow_[h + 1] - gainRow_[h]);
      offsetLine_[c] = offsetRow_[h] + f * (offsetRow_[h + 1] - offsetRow_[h]);
    }
    // Where nothing applies, gain is exactly 1 and offset 0, and the pixel keeps its value.
    uint8_t* __restrict row = luma + size_t(y) * pitch + rx0;
    const float* __restrict gains = gainLine_.data();
    const float* __restrict offsets = offsetLine_.data();
    for (int c = 0; c < columns; ++c) {
      const float value = static_cast<float>(row[c]) - 128.0f;
      const float result = gains[c] * value + offsets[c] + 128.5f;
      row[c] = static_cast<uint8_t>(std::min(std::max(result, 0.0f), 255.0f));
    }
  }
}

}  // namespace platform
