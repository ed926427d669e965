// The face library adapter: downscale on the device, detect, track and place landmarks on the host.
#include "packages/face_detection/core_kvo/kvo_fld_impl.h"

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "face_library/common/report.h"
#include "gk4nn/core/logger.h"
#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "gk4nn/core/task.h"
#include "gk4nn/ops/cv/program.h"
#include "gk4nn/utility/dbg/dumper.h"

namespace face {
namespace {

constexpr int kRolloverFrames = 5;
constexpr uint16_t kFrontalRopRange = 30;
constexpr uint16_t kAllViewsRopRange = 90;
constexpr int kProfileView = 4;
constexpr int kProfileRop = 31;  // and more, either way
constexpr uint32_t kDownscaleTimeoutMs = 5000;

// A divisor never closer to 0 than FLT_EPSILON, keeping its sign.
float Guarded(float divisor) {
  // 0 becomes FLT_EPSILON and -0.0 becomes -FLT_EPSILON; 2 stays 2.
  return std::abs(divisor) <= FLT_EPSILON ? std::copysign(FLT_EPSILON, divisor) : divisor;
}

// Frame pixels for each pixel of the scaled image. 1080 rows reduced to 360 give 3, so a position
// of 100 in the scaled image is 300 in the frame.
float ScaleOf(int height, int scaled_height) {
  return static_cast<float>(height) / Guarded(static_cast<float>(scaled_height));
}

// Landmark j of the 40 is landmark k of the library's 78.
const std::unordered_map<int, int>& ReductionTable() {
  // Built on the first call and shared afterwards; the language guarantees that a static local is
  // initialised once, even with several threads.
  static const std::unordered_map<int, int> table = [] {
    std::unordered_map<int, int> built;
    for (int j = 0; j < kLandmarkCount; ++j) built[j] = kLibraryLandmarks[j];
    return built;
  }();
  return table;
}

// A macro, so that __LINE__ names the call that failed and not a line in a shared helper.
#define KVO_STATUS(expression) \
  ::gk::CheckStatus((expression), kSource, __LINE__, "face::FaceDetectionKvo::LoadFrameAndRun")
constexpr const char* kSource = "packages/face_detection/core_kvo/KvoFldImpl";

// Longer messages are cut to fit the buffer, and a formatting error leaves an empty line. The
// finished text is logged through "%s", so a percent sign in it is not read as a format again.
void ReportThroughLogger(const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  if (std::vsnprintf(line, sizeof line, format, arguments) < 0) line[0] = '\0';
  va_end(arguments);
  GK_LOG(kError, "%s", line);
}

}  // namespace

void ReportFaceLibraryFailuresToLogger() {
  kvo_face_detection_config config{};
  config.error_log = ReportThroughLogger;
  kvo::InstallLogCallbacks(config);
}

// Keeps the proportions, rounds to the nearest pixel, then makes the result even, because NV12
// stores chroma for pairs of pixels. Example: 906 x 700 reduced to 350 rows gives r = 2 and 453,
// which becomes 454.
int ScaledWidth(int width, int height, int rows) {
  const float r = static_cast<float>(height) / Guarded(static_cast<float>(rows));
  int scaled = static_cast<int>(width / Guarded(r) + 0.5f);
  if (scaled % 2) ++scaled;
  return scaled;
}

// The shorter side becomes kSide. A portrait frame swaps its sides for the calculation, so its
// width is fixed and its height follows; a square frame takes the second path.
ScaledSize ScaledSizeOf(int width, int height) {
  constexpr int kSide = FaceDetectionKvo::kScaledSide;
  if (height > width) return {kSide, ScaledWidth(height, width, kSide)};
  return {ScaledWidth(width, height, kSide), kSide};
}

// Either way: a face turned far to the left is no more frontal than one turned to the right.
int ViewOf(int rop_angle) { return std::abs(rop_angle) >= kProfileRop ? kProfileView : 0; }

FaceDetectionKvo::FaceDetectionKvo(const FaceDetectorParams& params)
    : width_(params.width), height_(params.height), storage_(std::make_unique<KvoStorage>()) {
  ScopedTimer timer("face::FaceDetectionKvo::FaceDetectionKvo");
  GK_LOG(kInfo, "FLD Implementation is KVO");
  ReportFaceLibraryFailuresToLogger();
  KvoStorage& s = *storage_;
  kvo_face_detection_create(nullptr, &s.fd);
  if (const int code = kvo_facial_landmark_detection_create(nullptr, &s.fld, 78); code != kvo_success) {
    GK_LOG(kError, "KVO FLD creation failed: %d", code);
  }
  if (const int code = kvo_face_detection_default_parameters(0, &s.params); code != kvo_success) {
    GK_LOG(kError, "KVO FD creation failed: %d", code);
  }
  s.params.min_face_ratio = params.minFace;
  s.params.max_num_faces = kMaxFaces;
  s.params.num_rollover_frames = kRolloverFrames;
  s.params.rip_range = params.ripRange;
  GK_LOG(kDebug, "KVO RIP range: %d", params.ripRange);
  s.params.rop_range = params.mode != 0 ? kAllViewsRopRange : kFrontalRopRange;
  s.landmarksEnabled = true;
  s.scale = 1.0f;
  if (const int code = kvo_face_detection_set_parameters(s.fd, &s.params); code != kvo_success) {
    GK_LOG(kError, "KVO creation failed: %d", code);
  }
  // Only the luma plane of a frame is described, which is a gray image by itself. Both load paths
  // adjust this record before the library runs.
  s.image = {.data = nullptr,
             .size = width_ * height_,
             .width = width_,
             .height = height_,
             .format = kvo_format_gray,
             .stride = width_,
             .rotation = 0};
  GK_LOG(kDebug, "FaceRotation set to %d", 0);
  // Sized once here, because GetFaces writes into these lists by index.
  landmarkLists_.assign(kMaxFaces, std::vector<Point2f>(kLandmarkCount));

  device_ = params.device;
  if (!device_) {
    // A device is made, and owned, only when the caller gives none. device_ points to the one in
    // use either way.
    ownDevice_ = gk::MakeDevice();
    device_ = ownDevice_.get();
  }
  if (!device_) return;
  // Stored only: it reaches the library with the next SetParams, which the tracker issues at start-up.
  s.params.min_face_ratio = 0.1f;
  // Whether resample_ exists decides the path in LoadFrameAndRun: without it, frames go to the
  // library at full size.
  if (CreateDownscale() != 0) resample_.reset();
  s.scale = ScaleOf(height_, ScaledSizeOf(width_, height_).height);
}

// The target is a Surface2DUP because the library reads the result through its host pointer. The
// resampler is made last, once its surface, queue and program exist.
int FaceDetectionKvo::CreateDownscale() {
  const ScaledSize scaled = ScaledSizeOf(width_, height_);
  resized_ = gk::CreateSurface2DUP(device_, scaled.width, scaled.height, gk::Format::kNv12);
  if (resized_.kind == gk::SurfaceKind::Empty) return -1;
  GK_CHECK(device_->CreateQueue(queue_));
  GK_CHECK(gk::LoadProgram(device_, gk::vis::Program(), program_));
  // The source size is only a starting value; LoadFrameAndRun compares it with the real frame and
  // resets the resampler when they differ.
  resampleParams_ = {.ctx = {device_, program_.get(), queue_},
                     .src_x = 0,
                     .src_y = 0,
                     .src_width = scaled.width,
                     .src_height = scaled.height,
                     .dst_width = scaled.width,
                     .dst_height = scaled.height,
                     .interpolator = gk::vis::ResampleParameter::kLinear,
                     .channel_type = gk::vis::kNv12};
  resample_ = std::make_unique<gk::vis::module::Resample>(resampleParams_);
  return 0;
}

// The resampler goes before the surface it writes to, and the surface is destroyed while the
// device still exists: ownDevice_ is a member, so it is released only after this body.
FaceDetectionKvo::~FaceDetectionKvo() {
  kvo_facial_landmark_detection_destroy(storage_->fld);
  kvo_face_detection_destroy(storage_->fd);
  resample_.reset();
  if (device_) gk::DestroySurface(device_, resized_);
}

// Sends the whole stored parameter record, including values set earlier that have not reached the
// library yet. The face limit is taken as given here; Run cuts it to kMaxFaces.
int FaceDetectionKvo::SetParams(const FaceDetectorParams* params) {
  if (!storage_) {
    GK_LOG(kError, "Local param storage is null!");
    return -1;
  }
  if (!params) return -1;
  storage_->landmarksEnabled = params->fldEnabled;
  storage_->params.max_num_faces = params->maxFaces;
  kvo_face_detection_set_parameters(storage_->fd, &storage_->params);
  return 0;
}

int FaceDetectionKvo::LoadFrameAndRun(const gk::Surface& frame, int mode, const std::string& taskSplit) {
  ScopedTimer timer("face::FaceDetectionKvo::LoadFrameAndRun::GPU");
  if (resample_) {
    // The resampler is reset only when the frame size changes, so a steady stream pays for it
    // once.
    if (frame.width != resampleParams_.src_width || frame.height != resampleParams_.src_height) {
      resampleParams_.src_width = frame.width;
      resampleParams_.src_height = frame.height;
      GK_RETURN_IF_FAILED(KVO_STATUS(resample_->Reset(resampleParams_, false)));
    }
    gk::Tasks tasks = (*resample_)({frame}, {}, {resized_});
    GK_RETURN_IF_FAILED(KVO_STATUS(tasks.Status()));
    // Has to finish before going on, since the library reads the resized pixels on the host right
    // after.
    GK_RETURN_IF_FAILED(KVO_STATUS(tasks.ExecuteSync(kDownscaleTimeoutMs)));
    KvoStorage& s = *storage_;
    // The rows are as far apart as the surface's pitch, which may exceed its width. The size
    // counts height rows only, so the library sees the luma plane and not the chroma below it.
    s.image.width = resized_.width;
    s.image.height = resized_.height;
    s.image.stride = resized_.pitch;
    s.image.size = resized_.pitch * resized_.height;
    // The scale of the frame that was given, which may be lower than the height rounded up at creation.
    s.scale = ScaleOf(frame.height, resized_.height);
    gk::Dumper::Instance().DumpImage(0, "kvo_input_resize", resized_);
    return Run(static_cast<const uint8_t*>(resized_.host), mode);
  }
  // The NV12 size is luma plus half as much chroma: a pitch of 1920 and 1080 rows give 3110400
  // bytes. The buffer only grows, so it is reused from frame to frame.
  const size_t bytes = size_t(frame.pitch) * frame.height * 3 / 2;
  if (frame.kind == gk::SurfaceKind::Surface2D) {
    if (frameBuffer_.size() < bytes) frameBuffer_.resize(bytes, 0);
    const int status = gk::ReadSurface(frame, frameBuffer_.data(), frameBuffer_.size());
    // A positive status is only logged and the frame is still used; a negative one ends the call.
    if (status > 0) GK_LOG(kWarning, "Fail to read surface in KVO FD");
    if (status < 0) {
      GK_LOG(kError, "Fail to read surface in KVO FD");
      return KVO_STATUS(status);
    }
    return LoadFrameAndRun(frameBuffer_.data(), mode, taskSplit);
  }
  if (frame.kind == gk::SurfaceKind::Surface2DUP) {
    return LoadFrameAndRun(static_cast<const uint8_t*>(frame.host), mode, taskSplit);
  }
  return -3;
}

// A gray image of the frame's size: the library sees it whole.
int FaceDetectionKvo::LoadFrameAndRun(const uint8_t* image, int mode, const std::string& /*taskSplit*/) {
  ScopedTimer timer("face::FaceDetectionKvo::LoadFrameAndRun::CPU");
  if (!storage_) {
    GK_LOG(kError, "Local param storage is null!");
    return -1;
  }
  storage_->image = {.size = width_ * height_,
                     .width = width_,
                     .height = height_,
                     .format = kvo_format_gray,
                     .stride = width_};
  // Nothing was reduced on this path, so the library's coordinates are already those of the frame.
  storage_->scale = 1.0f;
  return Run(image, mode);
}

// Both load paths end here, with the image record and the scale already set for this frame. The
// parameters are sent to the library again only when the mode changes the range.
int FaceDetectionKvo::Run(const uint8_t* image, int mode) {
  KvoStorage& s = *storage_;
  if (!image) return -1;
  const uint16_t ropRange = mode == 0 ? kFrontalRopRange : kAllViewsRopRange;
  if (s.params.rop_range != ropRange) {
    s.params.rop_range = ropRange;
    kvo_face_detection_set_parameters(s.fd, &s.params);
  }
  s.image.data = const_cast<uint8_t*>(image);
  // SetParams may have stored a larger number, and the library is told it may fill this many
  // results.
  if (s.params.max_num_faces > kMaxFaces) s.params.max_num_faces = kMaxFaces;
  GK_LOG(kDebug, "Max face is %d", s.params.max_num_faces);
  s.faceCount = kvo_face_detection_run_in_preview(s.fd, &s.image, s.results.data(), s.params.max_num_faces);
  if (s.landmarksEnabled && s.faceCount > 0) {
    GK_LOG(kDebug, "Run face landmark detection also");
    // A face whose points cannot be placed, as on a patch without texture where the tracker still holds a
    // face that has gone, is left out; the frame's other faces are kept.
    int kept = 0;
    for (int i = 0; i < s.faceCount; ++i) {
      const int code = kvo_facial_landmark_detection_run(s.fld, &s.image, s.results[i].rect,
                                                         s.results[i].rip_angle, &s.landmarks[kept]);
      if (code != kvo_success) {
        GK_LOG(kError, "Landmark detection failed!");
        continue;
      }
      // Landmarks and result of a face must share one index. If the second of three faces fails,
      // the third writes its landmarks into slot 1 and its result is moved there too, leaving a
      // count of 2.
      s.results[kept++] = s.results[i];
    }
    s.faceCount = kept;
  }
  // A negative count skips the landmark step and arrives here, while 0 is a success without faces.
  // GetFaces gives an empty list for both.
  if (s.faceCount < 0) {
    GK_LOG(kError, "Face detection failed!");
    return -1;
  }
  // The rectangles may be scaled only now, because landmark detection above needs them in the
  // coordinates of the image it reads. The landmarks stay unscaled until GetFaces.
  for (int i = 0; i < s.faceCount; ++i) {
    kvo_rect& r = s.results[i].rect;
    r = {static_cast<int>(r.left * s.scale), static_cast<int>(r.top * s.scale),
         static_cast<int>(r.right * s.scale), static_cast<int>(r.bottom * s.scale)};
  }
  return 0;
}

// Landmarks are scaled into a separate list and the stored ones stay untouched, so repeated calls
// for one frame give the same positions. The rectangles were already scaled by Run.
std::vector<FaceRecord> FaceDetectionKvo::GetFaces() {
  ScopedTimer timer("face::FaceDetectionKvo::GetFaces");
  std::vector<FaceRecord> faces;
  const KvoStorage& s = *storage_;
  if (s.faceCount < 1) return faces;
  for (int i = 0; i < s.faceCount && i < kMaxFaces; ++i) {
    // Points are stored as x, y pairs, so library landmark 10 is found at 20 and 21. The map's
    // order does not matter, since each entry names its own target.
    for (const auto& [j, k] : ReductionTable()) {
      landmarkLists_[i][j] = {s.landmarks[i].points[2 * k] * s.scale,
                              s.landmarks[i].points[2 * k + 1] * s.scale};
    }
    const kvo_face_detection_result& result = s.results[i];
    // The threshold applies to the library's own value, before it is turned round below. Skipped
    // faces leave no gap, so the list can be shorter than faceCount.
    if (result.confidence <= kMinConfidence) continue;
    FaceRecord record(landmarkLists_[i]);
    const kvo_rect& r = result.rect;
    const int w = r.right - r.left, h = r.bottom - r.top;
    record.SetRect({.x = r.left,
                    .y = r.top,
                    .width = w,
                    .height = h,
                    .fx = static_cast<float>(r.left),
                    .fy = static_cast<float>(r.top),
                    .fwidth = static_cast<float>(w),
                    .fheight = static_cast<float>(h)});
    record.SetView(ViewOf(result.rop_angle));
    // The record's scale runs the other way: a library value of 70 is stored as 30.
    record.SetConfidence(100 - result.confidence);
    record.SetLibraryResult(result);
    faces.push_back(std::move(record));
  }
  return faces;
}

}  // namespace face
