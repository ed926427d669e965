// The arithmetic of one face slot. The descriptor and the pattern code are the face library's own.
#include "packages/face_detection/core_v2/fld/face_slot.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "face_library/detection/mlbp.h"
#include "face_library/landmarks/regression/descriptor.h"

namespace fld {
namespace {

using Complex = std::complex<float>;

// Turns a face's place in the frame into an upright crop, then into descriptors, point moves and a
// validator cost. Points are handled as complex numbers, so one multiplication both scales and
// turns, and a least-squares fit yields either a SlotPlace or the map of the validator's patch.
// CropSlot and NormalizePatch pass their maps to Resample. Descriptors taken at the points feed
// ApplyStage, which moves the points in slot pixels; ToFrame takes them back. Nothing is kept
// between calls, and the caller owns the buffers.
constexpr float kSlotCentre = kSlotSize / 2.0f;

Complex PointOf(std::span<const float> points, int i) { return {points[2 * i], points[2 * i + 1]}; }

// Bilinear at a point measured from the image's corner, pixel centres at +0.5; the edge repeats.
uint8_t Sample(const Gray& image, float x, float y) {
  x -= 0.5f;
  y -= 0.5f;
  const float fx = std::floor(x), fy = std::floor(y);
  const auto column = [&](float c) { return std::clamp(static_cast<int>(c), 0, image.width - 1); };
  const auto row = [&](float r) {
    return image.data + std::clamp(static_cast<int>(r), 0, image.height - 1) * image.stride;
  };
  // Must come before column and row are called, since converting a float beyond int's range is
  // undefined. NaN fails the comparisons too and gives 0.
  if (!(fx > -2e9f && fx < 2e9f && fy > -2e9f && fy < 2e9f)) return 0;
  const int x0 = column(fx), x1 = column(fx + 1);
  const uint8_t *r0 = row(fy), *r1 = row(fy + 1);
  const float ax = x - fx, ay = y - fy;
  const float top = r0[x0] + ax * (r0[x1] - r0[x0]);
  const float bottom = r1[x0] + ax * (r1[x1] - r1[x0]);
  return static_cast<uint8_t>(std::clamp(top + ay * (bottom - top) + 0.5f, 0.0f, 255.0f));
}

// Fills a width x height picture from the image along the map from the picture's point (X, Y) to the image's
// origin + X * across + Y * down; both measured from the corner.
void Resample(const Gray& image, Complex origin, Complex across, Complex down, int width, int height,
              uint8_t* out, ptrdiff_t stride) {
  if (!image.data || image.width < 1 || image.height < 1) {
    for (int y = 0; y < height; ++y) std::fill_n(out + y * stride, width, uint8_t{0});
    return;
  }
  // The fast path reads pixel ix + 1 and row iy + 1, so a position has to stay below width - 1: at
  // width 320 the limit is 318.999 and the last index read is 319. An image one pixel wide or high
  // has a negative limit and goes through Sample.
  const float last_x = image.width - 1.001f, last_y = image.height - 1.001f;
  for (int y = 0; y < height; ++y) {
    const Complex start = origin + (static_cast<float>(y) + 0.5f) * down + 0.5f * across;
    uint8_t* row = out + y * stride;
    // Inside the image the row needs no clamping: pixel centres at +0.5 make the index p - 0.5.
    const Complex first = start - Complex(0.5f, 0.5f), end = first + static_cast<float>(width - 1) * across;
    // The map is linear, so a row whose two end points are inside lies inside as a whole.
    const bool inside =
        std::min(first.real(), end.real()) >= 0 && std::max(first.real(), end.real()) <= last_x &&
        std::min(first.imag(), end.imag()) >= 0 && std::max(first.imag(), end.imag()) <= last_y;
    if (!inside) {
      for (int x = 0; x < width; ++x) {
        const Complex p = start + static_cast<float>(x) * across;
        row[x] = Sample(image, p.real(), p.imag());
      }
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const float fx = first.real() + x * across.real(), fy = first.imag() + x * across.imag();
      const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
      const float ax = fx - ix, ay = fy - iy;
      const uint8_t* p = image.data + iy * image.stride + ix;
      const float upper = p[0] + ax * (p[1] - p[0]),
                  lower = p[image.stride] + ax * (p[image.stride + 1] - p[image.stride]);
      row[x] = static_cast<uint8_t>(upper + ay * (lower - upper) + 0.5f);
    }
  }
}

}  // namespace

void SlotPlace::ToSlot(float x, float y, float* sx, float* sy) const {
  // Shifts to the box's centre, turns back by the tilt and scales: with size 256 and no tilt, a
  // point 64 to the right of cx lands at 160 + 0.5 * 64 = 192. It divides by size, so the place
  // has to be valid.
  const float k = kSlotFaceSize / size, dx = x - cx, dy = y - cy;
  *sx = kSlotCentre + k * (dx * cosine + dy * sine);
  *sy = kSlotCentre + k * (dy * cosine - dx * sine);
}

void SlotPlace::ToFrame(float sx, float sy, float* x, float* y) const {
  // The exact inverse of ToSlot: the opposite turn and the reciprocal scale.
  const float k = size / kSlotFaceSize, rx = k * (sx - kSlotCentre), ry = k * (sy - kSlotCentre);
  *x = cx + rx * cosine - ry * sine;
  *y = cy + rx * sine + ry * cosine;
}

SlotPlace PlaceOfBox(float x0, float y0, float x1, float y1, float roll_degrees) {
  const float radians = roll_degrees * std::numbers::pi_v<float> / 180;
  // The longer side makes the square, so a 100 x 80 box gets size 100 about the same centre.
  return {.cx = (x0 + x1) / 2,
          .cy = (y0 + y1) / 2,
          .size = std::max(x1 - x0, y1 - y0),
          .cosine = std::cos(radians),
          .sine = std::sin(radians)};
}

SlotPlace PlaceOfShape(std::span<const float, kCoordinates> points,
                       std::span<const float, kCoordinates> mean) {
  Complex p_mean, m_mean;
  for (int i = 0; i < kPoints; ++i) {
    p_mean += PointOf(points, i) / static_cast<float>(kPoints);
    m_mean += PointOf(mean, i) / static_cast<float>(kPoints);
  }
  Complex cross;
  float norm = 0;
  for (int i = 0; i < kPoints; ++i) {
    const Complex m = PointOf(mean, i) - m_mean;
    // Multiplying by the conjugate adds up how far each point is turned and stretched against its
    // mean point; divided by norm, the sum is the best common factor z. Its magnitude is the
    // scale, its direction the tilt.
    cross += (PointOf(points, i) - p_mean) * std::conj(m);
    norm += std::norm(m);
  }
  const Complex z = norm > 0 ? cross / norm : Complex();
  const float size = std::abs(z);
  // Written as a negation so that NaN is refused as well. The default place returned has size 0,
  // which Valid() rejects.
  if (!(size >= 1 && size < 1e6f)) return {};
  // The mean shape's origin is the box's centre, not the average of its points, so the centre is
  // where the fit sends that origin.
  const Complex centre = p_mean - z * m_mean;
  return {.cx = centre.real(),
          .cy = centre.imag(),
          .size = size,
          .cosine = z.real() / size,
          .sine = z.imag() / size};
}

void CropSlot(const Gray& frame, const SlotPlace& place, uint8_t* slot, ptrdiff_t slot_stride, int first_row,
              int rows) {
  // Three mapped slot points fix the whole map: the row's left corner and the steps to one pixel
  // right and one down.
  const float top = static_cast<float>(first_row);
  float x = 0, y = 0, ax = 0, ay = 0, dx = 0, dy = 0;
  place.ToFrame(0, top, &x, &y);
  place.ToFrame(1, top, &ax, &ay);
  place.ToFrame(0, top + 1, &dx, &dy);
  // Rows past the slot's end are cut: first_row 300 with 32 rows fills 20. first_row must not
  // exceed kSlotSize, or the clamp's bounds would cross.
  Resample(frame, {x, y}, {ax - x, ay - y}, {dx - x, dy - y}, kSlotSize,
           std::clamp(rows, 0, kSlotSize - first_row), slot, slot_stride);
}

void DescribePoint(const uint8_t* slot, ptrdiff_t slot_stride, float x, float y, float* descriptor) {
  const kvo::Plane plane{.data = const_cast<uint8_t*>(slot),
                         .width = kSlotSize,
                         .height = kSlotSize,
                         .stride = static_cast<int>(slot_stride)};
  // Points far outside the slot are described where they meet its edge.
  x = std::clamp(x, -64.0f, kSlotSize + 64.0f);
  y = std::clamp(y, -64.0f, kSlotSize + 64.0f);
  kvo::Surf64(plane, kvo::RoundToPixel(x), kvo::RoundToPixel(y), descriptor);
}

// Together at unit length, as the face library's landmarks are; a flat slot stays all 0.
void NormalizeFeatures(float* features) {
  float sum = 0;
  for (int k = 0; k < kFeatures; ++k) sum += features[k] * features[k];
  const float length = std::sqrt(sum);
  // Near-zero lengths would blow noise up to full strength, so they give zeros; the negated test
  // sends NaN the same way.
  if (!(length >= 0.001f)) return void(std::fill_n(features, kFeatures, 0.0f));
  for (int k = 0; k < kFeatures; ++k) features[k] /= length;
}

void DescribePoints(const uint8_t* slot, ptrdiff_t slot_stride, std::span<const float, kCoordinates> points,
                    float* features) {
  for (int i = 0; i < kPoints; ++i) {
    DescribePoint(slot, slot_stride, points[2 * i], points[2 * i + 1], features + i * kDescriptorSize);
  }
  NormalizeFeatures(features);
}

void ApplyStage(const float* regressor, const float* features, std::span<float, kCoordinates> points) {
  std::array<float, kCoordinates> move;
  // The last row is the bias and is added unweighted, so a flat slot with all-zero features still
  // moves the points by it.
  std::copy_n(regressor + ptrdiff_t{kFeatures} * kCoordinates, kCoordinates, move.begin());
  for (int i = 0; i < kFeatures; ++i) {
    const float f = features[i];
    if (f == 0) continue;
    // Rows belong to features and columns to coordinates, so each feature adds its weighted row to
    // all 80 moves.
    const float* row = regressor + ptrdiff_t{i} * kCoordinates;
    for (int k = 0; k < kCoordinates; ++k) move[k] += f * row[k];
  }
  for (int k = 0; k < kCoordinates; ++k) points[k] += move[k];
}

void NormalizePatch(const Gray& frame, std::span<const float, kCoordinates> points,
                    std::span<const float, 2 * kAnchors> anchors, uint8_t* patch) {
  Complex p_mean, a_mean;
  for (int i = 0; i < kAnchors; ++i) {
    p_mean += PointOf(points, kAnchorPoints[i]) / static_cast<float>(kAnchors);
    a_mean += PointOf(anchors, i) / static_cast<float>(kAnchors);
  }
  // patch - a_mean = z (frame - p_mean), in the least squares.
  Complex cross;
  float norm = 0;
  for (int i = 0; i < kAnchors; ++i) {
    const Complex p = PointOf(points, kAnchorPoints[i]) - p_mean;
    // As in PlaceOfShape, but fitted from frame to patch, with the frame points in the divisor.
    cross += (PointOf(anchors, i) - a_mean) * std::conj(p);
    norm += std::norm(p);
  }
  const Complex z = norm > 0 ? cross / norm : Complex();
  // The map is inverted next, so a vanishing or NaN scale gives a black patch instead.
  if (!(std::abs(z) > 1e-6f)) return void(std::fill_n(patch, kPatchSize * kPatchSize, uint8_t{0}));
  const Complex inverse = 1.0f / z;
  // Resample needs patch to frame, p_mean + (patch - a_mean) / z. One pixel down is one pixel
  // across times i, a quarter turn. With z = 0.5, each patch pixel steps 2 frame pixels.
  Resample(frame, p_mean - a_mean * inverse, inverse, Complex(0, 1) * inverse, kPatchSize, kPatchSize, patch,
           kPatchSize);
}

void PatchCodes(const uint8_t* patch, uint8_t* codes) {
  constexpr int kStride = kPatchSize + 2 * kvo::kMlbpPad;
  std::array<uint8_t, kStride * kStride> map;
  // The codes are written from inside a border of kMlbpPad bytes on each side; only the inner 32 x
  // 32 is copied out.
  uint8_t* const origin = map.data() + kvo::kMlbpPad * kStride + kvo::kMlbpPad;
  kvo::GenerateMlbp(patch, kPatchSize, kPatchSize, kPatchSize, origin, kStride);
  for (int y = 0; y < kPatchSize; ++y) std::copy_n(origin + y * kStride, kPatchSize, codes + y * kPatchSize);
}

int32_t ValidatorCost(const uint8_t* codes, const int32_t* x, const int32_t* y, const uint8_t* costs) {
  int32_t sum = 0;
  for (int f = 0; f < kValidatorFeatures; ++f) {
    // Clamping keeps the lookup inside the patch whatever coordinates the data holds.
    const int cx = std::clamp(x[f], 0, kPatchSize - 1), cy = std::clamp(y[f], 0, kPatchSize - 1);
    // Each feature has its own table of 256 costs: feature 2 with code 7 reads entry 519. The sum
    // is at most 256 * 255 = 65280.
    sum += costs[f * kValidatorCodes + codes[cy * kPatchSize + cx]];
  }
  return sum;
}

}  // namespace fld
