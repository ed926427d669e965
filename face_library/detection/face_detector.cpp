// The detector's scan over the jobs, level by level and view by view.
#include "face_library/detection/face_detector.h"

#include <algorithm>
#include <climits>

#include "face_library/common/rect.h"
#include "face_library/common/report.h"
#include "face_library/detection/mlbp.h"
#include "face_library/image/gray_resize.h"

namespace kvo {

Owned<FaceDetector::ImagePyramid> FaceDetector::ImagePyramid::Create(int max_width, int max_height) {
  Owned<ImagePyramid> image_pyramid;
  KVO_CREATE(image_pyramid, FaceDetector::ImagePyramid, max_width, max_height);
  return image_pyramid;
}

int FaceDetector::ImagePyramid::Construct(int max_width, int max_height) {
  KVO_CHECK_ARG(max_width > 0 && max_height > 0);
  const size_t map_bytes = size_t(max_width + kPad_ * 2) * (max_height + kPad_ * 2);
  // clang-format off
  KVO_CHECK_ALLOC(this->image_data_ = static_cast<uint8_t*>(kvo_malloc_aligned(sizeof(uint8_t)* max_width * max_height, 64)));
  KVO_CHECK_ALLOC(this->mlbp_data_ = static_cast<uint8_t*>(kvo_malloc_aligned(sizeof(uint8_t)* (max_width + this->kPad_ * 2) * (max_height + this->kPad_ * 2), 64)));
  // clang-format on
  std::fill_n(mlbp_data_.get(), map_bytes, uint8_t{0});
  max_width_ = width_ = max_width;
  max_height_ = height_ = max_height;
  return kvo_success;
}

int FaceDetector::ImagePyramid::SetSize(int width, int height) {
  KVO_CHECK_ARG(width > 0 && width <= this->max_width_);
  KVO_CHECK_ARG(height > 0 && height <= this->max_height_);
  width_ = width;
  height_ = height;
  return kvo_success;
}

int FaceDetector::ImagePyramid::Resize(const uint8_t* src_data, int src_width, int src_height,
                                       int src_stride) {
  KVO_CHECK(resize_grayimage_nn(this->image_data_.get(), this->width_, this->height_, this->width_, src_data,
                                src_width, src_height, src_stride));
  GenerateMlbp(image_data_.get(), width_, height_, width_, const_cast<uint8_t*>(GetMlbp()), GetStride());
  return kvo_success;
}

int FaceDetector::ImagePyramid::ResizeAndGenerateMlbp(const kvo_image& input_image) {
  return Resize(input_image.data, input_image.width, input_image.height, input_image.stride);
}

int FaceDetector::ImagePyramid::ResizeAndGenerateMlbp(const kvo_image& input_image, int image_row_start,
                                                      int image_row_end) {
  KVO_CHECK_ARG(image_row_start >= 0 && image_row_start < image_row_end &&
                image_row_end <= input_image.height);
  const int src_stride = input_image.stride > 0 ? input_image.stride : input_image.width;
  const uint8_t* const src_data = input_image.data + ptrdiff_t{image_row_start} * src_stride;
  return Resize(src_data, input_image.width, image_row_end - image_row_start, src_stride);
}

Owned<FaceDetector> FaceDetector::Create(uint64_t rop_rip_flags, int max_num_faces) {
  Owned<FaceDetector> detector;
  KVO_CREATE(detector, FaceDetector, rop_rip_flags, max_num_faces);
  return detector;
}

int FaceDetector::Construct(uint64_t rop_rip_flags, int max_num_faces) {
  KVO_CHECK_ARG(rop_rip_flags > 0 && rop_rip_flags <= kEntireRopRipFlags);
  KVO_CHECK_ARG(max_num_faces > 0 && max_num_faces <= kMaxNumSupportedFaces);
  rop_rip_flags_ = rop_rip_flags;
  max_num_faces_ = max_num_faces;
  KVO_CHECK(this->ResetClassifiers());
  return kvo_success;
}

int FaceDetector::SetRopRip(uint64_t rop_rip_flags) {
  if (rop_rip_flags == rop_rip_flags_) return kvo_success;
  KVO_CHECK_ARG(rop_rip_flags > 0 && rop_rip_flags <= kEntireRopRipFlags);
  rop_rip_flags_ = rop_rip_flags;
  KVO_CHECK(this->ResetClassifiers());
  return kvo_success;
}

int FaceDetector::SetMaxNumFaces(int num_faces) {
  KVO_CHECK_ARG(num_faces > 0 && num_faces <= kMaxNumSupportedFaces);
  max_num_faces_ = num_faces;
  return kvo_success;
}

// Every enabled view, and its three quarter turns, which rotated images need.
int FaceDetector::ResetClassifiers() {
  for (const int rop : {-90, 0, 90}) {
    for (int rip = 0; rip < 360; rip += kRipStep) {
      const int index = ViewIndex(rop, rip);
      KVO_ASSERT(index >= 0);
      if (!(rop_rip_flags_ >> index & 1)) continue;
      for (const int turn : {0, 90, 180, 270}) {
        const int rotated = (rip + turn) % 360;
        const int index_rotation = ViewIndex(rop, rotated);
        KVO_ASSERT(index_rotation >= 0);
        Owned<CascadeClassifier>& classifier = classifiers_[index_rotation];
        if (classifier) continue;
        classifier = CascadeClassifier::Create(rop, rotated);
        KVO_ASSERT(classifier);
      }
    }
  }
  return kvo_success;
}

int FaceDetector::Detect(const std::vector<DetectionJob>& jobs, const kvo_image& image,
                         std::vector<DetectedFace>* results) {
  KVO_CHECK_ARG(results != nullptr);
  results->clear();
  if (jobs.empty()) return kvo_success;
  ViewCandidates all;
  KVO_CHECK(DetectJobs(jobs, image, &all));
  MergeCandidates(&all, max_num_faces_, results);
  return kvo_success;
}

int FaceDetector::DetectBiggerFace(const std::vector<DetectionJob>& jobs, const kvo_image& image,
                                   std::vector<DetectedFace>* results, int min_face_size) {
  KVO_CHECK_ARG(min_face_size > 0);
  std::vector<DetectionJob> bigger;
  for (const DetectionJob& job : jobs) {
    if (int64_t{job.GetWidth()} * min_face_size <= int64_t{image.width} * kWindowSize &&
        int64_t{job.GetHeight()} * min_face_size <= int64_t{image.height} * kWindowSize) {
      bigger.push_back(job);
    }
  }
  return Detect(bigger, image, results);
}

int FaceDetector::DetectJobs(const std::vector<DetectionJob>& jobs, const kvo_image& image,
                             ViewCandidates* all) {
  KVO_CHECK_ARG(image.data != nullptr);
  int max_width = 0, max_height = 0;
  for (const DetectionJob& job : jobs) {
    max_width = std::max(max_width, job.GetWidth());
    max_height = std::max(max_height, job.GetHeight());
  }
  KVO_ASSERT(max_width > 0 && max_height > 0);
  KVO_ASSERT(image.width >= max_width && image.height >= max_height);
  Owned<ImagePyramid> image_pyramid = ImagePyramid::Create(max_width, max_height);
  KVO_ASSERT(image_pyramid != nullptr);

  std::vector<CascadeClassifier::Window> classifier_faces;
  const auto scan = [&](int rop, int rip, const uint8_t* map, int height, int first_row) -> int {
    const int model_index = ViewIndex(rop, image.rotation + rip);
    KVO_ASSERT(model_index >= 0);
    CascadeClassifier* const classifier = classifiers_[model_index].get();
    if (!classifier) return kvo_success;
    KVO_CHECK(classifier->Run(map, image_pyramid->GetWidth(), height, image_pyramid->GetStride(),
                              &classifier_faces));
    if (classifier_faces.empty()) return kvo_success;
    for (CascadeClassifier::Window& window : classifier_faces) window.y += first_row;
    const float scale = static_cast<float>(image.width) / image_pyramid->GetWidth();
    AddCandidates(classifier_faces, scale, rop, rip, &(*all)[model_index]);
    return kvo_success;
  };

  for (const DetectionJob& job : jobs) {
    if (job.GetWidth() < kWindowSize || job.GetHeight() < kWindowSize) continue;
    const auto& row_start_ends = job.row_start_ends;
    const auto& rop_rip_angles = job.rop_rip_angles;
    KVO_ASSERT(rop_rip_angles.size() == row_start_ends.size() && !rop_rip_angles.empty() &&
               !row_start_ends.empty());
    const auto [first, end] = row_start_ends[0];
    if (rop_rip_angles.size() == 1 && (first != 0 || end != job.GetHeight())) {
      KVO_ASSERT(first >= 0 && first < end && end <= job.GetHeight());
      const float sy = static_cast<float>(image.height) / job.GetHeight();
      const int image_row_start = static_cast<int>(first * sy);
      const int image_row_end =
          std::max(image_row_start + 1, std::min(image.height, static_cast<int>(end * sy)));
      KVO_CHECK(image_pyramid->SetSize(job.GetWidth(), end - first));
      KVO_CHECK(image_pyramid->ResizeAndGenerateMlbp(image, image_row_start, image_row_end));
      KVO_CHECK(scan(rop_rip_angles[0].first, rop_rip_angles[0].second, image_pyramid->GetMlbp(), end - first,
                     first));
      continue;
    }
    KVO_CHECK(image_pyramid->SetSize(job.GetWidth(), job.GetHeight()));
    KVO_CHECK(image_pyramid->ResizeAndGenerateMlbp(image));
    for (size_t i = 0; i < rop_rip_angles.size(); ++i) {
      const auto [start, stop] = row_start_ends[i];
      KVO_ASSERT(start >= 0 && start <= stop && stop <= job.GetHeight());
      const uint8_t* const mlbp_start =
          image_pyramid->GetMlbp() + ptrdiff_t{start} * image_pyramid->GetStride();
      KVO_CHECK(scan(rop_rip_angles[i].first, rop_rip_angles[i].second, mlbp_start, stop - start, start));
    }
  }
  return kvo_success;
}

}  // namespace kvo
