// The arithmetic of one face slot of the landmark regressor, shared by its kernels and its trainer: the
// upright crop of a face, the descriptors of its points, a regression stage, and the validator's patch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fld {

inline constexpr int kPoints = 40;
inline constexpr int kCoordinates = 2 * kPoints;
inline constexpr int kStages = 6;
inline constexpr int kDescriptorSize = 64;
inline constexpr int kFeatures = kPoints * kDescriptorSize;
inline constexpr int kRegressorRows = kFeatures + 1;  // the features, then the bias
inline constexpr int kSlotSize = 320;                 // a slot is this many pixels both ways
inline constexpr float kSlotFaceSize = 128;           // the side of the face box in a slot
inline constexpr int kPatchSize = 32;                 // of the validator
inline constexpr int kAnchors = 18;                   // points that place the validator's patch
inline constexpr int kValidatorFeatures = 256;
inline constexpr int kValidatorCodes = 256;
// A face passes the validator when its costs add up to at most this.
inline constexpr int32_t kValidatorThreshold = kValidatorFeatures * 128;

// The points of the 40 that place the validator's patch: brows, eye corners, nose and mouth corners.
inline constexpr std::array<int, kAnchors> kAnchorPoints = {0,  3,  4,  7,  8,  10, 12, 14, 16,
                                                            17, 19, 20, 22, 23, 25, 26, 29, 37};

// A gray plane.
struct Gray {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  ptrdiff_t stride = 0;
};

// Where a slot sits in the frame: its face box, a square of `size` frame pixels about `center`, turned
// clockwise by the angle whose cosine and sine are given. The box is upright and kSlotFaceSize high in the
// slot.
struct SlotPlace {
  float cx = 0, cy = 0;
  float size = 0;
  float cosine = 1, sine = 0;

  bool Valid() const { return size >= 1; }
  // From frame to slot pixels and back.
  void ToSlot(float x, float y, float* sx, float* sy) const;
  void ToFrame(float sx, float sy, float* x, float* y) const;
};

// The box of a detector: corners in frame pixels, and its tilt in degrees, clockwise.
SlotPlace PlaceOfBox(float x0, float y0, float x1, float y1, float roll_degrees);
// The similarity that best takes the mean shape (in box sides about the box's centre) onto the points.
SlotPlace PlaceOfShape(std::span<const float, kCoordinates> points,
                       std::span<const float, kCoordinates> mean);

// The slot's picture, or `rows` of it from `first_row` on (`slot` points at that row): the frame resampled
// bilinearly, edges repeated.
void CropSlot(const Gray& frame, const SlotPlace& place, uint8_t* slot, ptrdiff_t slot_stride,
              int first_row = 0, int rows = kSlotSize);

// The descriptors of the 40 points in slot pixels, together at unit length; all 0 where the slot is flat.
void DescribePoints(const uint8_t* slot, ptrdiff_t slot_stride, std::span<const float, kCoordinates> points,
                    float* features);
// The same in two steps: each point's 64 values, then all of them to unit length.
void DescribePoint(const uint8_t* slot, ptrdiff_t slot_stride, float x, float y, float* descriptor);
void NormalizeFeatures(float* features);

// Moves the points in slot pixels by one stage: a regressor of kRegressorRows rows of kCoordinates.
void ApplyStage(const float* regressor, const float* features, std::span<float, kCoordinates> points);

// The validator's 32 x 32 patch: the face brought upright by the similarity that takes its anchor points onto
// `anchors` (kAnchors x, y pairs in patch pixels).
void NormalizePatch(const Gray& frame, std::span<const float, kCoordinates> points,
                    std::span<const float, 2 * kAnchors> anchors, uint8_t* patch);
// The pattern codes of a patch, kPatchSize x kPatchSize, 0 within 2 of its edge.
void PatchCodes(const uint8_t* patch, uint8_t* codes);
// The sum of the validator's costs; at most kValidatorThreshold is a face.
int32_t ValidatorCost(const uint8_t* codes, const int32_t* x, const int32_t* y, const uint8_t* costs);

}  // namespace fld
