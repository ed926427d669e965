// Cuts a face out of its image: a crop for an upright one, a warp for a tilted one.
#include "face_library/landmarks/regression/normalized_face.h"

#include "face_library/common/fixed_point.h"
#include "face_library/common/rect.h"
#include "face_library/common/report.h"

namespace kvo {
namespace {

// Cuts a face out at a standard size and carries shapes there and back. The angle decides between
// a crop and a warp; both write the same pixel buffer, so Construct must come first. Each records
// how it mapped the face, as an origin and scale or as a diagonal. Restore undoes whichever came
// last, so it must follow the transform of the same face.
constexpr int kMinWarpAngle = 15;
constexpr float kFaceHeight = 128;
constexpr float kCropMargin = 0.6f;
// Top left corner and centre of the face in the warped image. A square face spans 96 to 224, which
// is 128 pixels, in the middle of 320.
constexpr Segment kNormDiagonal = {96, 96, 160, 160};

// Convert takes the target segment first, the reverse of the order here.
int MapShape(const Segment& from, const Segment& to, FacialLandmarkShape* shape) {
  return shape->Convert(to.x1, to.y1, to.x2, to.y2, from.x1, from.y1, from.x2, from.y2);
}

}  // namespace

int NormalizedFace::Construct() {
  resize_buffer_ = static_cast<uint8_t*>(kvo_malloc_aligned(size_t{kNormImageW} * kNormImageW, 64));
  KVO_ASSERT(this->resize_buffer_ != nullptr);
  resized_.data = resize_buffer_.get();
  return kvo_success;
}

int NormalizedFace::TransformResizedImageAndShape(const Plane& image, const kvo_rect& face, int rip,
                                                  FacialLandmarkShape* shape) {
  // At 14 degrees the face is cropped with its tilt left in; at 15 it is turned upright.
  warped_ = rip <= -kMinWarpAngle || rip >= kMinWarpAngle;
  return warped_ ? Warp(image, face, rip, shape) : Crop(image, face, shape);
}

int NormalizedFace::Crop(const Plane& image, const kvo_rect& face, FacialLandmarkShape* shape) {
  // A face 100 high gets 60 pixels above and below. The crop is then about 221 high, or 283 after
  // scaling by 1.28, within the limit of 320.
  const float margin_x = kCropMargin * Width(face), margin_y = kCropMargin * Height(face);
  const int x0 = std::max(0, RoundToPixel(face.left - margin_x));
  const int y0 = std::max(0, RoundToPixel(face.top - margin_y));
  // The resize reads one pixel further.
  const int x1 = std::min(image.width - 2, RoundToPixel(face.right + margin_x));
  const int y1 = std::min(image.height - 2, RoundToPixel(face.bottom + margin_y));
  // Fails when the face lies so far outside that nothing of the image is left.
  KVO_CHECK_ARG(x0 <= x1 && y0 <= y1);

  origin_ = {static_cast<float>(x0), static_cast<float>(y0)};
  scale_ = kFaceHeight / Height(face);
  const Plane crop{
      .data = image.At(x0, y0), .width = x1 - x0 + 1, .height = y1 - y0 + 1, .stride = image.stride};
  KVO_CHECK(FldUtil::CropResizeImageWhole(crop, this->scale_, &this->resized_));
  // Moves first and scales second; Restore goes the other way round. With origin 50 and scale
  // 1.28, x = 150 becomes 128, and 128 / 1.28 + 50 is 150 again.
  shape->Translate(-origin_.x, -origin_.y);
  shape->Scale(scale_, scale_);
  return kvo_success;
}

int NormalizedFace::Warp(const Plane& image, const kvo_rect& face, int rip, FacialLandmarkShape* shape) {
  const int cx = (face.left + face.right) / 2, cy = (face.top + face.bottom) / 2;
  // The products have 16 fraction bits and can outgrow an int, hence 64 bits. At 90 degrees an
  // offset of (-50, -50) turns into (50, -50).
  const int64_t dx = face.left - cx, dy = face.top - cy, cosine = cos_q16(rip), sine = sin_q16(rip);
  diagonal_ = {.x1 = cx + static_cast<int>((dx * cosine - dy * sine) >> 16),
               .y1 = cy + static_cast<int>((dx * sine + dy * cosine) >> 16),
               .x2 = cx,
               .y2 = cy};
  // The warp takes its output size from here, and an earlier crop may have left a smaller one.
  resized_.width = resized_.height = resized_.stride = kNormImageW;
  KVO_CHECK(FldUtil::WarpImageBy2PointsF(image, this->diagonal_, this->resized_, kNormDiagonal));
  return MapShape(diagonal_, kNormDiagonal, shape);
}

int NormalizedFace::Restore(FacialLandmarkShape* shape) const {
  if (warped_) return MapShape(kNormDiagonal, diagonal_, shape);
  shape->Scale(1 / scale_, 1 / scale_);
  shape->Translate(origin_.x, origin_.y);
  return kvo_success;
}

}  // namespace kvo
