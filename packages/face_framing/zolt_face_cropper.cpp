// Face framing: the front end and its state machine.
#include "packages/face_framing/zolt_face_cropper.h"

#include <algorithm>
#include <cmath>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "packages/face_framing/settings.h"

namespace framing {
namespace {

constexpr uint32_t kTimeoutMs = 5000;
constexpr gk::Tasks::BatchConfig kBatch{.kernels_per_task = 16, .cut_level = 0};
// The stitch refuses narrower regions; a huge zoom or ratio stops here.
constexpr int kSmallestWindow = 16;

face::BoundingBox IntBox(int x, int y, int w, int h) {
  return face::BoundingBox::FromFloats(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                                       static_cast<float>(h));
}

int Height(const face::FaceRecord& face) { return face.GetRect(false).height; }

}  // namespace

// The square root is left out, so compare the result with areas or other squared lengths: centres
// 30 and 40 pixels apart in x and y give 2500.
float FaceCenterDistance(const face::FaceRecord& a, const face::FaceRecord& b) {
  const face::BoundingBox ra = a.GetRect(false), rb = b.GetRect(false);
  const float dx = (ra.fx + ra.fwidth / 2) - (rb.fx + rb.fwidth / 2);
  const float dy = (ra.fy + ra.fheight / 2) - (rb.fy + rb.fheight / 2);
  return dx * dx + dy * dy;
}

ZoltFaceCrop::ZoltFaceCrop(int width, int height, GkDevice* device, const std::array<GkProgram*, 2>& programs)
    : composer_(device, programs, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                Int("EccFp16") != 0),
      width_(width),
      height_(height),
      region_mode_(!(Zoom() > 0)),
      rect_filter_(width, height) {
  if (device) GK_REPORT(device->CreateQueue(queue_));
  const gk::ModuleContext ctx{.device = device, .program = programs[1], .queue = queue_};
  post_params_ = {.ctx = ctx, .width = width, .height = height};
  for (int i = 0; i < 3; ++i) {
    owned_.emplace_back(device, width, height, gk::Format::kNv12);
    work_.push_back(owned_.back());
  }
  post_filter_ = std::make_unique<FacePostFilter>(post_params_);
  crop_params_ = {.ctx = ctx,
                  .zoom = Zoom(),
                  .resize_output = 1,
                  .width = width,
                  .height = height,
                  .crop_width = width,
                  .crop_height = height};
  crop_process_ = std::make_unique<FaceCropProcess>(crop_params_);
  FillNv12Black(work_[1], width, height);
  switch_num_ = Int("FaceFramerSwitchNum");
}

ZoltFaceCrop::~ZoltFaceCrop() = default;

// Switches to target once condition has held for limit + 1 calls in a row: with limit 3 the first
// call arms the counter and the fourth changes state_. One call with a false condition sets a
// running counter back to zero. A limit of zero or less never switches, because the countdown
// needs a positive counter.
void ZoltFaceCrop::StepStateCounter(FramingState target, bool condition, int limit, int32_t& counter) {
  if (condition && counter == 0) {
    counter = limit;
    GK_LOG(kInfo, "Trigger a new counter for %d: %d", static_cast<int>(target), limit);
  } else if (counter > 0) {
    --counter;
    if (!condition) {
      counter = 0;
    } else if (counter <= 0) {
      state_ = target;
      counter = 0;
      GK_LOG(kInfo, "Counter ready, turn to %d", static_cast<int>(target));
    }
  }
}

// Measures the faces first (count c, nearest candidate, movement, big-face flag), then advances
// state_, then derives the raw box, reference_ and full_frame from the state just reached.
// faces[0] is treated as the main face.
int ZoltFaceCrop::UpdateFramingState(const std::vector<face::FaceRecord>& faces) {
  const int n = static_cast<int>(faces.size());
  int c = n;
  if (n >= 2) {
    const int second = Height(faces[1]);
    // A second face counts when it is at least a tenth of the frame high and half as high as the
    // first. At height 1080 with a first face of 300, a second of 120 passes 108 but not 150, so c
    // is 1. Further faces do not raise c above 2.
    c = second >= static_cast<int>(0.1 * height_) && 2 * second >= Height(faces[0]) ? 2 : 1;
  }
  // Without faces the candidate is the reference itself, so moved is false and the tests below
  // still have a face to measure.
  face::FaceRecord candidate = reference_;
  if (!faces.empty()) {
    candidate = *std::min_element(faces.begin(), faces.end(), [&](const auto& a, const auto& b) {
      return FaceCenterDistance(a, reference_) < FaceCenterDistance(b, reference_);
    });
  }
  // Both sides are squared lengths: for a reference area of 10000 the centre must shift by more
  // than the root of 14140, about 119 pixels. The second test takes a difference in area as the
  // sign that the nearest face is not faces[0].
  const bool moved =
      FaceCenterDistance(candidate, reference_) > 1.414f * static_cast<float>(reference_.Area()) ||
      (n > 1 && faces[0].Area() != candidate.Area());

  const int h = Height(candidate);
  const float high = Floats("FaceFramerBigFaceHighThr", 1, 0.4f)[0];
  const float low = Floats("FaceFramerBigFaceLowThr", 1, 0.3f)[0];
  const int rop = candidate.GetLibraryResult().rop_angle;
  // Two thresholds keep the flag from flickering: at 0.4 and 0.3 of a height of 1080 it turns on
  // above 432, off below 324, and holds in between. Turning off also needs a face with a small
  // enough rop_angle, so losing the faces leaves it set.
  if (!big_face_) {
    big_face_ = h > face::TruncateToPixel(static_cast<float>(height_) * high);
  } else if (!faces.empty() && std::abs(rop) < Int("FaceFramerCropRop") &&
             h < face::TruncateToPixel(static_cast<float>(height_) * low)) {
    big_face_ = false;
  }
  const face::BoundingBox cr = candidate.GetRect(false);
  GK_LOG(kDebug, "Face rop_angle: %d", rop);
  GK_LOG(kDebug, "face_big: %d", big_face_ ? 1 : 0);
  GK_LOG(kDebug, "Crop Rect [%d, %d, %d %d]", cr.x, cr.y, cr.width, cr.height);

  // This runs before the switch, which already sees Multi if the countdown ends here. Clearing the
  // other counters on each big-face frame makes Trans rearm its countdown every time, so it can't
  // reach Single while the face is big.
  if (big_face_) {
    StepStateCounter(FramingState::Multi, c == 1, Int("FaceFramerBigToMulti"), counters_[kBigToMulti]);
    counters_[kSingleToMulti] = counters_[kSingleToIdle] = counters_[kTransToSingle] = 0;
  } else {
    counters_[kBigToMulti] = 0;
  }

  switch (state_) {
    case FramingState::Trans:
      StepStateCounter(FramingState::Single, true, Int("FaceFramerSingleToTrans"), counters_[kTransToSingle]);
      if (c >= 1) candidate = faces[0];
      break;
    case FramingState::Multi:
      // A big face holds Multi, even with c == 1 or no faces, and candidate stays the face nearest
      // to reference_.
      if (big_face_) {
        counters_[kMultiToSingle] = counters_[kMultiToIdle] = 0;
        break;
      }
      if (c >= 1) candidate = faces[0];
      StepStateCounter(FramingState::Idle, c == 0, Int("FaceFramerMultiToIdle"), counters_[kMultiToIdle]);
      StepStateCounter(FramingState::Single, c == 1, Int("FaceFramerMultiToSingle"),
                       counters_[kMultiToSingle]);
      break;
    case FramingState::Single:
      if (c == 1) {
        // A jump leaves Single at once; Trans then follows faces[0] until its countdown returns to
        // Single.
        if (moved) state_ = FramingState::Trans;
        candidate = faces[0];
        counters_[kSingleToMulti] = counters_[kSingleToIdle] = 0;
      } else {
        candidate = reference_;
        StepStateCounter(FramingState::Idle, c == 0, Int("FaceFramerSingleToIdle"), counters_[kSingleToIdle]);
        StepStateCounter(FramingState::Multi, c >= 2, Int("FaceFramerSingleToMulti"),
                         counters_[kSingleToMulti]);
      }
      break;
    case FramingState::Idle:
      // Leaving Idle takes one frame with a face and no countdown, and the next state starts with
      // all counters at zero.
      if (!faces.empty()) state_ = c >= 2 || big_face_ ? FramingState::Multi : FramingState::Single;
      counters_ = {};
      break;
  }

  crop_params_.full_frame = 0;
  switch (state_) {
    case FramingState::Single:
    case FramingState::Trans:
      boxes_[1] = candidate.GetRect(false);
      reference_ = candidate;
      break;
    case FramingState::Multi:
      crop_params_.full_frame = 1;
      boxes_[1] = candidate.GetRect(false);
      // Without a big face the reference is emptied; the call that leaves Multi for Single fills
      // it again from faces[0].
      reference_ = big_face_ ? candidate : face::FaceRecord();
      break;
    case FramingState::Idle:
      // After Single the candidate is still the last reference, so freezing keeps the view there;
      // a candidate of zero area falls back to the whole frame.
      if (candidate.Area() != 0 && Int("FaceFramerFreezeEnabled") != 0) {
        boxes_[1] = candidate.GetRect(false);
      } else {
        crop_params_.full_frame = 1;
        boxes_[1] = IntBox(0, 0, width_, height_);
      }
      break;
  }
  return 0;
}

// Call this first in a frame: it refreshes boxes_ and then the region or window that the later
// calls use. With multi-face handling off and no faces it returns early and leaves them as they
// were.
int ZoltFaceCrop::SetCropRect(std::vector<face::FaceRecord>& faces) {
  constexpr const char* kName = "ZoltFaceCrop::SetCropRect";
  const ScopedTimer timer(kName);
  if (Int("FaceFramerMultiFaceEnabled") == 0) {
    if (faces.empty()) return 0;
    boxes_[1] = boxes_[0] = faces[0].GetRect(false);
    GK_LOG(kDebug, "View: %d Confidence %d", faces[0].GetView(), faces[0].GetConfidence());
  } else {
    GK_CHECK(UpdateFramingState(faces), "%s", kName);
  }
  const face::BoundingBox& raw = boxes_[1];
  GK_LOG(kDebug, "Raw face rect: [%.2f,%.2f,%.2f,%.2f]", raw.fx, raw.fy, raw.fwidth, raw.fheight);

  if (!faces.empty()) {
    if (Int("FaceFramerSmoothEnabled") != 0) {
      const std::vector<float> filter = Floats("FaceFramerFilter", 2, 0.0f);
      const int threshold = Int("FaceFramerSmoothThresh");
      // In region mode the window stays the whole frame: the filter jumps only to the first face, or it
      // would never settle and super resolution never start.
      const bool reset = !region_mode_ && crop_params_.crop_width == width_ && crop_params_.full_frame == 0;
      boxes_[0] = rect_filter_.filter(raw, threshold, reset,
                                      IntBox(crop_params_.crop_x, crop_params_.crop_y,
                                             crop_params_.crop_width, crop_params_.crop_height));
      GK_LOG(kDebug, "FF smooth filter params: alpha %f, beta %f, smooth_thresh %d", filter[0], filter[1],
             threshold);
      GK_LOG(kDebug, "Smooth face rect: [%d,%d,%d,%d]", boxes_[0].x, boxes_[0].y, boxes_[0].width,
             boxes_[0].height);
    } else {
      boxes_[0] = raw;
    }
  }
  return region_mode_ ? UpdateRegion() : UpdateCropWindow();
}

int ZoltFaceCrop::UpdateRegion() {
  // Unsmoothed faces count as settled.
  const bool settled = Int("FaceFramerSmoothEnabled") == 0 || rect_filter_.converged();
  const bool sr_on = Int("FaceFramerSR") != 0 && settled;
  const float reach = Floats("FaceFramerTriggerDist", 1, 0.5f)[0];
  GK_LOG(kDebug, "FF trigger distance %f", reach);
  GK_CHECK(composer_.SetTargetRegion(boxes_, sr_on, reach), "ZoltFaceCrop::SetCropRect");
  // Before the first face the band is the whole width; it never exceeds the frame.
  const face::BoundingBox& s = boxes_[0];
  // The width the face box gets when its height is scaled to the frame's: 200 x 250 at height 1080
  // gives 864. The product is taken in 64 bits so that it can't overflow.
  const int64_t band = s.height > 0 ? int64_t{s.width} * height_ / s.height : width_;
  post_params_.band_width = static_cast<int32_t>(std::clamp<int64_t>(band, 0, width_));
  post_params_.sharpen_band = sr_on && !composer_.IsHighlight();
  GK_LOG(kDebug, "SR enabled: %d, SR will use sharpness instead of ESR: %d", sr_on ? 1 : 0,
         post_params_.sharpen_band);
  return 0;
}

int ZoltFaceCrop::UpdateCropWindow() {
  FaceCropParameter& p = crop_params_;
  const int prev_x = p.crop_x, prev_y = p.crop_y, prev_w = p.crop_width, prev_h = p.crop_height;
  p.crop_shrank = 0;
  if (p.full_frame) {
    // One of the two run lengths is zero after each update, so a value of 1 marks the first frame
    // of a run.
    ++wide_frames_;
    face_frames_ = 0;
    p.resize_output = 1;
    p.crop_x = p.crop_y = 0;
    p.crop_width = width_;
    p.crop_height = height_;
  } else {
    ++face_frames_;
    wide_frames_ = 0;
    p.resize_output = Int("ResizeOutputDisplay") != 0;
    const float W = static_cast<float>(width_), H = static_cast<float>(height_);
    // Width 1920 at zoom 2 gives 960; a zoom below 1 is held to the whole width, and a zoom of
    // 1000 is raised to 16. The inner min keeps the clamp's lower bound valid for a frame narrower
    // than that.
    const int cw =
        std::clamp(face::TruncateToPixel(std::min(W / p.zoom, W)), std::min(kSmallestWindow, width_), width_);
    float r = Floats("CropAspectRatio", 1, -1.0f)[0];
    if (!(r >= 0.0001f)) r = W / H;
    // For 960 columns at 16:9 this is 540.5, truncated to 540; the added half makes the truncation
    // round.
    const float rows = std::min(cw / r + 0.5f, H);
    const int ch = std::clamp(face::TruncateToPixel(rows), std::min(kSmallestWindow, height_), height_);
    const face::BoundingBox& s = boxes_[0];
    const float cx = s.fx + s.fwidth / 2, cy = s.fy + s.fheight / 2;
    // Half the window in whole pixels.
    const float hw = static_cast<float>(cw / 2), hh = static_cast<float>(ch / 2);
    // left and top are zero or negative overhangs, right and bottom zero or positive ones;
    // subtracting them pushes the window back inside. For W = 1920 and cw = 960, a centre at 100
    // gives left = -380 and crop_x = 100 + 380 - 480 = 0.
    const float left = std::min(cx - hw, 0.0f), top = std::min(cy - hh, 0.0f);
    const float right = std::max(cx + hw - W, 0.0f), bottom = std::max(cy + hh - H, 0.0f);
    // Halving rounds down, so the push-back alone can leave the far edge a pixel outside.
    p.crop_x = std::clamp(face::TruncateToPixel(cx - left - right - hw), 0, width_ - cw);
    p.crop_y = std::clamp(face::TruncateToPixel(cy - top - bottom - hh), 0, height_ - ch);
    p.crop_width = cw;
    p.crop_height = ch;
  }
  // On the first frame of a run the easing starts from the previous window, so the view moves from
  // there towards the new target.
  if ((face_frames_ == 1 && wide_frames_ == 0) || (wide_frames_ == 1 && face_frames_ == 0)) {
    easing_ = {AlphaBetaState{0, static_cast<float>(prev_x)}, AlphaBetaState{0, static_cast<float>(prev_y)},
               AlphaBetaState{0, static_cast<float>(prev_w)}, AlphaBetaState{0, static_cast<float>(prev_h)}};
    GK_LOG(kDebug, "Init AlphaBetaFilter [%d, %d], %d x %d", prev_x, prev_y, prev_w, prev_h);
  }
  // With switch_num_ 30, frames 1 to 29 of a run are eased and the 30th takes the target directly;
  // 0 or 1 turns easing off.
  if (face_frames_ < switch_num_ && wide_frames_ < switch_num_) {
    const std::vector<float> filter = Floats("FaceFramerFilter", 2, 0.0f);
    int32_t* values[] = {&p.crop_x, &p.crop_y, &p.crop_width, &p.crop_height};
    for (int i = 0; i < 4; ++i)
      *values[i] = face::TruncateToPixel(
          AlphaBetaStep(&easing_[i], static_cast<float>(*values[i]), filter[0], filter[1], 1.0f));
    p.crop_x = std::max(p.crop_x, 0);
    p.crop_y = std::max(p.crop_y, 0);
    p.crop_width = std::clamp(p.crop_width, std::min(kSmallestWindow, width_), width_);
    p.crop_height = std::clamp(p.crop_height, std::min(kSmallestWindow, height_), height_);
    // A window still on its way is not treated as the whole frame, even when that is its target.
    // With multi-face handling on, UpdateFramingState sets the flag afresh on the next frame.
    p.full_frame = 0;
  }
  p.crop_shrank = prev_w > p.crop_width || prev_h > p.crop_height;
  GK_LOG(kDebug, "FF Crop Rect [%d,%d,%d,%d]", p.crop_x, p.crop_y, p.crop_width, p.crop_height);
  GK_CHECK(crop_process_->Reset(p), "ZoltFaceCrop::SetCropRect");
  return 0;
}

// Call this after SetCropRect: the Reset also hands the filter the band width and sharpening
// choice that UpdateRegion left in post_params_. Without a face the weight is zero, whatever was
// passed.
int ZoltFaceCrop::SetFaceFlag(bool hasFace, float faceWeight) {
  post_params_.blur_sides = Int("FaceFramerBlurEnabled") != 0;
  post_params_.fail_blur = Int("FaceFramerFailBlurEnabled") != 0;
  post_params_.face_weight = hasFace ? faceWeight : 0.0f;
  GK_CHECK(post_filter_->Reset(post_params_), "ZoltFaceCrop::SetFaceFlag");
  return 0;
}

int ZoltFaceCrop::RunCropFace(const gk::Surfaces& surfaces) {
  constexpr const char* kName = "ZoltFaceCrop::RunCropFace";
  const ScopedTimer timer(kName);
  if (surfaces.size() < 2) return GK_NOT_ENOUGH_SURFACE;
  if (!crop_process_->IsBuilt() || !post_filter_->IsBuilt()) return GK_NOT_BUILT;
  gk::Tasks tasks;
  if (!region_mode_) {
    tasks = (*crop_process_)({surfaces[0]}, work_, {surfaces[1]});
    tasks.DisableTurbo();
    GK_CHECK(tasks.SetBatch(kBatch), "%s", kName);
  } else {
    tasks = composer_.Super(surfaces[0], surfaces[1]);
    // The filter works in place on the composer's output, so its tasks must follow the composer's.
    GK_CHECK(tasks.Append((*post_filter_)({surfaces[1]}, work_, {surfaces[1]})), "%s", kName);
    if (Int("VexTurboHint") != 0 || Int("FaceFramerSR") != 0) tasks.EnableTurbo();
    // The batch first: setting it drops any split.
    GK_CHECK(tasks.SetBatch(kBatch), "%s", kName);
    const std::string split = String("SrTaskOverwhelm");
    if (!split.empty()) tasks.SetSplit(split);
  }
  GK_CHECK(tasks.Status(), "%s", kName);
  GK_CHECK(tasks.ExecuteSync(kTimeoutMs), "%s", kName);
  if (region_mode_) composer_.DebugDump();
  return 0;
}

// Each output pointer may be null. A window 960 wide shown 1920 wide has sx = 2, so with crop_x
// 200 and place_x 0 a face 100 wide centred at 500 is 200 wide and starts at (500 - 200) * 2 - 100
// = 500.
int ZoltFaceCrop::GetCropRect(int* x, int* y, int* width, int* height, uint8_t* flag) {
  // The face as the output shows it: through the scaling of the window and its place on the canvas, or in
  // region mode through the scaling of the display region.
  const FaceCropParameter& p = crop_params_;
  const face::BoundingBox& r = boxes_[1];
  float sx = 1, sy = 1, origin_x = 0, origin_y = 0, place_x = 0, place_y = 0;
  if (region_mode_) {
    const sr::Rect& plain = composer_.plain_roi();
    sx = SafeDivide(static_cast<float>(width_), static_cast<float>(plain.width));
    sy = SafeDivide(static_cast<float>(height_), static_cast<float>(plain.height));
    origin_x = static_cast<float>(plain.x);
    origin_y = static_cast<float>(plain.y);
  } else {
    const DisplayPlacement placed = PlaceDisplay(p, Floats("CropAspectRatio", 1, -1.0f)[0]);
    const bool scaled = p.resize_output || p.full_frame;
    if (scaled) {
      sx = SafeDivide(static_cast<float>(placed.width), static_cast<float>(p.crop_width));
      sy = SafeDivide(static_cast<float>(placed.height), static_cast<float>(p.crop_height));
    }
    // Without scaling the origin is even, 201 becoming 200, in step with NV12 chroma, where one
    // sample covers 2 x 2 pixels.
    origin_x = static_cast<float>(scaled ? p.crop_x : p.crop_x / 2 * 2);
    origin_y = static_cast<float>(scaled ? p.crop_y : p.crop_y / 2 * 2);
    place_x = static_cast<float>(placed.x);
    place_y = static_cast<float>(placed.y);
  }
  // The composer rounds the integer size of the raw face to its steps; the float size is the face's.
  const int w = face::TruncateToPixel(r.fwidth * sx);
  const int h = face::TruncateToPixel(r.fheight * sy);
  const int left = face::TruncateToPixel(place_x + (r.fx + r.fwidth / 2 - origin_x) * sx) - w / 2;
  const int top = face::TruncateToPixel(place_y + (r.fy + r.fheight / 2 - origin_y) * sy) - h / 2;
  // The output holds only the part of the face within the frame; a face with no such part has no rectangle.
  const int x0 = std::clamp(left, 0, width_), x1 = std::clamp(left + std::max(w, 0), 0, width_);
  // Both edges are clamped rather than the size: a left of -50 with w = 200 gives 0 to 150, a
  // width of 150.
  const int y0 = std::clamp(top, 0, height_), y1 = std::clamp(top + std::max(h, 0), 0, height_);
  const bool shown = x1 > x0 && y1 > y0;
  if (x) *x = shown ? x0 : 0;
  if (y) *y = shown ? y0 : 0;
  if (width) *width = shown ? x1 - x0 : 0;
  if (height) *height = shown ? y1 - y0 : 0;
  if (flag) *flag = p.full_frame;
  return 0;
}

}  // namespace framing
