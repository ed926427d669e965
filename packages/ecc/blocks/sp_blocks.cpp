/*
 * Wraps the eye-correction kernels into modules. ExpandUv and ShapenRegionWeights each run one
 * layer that fills the output and, if there is a margin, a second that reworks that output in
 * place. UnifyUvLyr also keeps CPU copies of its mask and limits: Check bounds the parameters,
 * Update relies on those bounds and uploads only what changed, and Call binds the resulting
 * surfaces. DrawFacialLandmarks holds one DrawCircle module per point.
 */
#include "packages/ecc/blocks/sp_blocks.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/memory_factory.h"
#include "packages/ecc/program.h"

namespace ecc::sp {
namespace {

// The ramp of 2r + 1 logistic steps from one end of a profile: c[i] = 1 / (1 + exp((r - i) r s)).
std::vector<float> Ramp(int r, float slope) {
  // The middle step c[r] is 0.5 for any finite slope. With r = 3 and slope 0.02 the ramp runs from
  // 1 / (1 + exp(0.18)) = 0.455 to 0.545; r = 0 leaves the single step 0.5.
  std::vector<float> c(2 * r + 1);
  for (int i = 0; i <= 2 * r; ++i) c[i] = 1.0f / (1.0f + std::exp(static_cast<float>((r - i) * r) * slope));
  return c;
}

// 1 in the middle of a profile of `n`, the ramp at both ends; where they overlap the later step wins.
std::vector<float> Profile(int n, const std::vector<float>& ramp) {
  // n must be at least ramp.size(), which UnifyUvLyr::Check ensures, or the indices leave p. With
  // n = 7 and seven steps the result is c[6], c[5], c[4], c[3], c[4], c[5], c[6].
  std::vector<float> p(n, 1.0f);
  for (size_t i = 0; i < ramp.size(); ++i) {
    p[n - 1 - i] = ramp[i];
    p[i] = ramp[i];
  }
  return p;
}

// Truncated for rows but rounded for columns: a radius of 3.97 gives 3 and round(5.955) = 6, so
// ramps of 7 and 13 steps.
int VerticalRadius(float radius) { return static_cast<int>(radius); }
int HorizontalRadius(float radius) { return static_cast<int>(std::round(radius * 1.5f)); }

std::string Coefficients(const std::vector<float>& c) {
  std::string text;
  for (float v : c) text += " " + std::to_string(v);
  return text;
}

}  // namespace

gk::ThreadSpace UnifyUvLyr::Threads() const { return {(p_.width + 7) / 8, (p_.height + 7) / 8}; }

int UnifyUvLyr::Check(const ExpandUvParameter& p) const {
  if (p.width < 1 || p.height < 1 || p.width > 512 || p.height > 512) return GK_INVALID_ARGUMENTS;
  const float r = p.mask_radius;
  // Written as !(r >= 0) so that NaN is refused too.
  if (!(r >= 0) || !std::isfinite(p.mask_slope) || 2 * VerticalRadius(r) + 1 > p.height ||
      2 * HorizontalRadius(r) + 1 > p.width) {
    GK_LOG(kError, "The gradual mask's radius %f leaves the %dx%d planes", r, p.width, p.height);
    return GK_INVALID_ARGUMENTS;
  }
  return 0;
}

int UnifyUvLyr::Build() {
  limits_ = gk::OwnedSurface(context_.device, gk::CreateSurface1D(context_.device, 32 * sizeof(float)));
  // Check refuses empty planes, so the first Update finds a new size and creates the mask.
  written_ = {.width = 0, .height = 0};
  return limits_ ? 0 : GK_SURFACE_ALLOCATION_FAILURE;
}

int UnifyUvLyr::Update() {
  const ExpandUvParameter& p = p_;
  if (p.width != written_.width || p.height != written_.height) {
    // A new size needs a new surface; the kernel reads the mask at the plane's coordinates.
    gk::OwnedSurface mask(context_.device, p.width, p.height, gk::Format::kR32Float);
    if (!mask) return GK_SURFACE_ALLOCATION_FAILURE;
    mask_ = std::move(mask);
    // No radius that passes Check is negative, so this forces the new surface to be filled below.
    written_.mask_radius = -1;
  }
  if (p.mask_radius != written_.mask_radius || p.mask_slope != written_.mask_slope) {
    const std::vector<float> vertical = Ramp(VerticalRadius(p.mask_radius), p.mask_slope);
    const std::vector<float> horizontal = Ramp(HorizontalRadius(p.mask_radius), p.mask_slope);
    GK_LOG(kDebug, "%s",
           ("\nVertical gradual mask coefficients:" + Coefficients(vertical) +
            "\nHorizontal gradual mask coefficients:" + Coefficients(horizontal))
               .c_str());
    const std::vector<float> v = Profile(p.height, vertical), h = Profile(p.width, horizontal);
    mask_values_.resize(size_t(p.width) * p.height);
    for (int y = 0; y < p.height; ++y) {
      // The two fades multiply, so corners are the faintest: 0.455 * 0.327 = 0.149 with the
      // default parameters.
      for (int x = 0; x < p.width; ++x) mask_values_[size_t(y) * p.width + x] = v[y] * h[x];
    }
    GK_CHECK(gk::WriteSurface(mask_, mask_values_.data(), mask_values_.size() * sizeof(float)),
             "Fail to write the gradual mask");
  }
  // The limits follow the tuning on every frame.
  std::vector<float> limits(32, 0.0f);
  const auto place = [&](const std::vector<float>& list, int at) {
    // Takes at most seven values; the slots of a shorter list stay 0.
    std::copy_n(list.begin(), std::min<size_t>(list.size(), 7), limits.begin() + at);
  };
  place(p.limits_x, kLimitsX);
  place(p.limits_y, kLimitsY);
  place(p.glasses_limits_x, kGlassesLimitsX);
  place(p.glasses_limits_y, kGlassesLimitsY);
  if (limits != limit_values_) {
    GK_CHECK(gk::WriteSurface(limits_, limits.data(), limits.size() * sizeof(float)),
             "Fail to write the motion limits");
    limit_values_ = limits;
  }
  // Recorded last, so an update that returned early is not taken for done by the next one.
  written_.width = p.width;
  written_.height = p.height;
  written_.mask_radius = p.mask_radius;
  written_.mask_slope = p.mask_slope;
  return 0;
}

int UnifyUvLyr::Call(const gk::Surfaces& /*inputs*/, const gk::Surfaces& /*outputs*/) {
  return Bind(gk::In{0}, gk::In{1}, gk::In{2}, gk::In{3}, static_cast<const gk::Surface&>(mask_), gk::Out{0},
              static_cast<const gk::Surface&>(limits_), p_.width, p_.height, p_.margin,
              p_.gradual_mask ? 1 : 0, p_.glass_weight);
}

int ExpandUv::Build(const ExpandUvParameter& p) {
  GK_CHECK(PlaceLayer<UnifyUvLyr>(0, p, {"Fail to reset UnifyUvLyr", "Fail to insert layer UnifyUvLyr"}));
  GK_CHECK(PlaceLayer<ExpandUvLyr>(1, p, {"Fail to reset ExpandUvLyr", "Fail to insert layer ExpandUvLyr"}));
  p_ = p;
  return 0;
}

int ExpandUv::Call(const gk::Surfaces& inputs, const gk::Surfaces& /*intermediates*/,
                   const gk::Surfaces& outputs) {
  if (inputs.size() < 4 || outputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  GK_CHECK(PushInLayer(0, true, inputs, outputs), "Fail to push unify layer");
  // Needs the unified field already in outputs, so it must follow layer 0. Build places both
  // layers whatever the margin; only the push depends on it.
  if (p_.margin > 0) GK_CHECK(PushInLayer(1, false, outputs, outputs), "Fail to push expand layer");
  return 0;
}

int ShapenRegionWeights::Build(const ShapenRegionWeightsParameter& p) {
  GK_CHECK(
      PlaceLayer<CalcualteShapenRegionWeightsLyr>(0, p,
                                                  {"Fail to reset CalcualteShapenRegionWeightsLyr",
                                                   "Fail to insert layer CalcualteShapenRegionWeightsLyr"}));
  GK_CHECK(PlaceLayer<ExpandSurfaceLyr>(
      1, p, {"Fail to reset ExpandSurfaceLyr", "Fail to insert layer ExpandSurfaceLyr"}));
  p_ = p;
  return 0;
}

int ShapenRegionWeights::Call(const gk::Surfaces& inputs, const gk::Surfaces& /*intermediates*/,
                              const gk::Surfaces& outputs) {
  if (inputs.size() < 4 || outputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  // Unlike the unify kernel, this one is not given the margin; the second layer moves the weights
  // down.
  GK_CHECK(PushInLayer(0, true, inputs, outputs), "Fail to push ShapenRegionWeights layer");
  // The margins are made from the weights themselves, in place.
  if (p_.margin > 0) GK_CHECK(PushInLayer(1, false, outputs, outputs), "Fail to push ExpandSurfaceLyr layer");
  return 0;
}

int DrawFacialLandmarks::SetPoints(const std::vector<int>& xs, const std::vector<int>& ys) {
  // Starts from a copy to keep ctx; p_ itself changes only once Build has accepted the new lists.
  DrawFacialLandmarksParameter p = p_;
  p.xs = xs;
  p.ys = ys;
  return Reset(p);
}

DrawFacialLandmarksParameter DrawFacialLandmarks::EyePoints(const gk::ModuleContext& ctx,
                                                            const std::vector<int>& left,
                                                            const std::vector<int>& right) {
  DrawFacialLandmarksParameter p{.ctx = ctx};
  for (const std::vector<int>* eye : {&left, &right}) {
    if (eye->size() < 4) continue;
    const int x = (*eye)[0], y = (*eye)[1], w = (*eye)[2], h = (*eye)[3];
    // The region {10, 20, 8, 4} has its centre at (14, 22) and gives (10, 22), (18, 22), (14, 20),
    // (14, 24) and (14, 22). A list of fewer than four values adds no points.
    const int cx = (2 * x + w) / 2, cy = (2 * y + h) / 2;
    p.xs.insert(p.xs.end(), {x, x + w, cx, cx, cx});
    p.ys.insert(p.ys.end(), {cy, cy, y, y + h, cy});
  }
  return p;
}

int DrawFacialLandmarks::Build(const DrawFacialLandmarksParameter& p) {
  if (p.xs.size() != p.ys.size()) return GK_INVALID_ARGUMENTS;
  for (size_t i = 0; i < p.xs.size(); ++i) {
    GK_CHECK(
        InsertModule<DrawCircle>("Circle" + std::to_string(i), {.ctx = p.ctx, .x = p.xs[i], .y = p.ys[i]}));
  }
  p_ = p;
  return 0;
}

int DrawFacialLandmarks::Call(const gk::Surfaces& inputs, const gk::Surfaces& /*intermediates*/,
                              const gk::Surfaces& /*outputs*/) {
  // Circle0 is left for last, so that its result becomes the return value.
  for (size_t i = 1; i < p_.xs.size(); ++i)
    GK_CHECK(CallModule("Circle" + std::to_string(i), inputs, {}, {}, true));
  return GK_REPORT(CallModule("Circle0", inputs, {}, {}, true));
}

}  // namespace ecc::sp
