// Finds faces in a gray image for a list of detection jobs: resize, pattern map, cascades, merge.
#pragma once

#include <array>
#include <vector>

#include "face_library/common/angles.h"
#include "face_library/common/memory.h"
#include "face_library/detection/cascade_classifier.h"
#include "face_library/detection/detection_job.h"
#include "face_library/detection/face_candidates.h"

namespace kvo {

class FaceDetector {
 public:
  // One level: the resized image and its pattern map, with a zero border.
  class ImagePyramid {
   public:
    static Owned<ImagePyramid> Create(int max_width, int max_height);
    int Construct(int max_width, int max_height);

    int SetSize(int width, int height);
    int ResizeAndGenerateMlbp(const kvo_image& input_image);
    // From the image's rows [image_row_start, image_row_end) only.
    int ResizeAndGenerateMlbp(const kvo_image& input_image, int image_row_start, int image_row_end);

    const uint8_t* GetMlbp() const { return mlbp_data_.get() + kPad_ * GetStride() + kPad_; }
    const uint8_t* GetImage() const { return image_data_.get(); }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    int GetStride() const { return width_ + 2 * kPad_; }
    int GetMaxWidth() const { return max_width_; }
    int GetMaxHeight() const { return max_height_; }

   private:
    int Resize(const uint8_t* src_data, int src_width, int src_height, int src_stride);

    static constexpr int kPad_ = 3;
    int max_width_ = 0;
    int max_height_ = 0;
    int width_ = 0;
    int height_ = 0;
    OwnedAlignedBlock<uint8_t> image_data_;
    OwnedAlignedBlock<uint8_t> mlbp_data_;
  };

  static Owned<FaceDetector> Create(uint64_t rop_rip_flags, int max_num_faces);
  int Construct(uint64_t rop_rip_flags, int max_num_faces);

  int SetRopRip(uint64_t rop_rip_flags);
  int SetMaxNumFaces(int num_faces);
  int GetMaxNumFaces() const { return max_num_faces_; }
  int ResetClassifiers();

  int Detect(const std::vector<DetectionJob>& jobs, const kvo_image& image,
             std::vector<DetectedFace>* results);
  int DetectBiggerFace(const std::vector<DetectionJob>& jobs, const kvo_image& image,
                       std::vector<DetectedFace>* results, int min_face_size);

 private:
  int DetectJobs(const std::vector<DetectionJob>& jobs, const kvo_image& image, ViewCandidates* all);
  ImagePyramid* PyramidFor(size_t index, int width, int height);

  uint64_t rop_rip_flags_ = 0;
  int32_t max_num_faces_ = kMaxNumSupportedFaces;
  std::array<Owned<CascadeClassifier>, kNumViews> classifiers_;
  std::vector<Owned<ImagePyramid>> pyramids_;  // one per job of a call, kept for the next
};

}  // namespace kvo
