#include "platform/video_processor/face_finder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "face_library/kvo_face_detection.h"
#include "face_library/kvo_facial_landmark_detection.h"

namespace platform {
namespace {

// The library works on about this many rows.
constexpr int kDetectionRows = 360;
constexpr int kMinConfidence = 45;
// The whole search has no tracking to confirm what it finds, and takes blotchy noise for faces of up to about
// 58: its faces stand in for the tracker's only above this.
constexpr int kMinSearchConfidence = 60;
// Faces a camera sees in a call: upright or with the head tilted well over, turned at most half way, not
// tiny.
constexpr uint16_t kRipRange = 60;
constexpr uint16_t kRopRange = 30;
constexpr float kMinFaceRatio = 0.1f;
// A new face is found within this many frames; the faces already found are tracked on every frame.
constexpr int kRolloverFrames = 30;
// Landmarks move towards their new place by this share per frame; a jump of this many face widths is followed
// at once.
constexpr float kEase = 0.45f;
constexpr float kJump = 0.08f;

// One reduced row: the rounded means of `factor` x `factor` blocks, from the column sums of their rows.
template <int kFactor>
void ReduceRow(const uint16_t* columns, uint8_t* out, int width, int factor) {
  const int f = kFactor > 0 ? kFactor : factor;
  // The reciprocal of the area with 24 fraction bits: exact after rounding, and within 32 bits, for every
  // sum.
  const uint32_t reciprocal = ((1u << 24) + f * f - 1) / (f * f);
  for (int x = 0; x < width; ++x) {
    uint32_t sum = 0;
    for (int dx = 0; dx < f; ++dx) sum += columns[x * f + dx];
    out[x] = static_cast<uint8_t>(((sum + f * f / 2) * reciprocal) >> 24);
  }
}

}  // namespace

std::unique_ptr<FaceFinder> FaceFinder::Create() {
  kvo_face_detection* detector = nullptr;
  kvo_facial_landmark_detection* landmarks = nullptr;
  if (kvo_face_detection_create(nullptr, &detector) != kvo_success) return nullptr;
  if (kvo_facial_landmark_detection_create(nullptr, &landmarks, kLandmarks) != kvo_success) {
    kvo_face_detection_destroy(detector);
    return nullptr;
  }
  return std::unique_ptr<FaceFinder>(new FaceFinder(detector, landmarks));
}

FaceFinder::~FaceFinder() {
  kvo_facial_landmark_detection_destroy(landmarks_);
  kvo_face_detection_destroy(detector_);
}

void FaceFinder::Reduce(const uint8_t* luma, int pitch, int width, int height) {
  const int factor = std::max(1, (height + kDetectionRows / 2) / kDetectionRows);
  const int w = width / factor, h = height / factor;
  if (factor != factor_ || w != reducedWidth_ || h != reducedHeight_) {
    factor_ = factor;
    reducedWidth_ = w;
    reducedHeight_ = h;
    reduced_.assign(size_t(w) * h, 0);
    columns_.assign(size_t(w) * factor, 0);
    searched_ = false;
  }
  if (factor == 1) {
    for (int y = 0; y < h; ++y) std::memcpy(&reduced_[size_t(y) * w], luma + size_t(y) * pitch, w);
    return;
  }
  const int span = w * factor;
  for (int y = 0; y < h; ++y) {
    // A block's sum fits 16 bits up to a factor of 16, frames of 5,000 rows.
    const uint8_t* row = luma + size_t(y * factor) * pitch;
    for (int x = 0; x < span; ++x) columns_[x] = row[x];
    for (int dy = 1; dy < factor; ++dy) {
      row += pitch;
      for (int x = 0; x < span; ++x) columns_[x] = static_cast<uint16_t>(columns_[x] + row[x]);
    }
    uint8_t* out = &reduced_[size_t(y) * w];
    if (factor == 2)
      ReduceRow<2>(columns_.data(), out, w, factor);
    else
      ReduceRow<0>(columns_.data(), out, w, factor);
  }
}

std::span<const FaceShape> FaceFinder::Find(const uint8_t* luma, int pitch, int width, int height,
                                            uint32_t limit) {
  faces_.clear();
  const int32_t wanted = static_cast<int32_t>(std::clamp<uint32_t>(limit, 0, 16));
  if (wanted == 0 || !luma) return faces_;
  Reduce(luma, pitch, width, height);
  if (wanted != limit_) {
    kvo_face_detection_parameters params;
    kvo_face_detection_default_parameters(0, &params);
    params.max_num_faces = wanted;
    params.rip_range = kRipRange;
    params.rop_range = kRopRange;
    params.min_face_ratio = kMinFaceRatio;
    params.num_rollover_frames = kRolloverFrames;
    if (kvo_face_detection_set_parameters(detector_, &params) != kvo_success) return faces_;
    limit_ = wanted;
    searched_ = false;
  }
  kvo_image image = {.data = reduced_.data(),
                     .size = reducedWidth_ * reducedHeight_,
                     .width = reducedWidth_,
                     .height = reducedHeight_,
                     .format = kvo_format_gray,
                     .stride = reducedWidth_};
  std::array<kvo_face_detection_result, 16> results{};
  int32_t count = 0;
  if (!searched_) {
    // The first frame is searched whole, so that a face shows from the start. Until the tracker, which
    // spreads its search over frames, has found them too, the faces of that search stand in.
    count = kvo_face_detection_run_in_image(detector_, &image, results.data(), limit_);
    const auto end = std::remove_if(results.begin(), results.begin() + std::max(count, 0),
                                    [](const auto& r) { return r.confidence <= kMinSearchConfidence; });
    count = static_cast<int32_t>(end - results.begin());
    held_ = results;
    heldCount_ = count;
    heldFrames_ = kRolloverFrames;
    searched_ = true;
  } else {
    count = kvo_face_detection_run_in_preview(detector_, &image, results.data(), limit_);
    if (count > 0) {
      heldFrames_ = 0;
    } else if (heldFrames_ > 0) {
      --heldFrames_;
      results = held_;
      count = heldCount_;
    }
  }
  const float scale = static_cast<float>(factor_);
  for (int32_t i = 0; i < count; ++i) {
    const kvo_face_detection_result& result = results[i];
    if (result.confidence <= kMinConfidence) continue;
    kvo_facial_landmark_detection_result points;
    if (kvo_facial_landmark_detection_run(landmarks_, &image, result.rect, result.rip_angle, &points) !=
        kvo_success)
      continue;
    FaceShape& face = faces_.emplace_back();
    face.trackingId = result.tracking_id;
    for (int k = 0; k < kLandmarks; ++k)
      face.points[k] = {(points.points[2 * k] + 0.5f) * scale - 0.5f,
                        (points.points[2 * k + 1] + 0.5f) * scale - 0.5f};
    Ease(face);
  }
  previous_ = faces_;
  return faces_;
}

void FaceFinder::Ease(FaceShape& face) const {
  const auto before = std::find_if(previous_.begin(), previous_.end(), [&](const FaceShape& f) {
    return f.trackingId >= 0 && f.trackingId == face.trackingId;
  });
  if (before == previous_.end()) return;
  const float faceWidth =
      std::hypot(face.points[14].x - face.points[22].x, face.points[14].y - face.points[22].y);
  float moved = 0;
  for (int k = 0; k < kLandmarks; ++k)
    moved += std::hypot(face.points[k].x - before->points[k].x, face.points[k].y - before->points[k].y);
  moved /= kLandmarks;
  if (moved > kJump * faceWidth) return;
  // A slow drift is eased, a steady motion less so.
  const float share = kEase + (1 - kEase) * moved / (kJump * faceWidth);
  for (int k = 0; k < kLandmarks; ++k) {
    face.points[k].x = before->points[k].x + share * (face.points[k].x - before->points[k].x);
    face.points[k].y = before->points[k].y + share * (face.points[k].y - before->points[k].y);
  }
}

}  // namespace platform
