// The kernel face back end.
#include "packages/face_detection/core_v2/face_detection.h"

#include <cstring>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/task.h"
#include "gk4nn/utility/dbg/dumper.h"
#include "packages/face_detection/core_v2/fd/program.h"
#include "packages/face_detection/core_v2/fld/program.h"
#include "packages/face_detection/record/geometry.h"

namespace face {
namespace {

constexpr uint32_t kTimeoutMs = 5000;
// 64 records of 16 bytes each, so 1024 bytes.
constexpr uint32_t kResultBytes = fd::kMaxResults * sizeof(fd::MergedFace);
// The position of a size here is the index of its buffer in work_, which LoadFrameAndRun uses by
// number, so reordering these changes which stage gets which buffer.
constexpr uint32_t kWorkBytes[] = {256, 128, 4, 4};

// One switch per entry of fd::kViewModels. The upright frontal view is on in every mode; the two
// tilted and two profile views join it only for kModeAllViews.
std::array<uint32_t, fd::kViews> ViewSwitches(int mode) {
  const uint32_t all = mode == kModeAllViews;
  return {1, all, all, all, all};
}

}  // namespace

// A constructor has no status to return, so a failed Construct drops both detectors, and
// LoadFrameAndRun then answers GK_NOT_BUILT.
FaceDetectionV2::FaceDetectionV2(const FaceDetectorParams& params) {
  ScopedTimer timer("face::FaceDetectionV2::FaceDetectionV2");
  if (Construct(params) < 0) {
    landmarks_.reset();
    detector_.reset();
  }
}

int FaceDetectionV2::Construct(const FaceDetectorParams& params) {
  static constexpr const char* kName = "face::FaceDetectionV2::FaceDetectionV2";
  GkDevice* device = params.device;
  // A device passed in stays the caller's; ownDevice_ is filled only when there is none.
  if (!device) {
    ownDevice_ = gk::MakeDevice();
    device = ownDevice_.get();
  }
  if (!device) return GK_NULL_POINTER;
  const auto check = [](int status, const char* message) {
    return status == 0 ? 0 : gk::CheckStatus(status, __FILE__, __LINE__, kName, message);
  };
  GK_RETURN_IF_FAILED(check(gk::LoadProgram(device, fd::Program(), fdProgram_), "Can't load FD programs"));
  GK_RETURN_IF_FAILED(check(gk::LoadProgram(device, fld::Program(), fldProgram_), "Can't load FLD programs"));
  GK_RETURN_IF_FAILED(check(device->CreateQueue(queue_), nullptr));
  // The minimum face arrives as a fraction of the frame height: 0.25 of 720 rows is 180 pixels.
  const int minFace = TruncateToPixel(static_cast<float>(params.height) * params.minFace);
  mode_ = params.mode;
  // Set before any surface is created, because the destructor takes the device from this context
  // to release them.
  fdParams_ = {.ctx = {device, fdProgram_.get(), queue_},
               .width = params.width,
               .height = params.height,
               .min_face = minFace,
               .max_faces = kMaxFaces,
               .views = ViewSwitches(params.mode)};
  fldParams_ = {.ctx = {device, fldProgram_.get(), queue_},
                .width = params.width,
                .height = params.height,
                .max_faces = kMaxFaces,
                .min_face_size = minFace,
                .use_scoreboard = 1};
  detector_ = std::make_unique<fd::Detector>(fdParams_);
  landmarks_ = std::make_unique<fld::Detector>(fldParams_);
  results_ = gk::CreateSurface1DUP(device, kResultBytes);
  resultCount_ = gk::CreateSurface1DUP(device, 4);
  // Two floats per row and one row per point: point p of slot s is row s * kPoints + p, the layout
  // GetFaces slices.
  landmarkSurface_ = gk::CreateSurface2D(device, 2, fld::kSlots * fld::kPoints, gk::Format::kR32Float);
  exitFlags_ = gk::CreateSurface1D(device, 256);
  if (!results_ || !resultCount_ || !landmarkSurface_ || !exitFlags_) return GK_FAILURE;
  // This fill is neither a held flag nor the rest value 1, so on the first frame the merge carries
  // no face over and the cascades search.
  GK_RETURN_IF_FAILED(check(exitFlags_.AsBuffer()->InitSurface(0xffffffffu), nullptr));
  for (const uint32_t bytes : kWorkBytes) {
    work_.push_back(gk::CreateSurface1D(device, bytes));
    if (!work_.back()) return GK_FAILURE;
  }
  return 0;
}

FaceDetectionV2::~FaceDetectionV2() {
  GkDevice* device = fdParams_.ctx.device;
  if (device) {
    gk::DestroySurfaces(device, {results_, resultCount_, exitFlags_, landmarkSurface_});
    gk::DestroySurfaces(device, work_);
  }
  landmarks_.reset();
  detector_.reset();
}

int FaceDetectionV2::LoadFrameAndRun(const gk::Surface& frame, int mode, const std::string& taskSplit) {
  static constexpr const char* kName = "face::FaceDetectionV2::LoadFrameAndRun";
  ScopedTimer timer(kName);
  if (!detector_ || !detector_->IsBuilt()) return GK_NOT_BUILT;
  const auto check = [](int status, const char* message = nullptr) {
    return status == 0 ? 0 : gk::CheckStatus(status, __FILE__, __LINE__, kName, message);
  };
  // The new parameters are stored only after Reset succeeds, so after a failure the next call with
  // this mode tries again.
  if (mode != mode_) {
    fd::DetectorParameter changed = fdParams_;
    changed.views = ViewSwitches(mode);
    GK_RETURN_IF_FAILED(check(detector_->Reset(changed, false)));
    fdParams_ = changed;
    mode_ = mode;
  }
  gk::Tasks tasks(fdParams_.ctx);
  // These surfaces carry state between frames: the landmark stage writes the flags that the next
  // frame's merge reads to decide which faces keep their places.
  const gk::Surfaces feedback = {exitFlags_, frame, work_[3], landmarkSurface_, work_[2]};
  // The merge reads the previous count and records from these same surfaces before overwriting
  // them, so they must not be cleared or swapped between frames.
  tasks.Append((*detector_)(feedback, {}, {results_, resultCount_, work_[1]}), true);
  if (landmarks_ && landmarks_->IsBuilt()) {
    // Appended after the detector because it reads the records and count written there.
    tasks.Append((*landmarks_)({frame, results_, resultCount_}, {},
                               {landmarkSurface_, work_[0], exitFlags_, work_[3], work_[2]}),
                 true);
  }
  tasks.DisableTurbo();
  tasks.SetBatch({.kernels_per_task = gk::Tasks::kMaxKernelsPerTask, .cut_level = 0});
  if (!taskSplit.empty()) tasks.SetSplit(taskSplit);
  if (tasks.Status() < 0) return check(tasks.Status(), "Fail to build the task list");
  GK_RETURN_IF_FAILED(check(tasks.ExecuteSync(kTimeoutMs), "Fail to run the task list"));
  detector_->DebugDump();
  if (landmarks_) landmarks_->DebugDump();
  gk::Dumper& dumper = gk::Dumper::Instance();
  dumper.DumpImage(1, "face_detection_results", results_);
  dumper.DumpImage(1, "face_detection_exitflag", exitFlags_);
  dumper.DumpImage(1, "fld_confidence", work_[0]);
  return 0;
}

// Frames are accepted only as surfaces; a host image gets -2 and the last results stay as they
// were.
int FaceDetectionV2::LoadFrameAndRun(const uint8_t* /*image*/, int /*mode*/,
                                     const std::string& /*taskSplit*/) {
  return -2;
}

std::vector<FaceRecord> FaceDetectionV2::GetFaces() {
  ScopedTimer timer("face::FaceDetectionV2::GetFaces");
  std::vector<FaceRecord> faces;
  if (!resultCount_.host || !results_.host || !landmarkSurface_) return faces;
  uint32_t count = 0;
  std::memcpy(&count, resultCount_.host, sizeof count);
  // The merge stores the count in bytes, so 48 means 3 records of 16 bytes. The cap keeps every
  // record within the landmark slots.
  const size_t n = std::min<size_t>(count >> 4, fld::kSlots);
  std::vector<fd::MergedFace> records(n);
  if (n == 0) return faces;
  std::memcpy(records.data(), results_.host, n * sizeof(fd::MergedFace));
  std::vector<Point2f> points(fld::kSlots * fld::kPoints);
  const uint64_t bytes = std::min<uint64_t>(landmarkSurface_.size, points.size() * sizeof(Point2f)) / 4 * 4;
  // If the landmarks can't be read, no faces are returned, even though their rectangles are
  // available.
  if (gk::ReadSurface(landmarkSurface_, points.data(), bytes) < 0) return faces;
  for (size_t i = 0; i < n; ++i) {
    const fd::MergedFace& r = records[i];
    FaceRecord record(
        std::vector<Point2f>(points.begin() + i * fld::kPoints, points.begin() + (i + 1) * fld::kPoints));
    const int32_t w = int32_t{r.x1} - r.x0, h = int32_t{r.y1} - r.y0;
    record.SetRect({.x = r.x0,
                    .y = r.y0,
                    .width = w,
                    .height = h,
                    .fx = static_cast<float>(r.x0),
                    .fy = static_cast<float>(r.y0),
                    .fwidth = static_cast<float>(w),
                    .fheight = static_cast<float>(h)});
    record.SetView(r.view);
    // Lower is more certain. The merge caps its score at 1100 * 8 = 8800, which becomes 88 and
    // passes the limit of 90, while kDroppedScore, 9900, becomes 99 and fails.
    record.SetConfidence(r.score / 100);
    // Both comparisons are strict: an area of exactly 1024, such as 32 by 32, is left out.
    if (record.GetConfidence() < kMaxConfidence && record.Area() > kMinArea)
      faces.push_back(std::move(record));
  }
  return faces;
}

}  // namespace face
