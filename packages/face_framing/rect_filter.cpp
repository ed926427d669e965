// The crop window filter.
#include "packages/face_framing/rect_filter.h"

#include <algorithm>
#include <cmath>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/scoped_timer.h"
#include "packages/face_framing/settings.h"

namespace framing {

float SafeDivide(float a, float b) {
  constexpr float kEpsilon = 1.1920929e-07f;
  if (std::fabs(b) <= kEpsilon) b = b < 0 ? -kEpsilon : kEpsilon;
  return a / b;
}

RectFilter::RectFilter(int width, int height)
    : threshold_(Int("FaceFramerSmoothThresh")),
      width_(width),
      height_(height),
      delay_to_centre_(Int("FaceFramerDelayToCenter")) {
  dead_zone_ = SafeDivide(1.0f, static_cast<float>(threshold_));
}

float RectFilter::VelocityStep(float delta, float threshold, float speed) const {
  GK_LOG(kDebug, "Velo inc step: delta %f, thres %f, speed %f, converged %d", delta, threshold, speed,
         converged_);
  const float gate = converged_ ? threshold : dead_zone_;
  const float a = std::fabs(delta);
  const float sign = delta < 0 ? -1.0f : 1.0f;
  if (!(a > gate)) return 0;
  if (a <= threshold) return sign * speed * std::log(1 + a) / std::log(1 + threshold);
  if (a <= 2 * threshold) return sign * speed;
  return 2 * sign * speed;
}

face::BoundingBox RectFilter::filter(const face::BoundingBox& d, int threshold, bool reset,
                                     const face::BoundingBox& c) {
  const ScopedTimer timer("RectFilter::filter");
  threshold = std::max(threshold, 1);
  if (threshold != threshold_) {
    threshold_ = threshold;
    dead_zone_ = 1.0f / static_cast<float>(threshold);
  }
  float& cx = state_[0];
  float& cy = state_[1];
  float& w = state_[2];
  float& h = state_[3];
  const int64_t int_area = int64_t{state_int_[2]} * state_int_[3];
  const int64_t float_area = static_cast<int64_t>(face::TruncateToPixel(w * h));
  if (std::max(int_area, float_area) == 0 || reset) {
    state_ = {d.fx + d.fwidth / 2, d.fy + d.fheight / 2, d.fwidth, d.fheight};
    for (int i = 0; i < 4; ++i) state_int_[i] = face::TruncateToPixel(state_[i]);
    return d;
  }
  const std::vector<float> exceed = Floats("FaceFramerExceedThresh", 3, 0.8f);
  const std::vector<float> centre = Floats("FaceFramerCenterThresh", 2, 0.4f);
  const std::vector<float> speed = Floats("FaceFramerMotionSpeed", 3, 0.05f);

  const float rx =
      std::max(10.0f, std::max(std::fabs(c.fx + c.fwidth - cx), std::fabs(cx - c.fx)) - d.fwidth / 2);
  const float ry =
      std::max(10.0f, std::max(std::fabs(c.fy + c.fheight - cy), std::fabs(cy - c.fy)) - d.fheight / 2);
  const float zoom = Zoom();
  GK_LOG(kDebug, "Normalized: w %f, h %f", rx, ry);

  const float dcx = d.fx + d.fwidth / 2;
  const float dcy = d.fy + d.fheight / 2;
  velocity_ = {VelocityStep(SafeDivide(dcx - cx, rx), exceed[0], speed[0]),
               VelocityStep(SafeDivide(dcy - cy, ry), exceed[1], speed[1]),
               VelocityStep(SafeDivide(d.fwidth - w, rx), exceed[2], speed[2]),
               VelocityStep(SafeDivide(d.fheight - h, ry), exceed[2], speed[2])};
  cx += rx * velocity_[0];
  cy += ry * velocity_[1];
  w += rx * velocity_[2];
  h += ry * velocity_[3];
  for (int i = 0; i < 4; ++i) state_int_[i] = face::TruncateToPixel(state_[i] + 0.5f);

  const auto below = [&](float v, bool strict) {
    return strict ? std::fabs(v) < dead_zone_ : std::fabs(v) <= dead_zone_;
  };
  const bool settled = std::fabs(zoom) < 1e-5f ? std::all_of(velocity_.begin(), velocity_.end(),
                                                             [&](float v) { return below(v, true); })
                                               : below(velocity_[0], false) && below(velocity_[1], false);
  if (settled != (converged_ != 0)) GK_LOG(kInfo, "Converged %d", settled ? 1 : 0);
  converged_ = settled ? 1 : 0;

  if (converged_) {
    const float dx = std::fabs(SafeDivide(dcx - cx, rx));
    const float dy = std::fabs(SafeDivide(dcy - cy, ry));
    off_centre_ = (dx > centre[0] || dy > centre[1]) ? off_centre_ + 1 : 0;
    if (off_centre_ > delay_to_centre_) {
      converged_ = 0;
      off_centre_ = 0;
    }
  }
  GK_LOG(kDebug, "Status [%d]. Vel: [%.3f %.3f %.3f %.3f]. Pos: [%.3f %.3f %.3f %.3f]", converged_,
         velocity_[0], velocity_[1], velocity_[2], velocity_[3], cx, cy, w, h);

  int x = face::TruncateToPixel(cx - w / 2);
  int y = face::TruncateToPixel(cy - h / 2);
  int width = face::TruncateToPixel(w);
  int height = face::TruncateToPixel(h);
  height = std::max(1, std::min(height_, height));
  width = std::max(1, std::min(width_, width));
  y = std::max(0, std::min(height_ - 1, y));
  x = std::max(0, std::min(width_ - 1, x));
  return face::BoundingBox::FromFloats(static_cast<float>(x), static_cast<float>(y),
                                       static_cast<float>(width), static_cast<float>(height));
}

}  // namespace framing
