// The detector's scan over the jobs, level by level and view by view.
#include "face_library/detection/face_detector.h"

#include <algorithm>
#include <climits>

#include "face_library/common/parallel.h"
#include "face_library/common/rect.h"
#include "face_library/common/report.h"
#include "face_library/detection/mlbp.h"
#include "face_library/image/gray_resize.h"

namespace kvo {
namespace {

// Rough costs on one core, which decide whether a scan is worth sharing among threads: a pixel of a level
// resized and coded, and a window position of one view.
constexpr double kLevelPixelNs = 1;
constexpr double kWindowNs = 3.5;

}  // namespace

Owned<FaceDetector::ImagePyramid> FaceDetector::ImagePyramid::Create(int max_width, int max_height) {
  Owned<ImagePyramid> image_pyramid;
  KVO_CREATE(image_pyramid, FaceDetector::ImagePyramid, max_width, max_height);
  return image_pyramid;
}

// Allocates for the largest level once, so that SetSize can switch to any smaller one without
// allocating. The map has a border of kPad_ on each side: a 100 x 50 level needs 106 x 56 bytes.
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

// GetStride and GetMlbp follow the current width, so the codes of an earlier size can't be read
// after this call; a ResizeAndGenerateMlbp has to come next.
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
  // GetMlbp points at code (0, 0), past the border, as GenerateMlbp expects. The cast only lifts
  // the const of the getter, since the block belongs to this object.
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
  // The stride is settled here because the first row's address is computed from it; 0 or less
  // means packed rows.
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

// Unchanged flags return at once. After a change, classifiers made earlier stay, as
// ResetClassifiers fills only empty slots.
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
      // Bit `index` of the flags enables the view whose classifier sits at the same index.
      if (!(rop_rip_flags_ >> index & 1)) continue;
      // DetectJobs adds the image's rotation to a view's rip when it picks the classifier. An
      // enabled rip of 30 therefore needs those at 30, 120, 210 and 300.
      for (const int turn : {0, 90, 180, 270}) {
        const int rotated = (rip + turn) % 360;
        const int index_rotation = ViewIndex(rop, rotated);
        KVO_ASSERT(index_rotation >= 0);
        Owned<CascadeClassifier>& classifier = classifiers_[index_rotation];
        // Enabled views can share turns: rips 0 and 90 lead to the same four classifiers, which
        // are made once.
        if (classifier) continue;
        classifier = CascadeClassifier::Create(rop, rotated);
        KVO_ASSERT(classifier);
      }
    }
  }
  return kvo_success;
}

// The results are cleared before any work, so a failing scan leaves them empty. An empty job list
// succeeds without a look at the image.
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
    // Keeps the levels on which a window covers at least min_face_size image pixels in both
    // directions. With an image 640 wide and a minimum of 64, width * 64 <= 640 * 32 keeps levels
    // up to 320 wide. If none is left, Detect succeeds with no faces.
    if (int64_t{job.GetWidth()} * min_face_size <= int64_t{image.width} * kWindowSize &&
        int64_t{job.GetHeight()} * min_face_size <= int64_t{image.height} * kWindowSize) {
      bigger.push_back(job);
    }
  }
  return Detect(bigger, image, results);
}

// The pyramid of job `index`, big enough for it; pyramids only grow, so that frames allocate nothing.
FaceDetector::ImagePyramid* FaceDetector::PyramidFor(size_t index, int width, int height) {
  // Growing the vector moves the owners, not the pyramids, so pointers handed out for earlier jobs
  // stay valid.
  if (pyramids_.size() <= index) pyramids_.resize(index + 1);
  Owned<ImagePyramid>& pyramid = pyramids_[index];
  if (!pyramid || pyramid->GetMaxWidth() < width || pyramid->GetMaxHeight() < height) {
    // Each dimension keeps its larger value: a 320 x 100 pyramid asked for 200 x 240 becomes 320 x
    // 240. The old one is replaced, so its pointer must not be kept from one call to the next.
    const int max_width = pyramid ? std::max(pyramid->GetMaxWidth(), width) : width;
    const int max_height = pyramid ? std::max(pyramid->GetMaxHeight(), height) : height;
    pyramid = ImagePyramid::Create(max_width, max_height);
  }
  return pyramid.get();
}

// The levels' maps are made at once, then each view scans all its levels on a thread of its own; the windows
// are gathered afterwards in the jobs' order, so that the result is the same on any number of threads.
int FaceDetector::DetectJobs(const std::vector<DetectionJob>& jobs, const kvo_image& image,
                             ViewCandidates* all) {
  KVO_CHECK_ARG(image.data != nullptr);
  int max_width = 0, max_height = 0;
  for (const DetectionJob& job : jobs) {
    max_width = std::max(max_width, job.GetWidth());
    max_height = std::max(max_height, job.GetHeight());
  }
  KVO_ASSERT(max_width > 0 && max_height > 0);
  // Levels only shrink the image, so the scales computed from them below are at least 1.
  KVO_ASSERT(image.width >= max_width && image.height >= max_height);

  // One map per job: all its rows, or those of its single view's slice.
  struct Level {
    ImagePyramid* pyramid = nullptr;
    int first_row = 0;  // of the job's level at the map's row 0
    int code = kvo_success;
  };
  std::vector<Level> levels(jobs.size());
  for (size_t j = 0; j < jobs.size(); ++j) {
    const DetectionJob& job = jobs[j];
    // No window fits such a level. Its pyramid stays null, which makes the later loops pass over
    // it, and its code stays kvo_success.
    if (job.GetWidth() < kWindowSize || job.GetHeight() < kWindowSize) continue;
    KVO_ASSERT(job.rop_rip_angles.size() == job.row_start_ends.size() && !job.rop_rip_angles.empty());
    const auto [first, end] = job.row_start_ends[0];
    // With a single view on part of the rows, only that slice is resized and coded. With several
    // views the whole level is made, since they share its map.
    if (job.rop_rip_angles.size() == 1 && (first != 0 || end != job.GetHeight())) {
      KVO_ASSERT(first >= 0 && first < end && end <= job.GetHeight());
      levels[j].first_row = first;
    }
    for (const auto& [start, stop] : job.row_start_ends)
      KVO_ASSERT(start >= 0 && start <= stop && stop <= job.GetHeight());
    // Done before the threads start, because PyramidFor may resize the shared vector; afterwards
    // each thread touches only its own job's pyramid.
    levels[j].pyramid = PyramidFor(j, job.GetWidth(), job.GetHeight());
    KVO_ASSERT(levels[j].pyramid != nullptr);
  }
  double level_ns = 0;
  for (const DetectionJob& job : jobs) level_ns += kLevelPixelNs * job.GetWidth() * job.GetHeight();
  ParallelFor(static_cast<int>(jobs.size()), level_ns, [&](int j) {
    const DetectionJob& job = jobs[j];
    Level& level = levels[j];
    if (!level.pyramid) return;
    const auto [first, end] = job.row_start_ends[0];
    if (job.rop_rip_angles.size() == 1 && (first != 0 || end != job.GetHeight())) {
      const float sy = static_cast<float>(image.height) / job.GetHeight();
      // Level rows become image rows. For rows 100 to 200 of a level 400 high and an image 800
      // high, sy is 2 and image rows 200 to 400 are resized to 100 rows.
      const int image_row_start = static_cast<int>(first * sy);
      // The slice keeps at least one row and ends inside the image, whatever the rounding of the
      // product.
      const int image_row_end =
          std::max(image_row_start + 1, std::min(image.height, static_cast<int>(end * sy)));
      level.code = level.pyramid->SetSize(job.GetWidth(), end - first);
      if (level.code >= 0)
        level.code = level.pyramid->ResizeAndGenerateMlbp(image, image_row_start, image_row_end);
      return;
    }
    level.code = level.pyramid->SetSize(job.GetWidth(), job.GetHeight());
    if (level.code >= 0) level.code = level.pyramid->ResizeAndGenerateMlbp(image);
  });
  // The threads can't return an error themselves, so each leaves its code in its level and the
  // codes are checked once all are done.
  for (const Level& level : levels) KVO_CHECK(level.code);

  // Every scan in the jobs' order, and the views that make them.
  struct Scan {
    size_t job;
    int rop, rip, model_index;
    int start, stop;  // rows of the level
    std::vector<CascadeClassifier::Window> windows;
  };
  std::vector<Scan> scans;
  std::vector<int> views;  // model indices, in order of first use
  for (size_t j = 0; j < jobs.size(); ++j) {
    if (!levels[j].pyramid) continue;
    for (size_t i = 0; i < jobs[j].rop_rip_angles.size(); ++i) {
      const auto [rop, rip] = jobs[j].rop_rip_angles[i];
      // The model follows the image's rotation while the scan keeps the job's rip. With a rotation
      // of 90, a rip of 30 is scanned by the model at 120 but its windows are recorded under 30.
      const int model_index = ViewIndex(rop, image.rotation + rip);
      KVO_ASSERT(model_index >= 0);
      // A view without a classifier is skipped and is not an error.
      if (!classifiers_[model_index]) continue;
      const auto [start, stop] = jobs[j].row_start_ends[i];
      scans.push_back(
          {.job = j, .rop = rop, .rip = rip, .model_index = model_index, .start = start, .stop = stop});
      // Listing each model once gives it to a single thread, so no classifier runs twice at the
      // same time and each scan's windows have one writer.
      if (std::find(views.begin(), views.end(), model_index) == views.end()) views.push_back(model_index);
    }
  }
  std::vector<int> codes(views.size(), kvo_success);
  double scan_ns = 0;
  for (const Scan& scan : scans)
    scan_ns += kWindowNs * levels[scan.job].pyramid->GetWidth() * (scan.stop - scan.start);
  ParallelFor(static_cast<int>(views.size()), scan_ns, [&](int v) {
    CascadeClassifier* const classifier = classifiers_[views[v]].get();
    for (Scan& scan : scans) {
      // A failed scan ends the work of its view; the other views carry on, and the failure is
      // returned after the loop.
      if (scan.model_index != views[v] || codes[v] < 0) continue;
      const ImagePyramid& pyramid = *levels[scan.job].pyramid;
      // A slice's map starts at first_row: a scan from level row 100 on a slice that begins at 100
      // reads from map row 0. On a whole level first_row is 0.
      const int map_row = scan.start - levels[scan.job].first_row;
      const uint8_t* const map = pyramid.GetMlbp() + ptrdiff_t{map_row} * pyramid.GetStride();
      codes[v] = classifier->Run(map, pyramid.GetWidth(), scan.stop - scan.start, pyramid.GetStride(),
                                 &scan.windows);
    }
  });
  for (const int code : codes) KVO_CHECK(code);
  for (Scan& scan : scans) {
    if (scan.windows.empty()) continue;
    // Run was given a map that begins at the scan's first row, so its rows are moved back to those
    // of the level before scaling.
    for (CascadeClassifier::Window& window : scan.windows) window.y += scan.start;
    // The ratio of the widths serves both axes. An image 640 wide and a level 160 wide give 4, so
    // a window of 32 covers 128 pixels.
    const float scale = static_cast<float>(image.width) / levels[scan.job].pyramid->GetWidth();
    AddCandidates(scan.windows, scale, scan.rop, scan.rip, &(*all)[scan.model_index]);
  }
  return kvo_success;
}

}  // namespace kvo
