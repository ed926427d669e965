// How strongly the eyes are corrected: faded in and out by the classifier, the motion and a health counter.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/scoped_timer.h"
#include "packages/ecc/tuning_params.h"
#include "packages/ecc/wrapper.h"
#include "packages/face_detection/record/limits.h"

namespace ecc {
namespace {

float Clamp01(float v) { return std::max(std::min(v, 1.0f), 0.0f); }

// Two lines over {x0, x1, x2, x3, y0, y1, y2}: (x0, y0) to (x1, y1) up to x1, then (x2, y1) to (x3, y2).
float Curve(float v, const std::vector<float>& l) {
  if (l.size() < 7) return 0;
  const float first[4] = {l[0], l[1], l[4], l[5]};
  const float second[4] = {l[2], l[3], l[5], l[6]};
  return face::LimitsToWeight(v, v <= l[1] ? first : second);
}

float Limits(float v, const std::vector<float>& l) {
  return l.size() < 4 ? 0 : face::LimitsToWeight(v, l.data());
}

float Mean(const std::vector<float>& plane) {
  float sum = 0;
  for (float v : plane) sum += v;
  return static_cast<float>(static_cast<double>(sum) / static_cast<double>(plane.size()));
}

}  // namespace

std::array<float, 2> EccWrapper::NgControl(float ng, float glass) {
  const ScopedTimer timer("ecc::EccWrapper::ngControl");
  const std::vector<float> nf = GetTuningParam("ngFilter"), gf = GetTuningParam("glassFilter");
  const float low = GetTuningParam("ngWeightValidThreshLow")[0];
  const float high = GetTuningParam("ngWeightValidThreshHigh")[0];
  float ng_out = ng, glass_out = glass;
  if (ng > low && nf.size() >= 3 && gf.size() >= 3) {
    // A confident classifier is smoothed most: alpha falls from 1 at `low` to nf[0] at `high`.
    const float t = high > low ? (std::min(ng, high) - low) / (high - low) : 1.0f;
    const float alpha = 1.0f - (1.0f - nf[0]) * t;
    ng_out = AlphaBetaStep(&ngState_, ng, alpha, nf[1], nf[2]);
    glass_out = AlphaBetaStep(&glassState_, glass, gf[0], gf[1], gf[2]);
  } else {
    ngState_.velocity = 0;
    glassState_.velocity = 0;
  }
  GK_LOG(kDebug, "%s NG in %.4f -> out %.4f", "ecc::EccWrapper::ngControl", ng, ng_out);
  GK_LOG(kDebug, "%s GLASS in %.4f -> out %.4f", "ecc::EccWrapper::ngControl", glass, glass_out);
  return {ng_out, glass_out};
}

float EccWrapper::CalculateMaxMvfMagnitude() const {
  const ScopedTimer timer("ecc::EccWrapper::calculateMaxMvfMagnitude");
  float largest = -FLT_MAX;
  for (int eye = 0; eye < 2; ++eye) {
    for (size_t i = 0; i < motion_.u[eye].size(); ++i) {
      const float u = motion_.u[eye][i], v = motion_.v[eye][i];
      const float squared = std::min(u * u + v * v, FLT_MAX);
      if (squared > largest) largest = squared;  // a NaN never wins
    }
  }
  const float magnitude = std::sqrt(std::max(largest, 0.0f));
  const float weight = Limits(magnitude, GetTuningParam("maxMvfLimits"));
  GK_LOG(kDebug, "maxMvfMagnitude is %f, mvfMagnitudeWeight is %f, tempMax %f", magnitude, weight, largest);
  return weight;
}

float EccWrapper::HealthControl(float x) {
  const ScopedTimer timer("ecc::EccWrapper::healthControl");
  const float threshold = GetTuningParam("eccHealthThreshold")[0];
  const std::vector<float> l = GetTuningParam("eccHealthCounterLimits");
  // The penalty is stored negative: subtracting it lets the counter rise on frames below the threshold too.
  healthCounter_ +=
      x > threshold ? GetTuningParam("eccHealthReward")[0] : -GetTuningParam("eccHealthPenalty")[0];
  if (l.size() < 6) return 0;
  healthCounter_ = std::max(std::min(healthCounter_, l[5]), l[4]);
  return Limits(healthCounter_, l) * x;
}

std::array<float, 2> EccWrapper::MotionMaxLimit(float blend) const {
  const ScopedTimer timer("ecc::EccWrapper::motionMaxLimit");
  const float raw_x = std::max(std::abs(Mean(motion_.u[0])), std::abs(Mean(motion_.u[1])));
  const float raw_y = std::max(std::abs(Mean(motion_.v[0])), std::abs(Mean(motion_.v[1])));
  const float lim_x = Curve(raw_x, GetTuningParam("maxMvfLimitsX"));
  const float lim_y = Curve(raw_y, GetTuningParam("maxMvfLimitsY"));
  const float glass_x = Curve(raw_x, GetTuningParam("maxMvfGlassesLimitsX"));
  const float glass_y = Limits(raw_y, GetTuningParam("maxMvfGlassesLimitsY"));
  GK_LOG(kDebug, "Raw Limit X: %.4f Y: %.4f", raw_x, raw_y);
  GK_LOG(kDebug, "Motion Limit X: %.4f Y: %.4f", lim_x, lim_y);
  return {(1 - blend) * lim_x + blend * std::min(lim_x, glass_x),
          (1 - blend) * lim_y + blend * std::min(lim_y, glass_y)};
}

void EccWrapper::ControlWeight(const std::array<float, 3>& p,
                               const std::function<float(float)>& glassCallback) {
  const float ng = p[1] + p[2];
  const float glass = p[2] / (p[1] + p[2] + 1.1920929e-07f);
  const auto [ng_out, glass_out] = NgControl(ng, glass);
  const float face = glassCallback ? glassCallback(glass_out) : 1.0f;
  // Dark lenses take the correction away through the same fade: the classifier alone lets a tenth of them be
  // warped. A closing lid is cut on its own frame by the caller. A classifier that all but leaves the eyes
  // alone takes the rest away: the strength would follow its small remainder, enough to warp lightly tinted
  // lenses through which the eyes show.
  const float magnitude = CalculateMaxMvfMagnitude();
  const float verdict = Limits(ng_out, GetTuningParam("ngWeightLimits"));
  const float x = face * ng_out * verdict * magnitude * safety_.lens;
  GK_LOG(kDebug, "ECC face %.3f ng %.3f magnitude %.3f open %.3f lens %.3f", face, ng_out, magnitude,
         safety_.open, safety_.lens);
  const float h = HealthControl(x);
  const std::vector<float> sf = GetTuningParam("strengthFilter");
  float s = sf.size() >= 3 ? AlphaBetaStep(&strengthState_, h, sf[0], sf[1], sf[2]) : h;
  if (!std::isfinite(s)) {
    // A value that is not a number would stay in the filter for good.
    strengthState_ = {};
    s = 0;
  }
  params_.weight = Clamp01(s);
  params_.glass_weight = Clamp01(glass_out);
  GK_LOG(kDebug, "ECC final control weight: %.4f glass weight: %.4f", params_.weight, params_.glass_weight);
}

}  // namespace ecc
