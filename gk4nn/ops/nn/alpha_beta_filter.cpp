/*
 * Runs an alpha-beta filter on each value of a field, keeping an estimate and a rate per value in
 * two surfaces that the layer owns. Each call predicts from that state, corrects it by the
 * measured field and writes the estimate out.
 */
#include "gk4nn/ops/nn/alpha_beta_filter.h"

#include <cfloat>
#include <cmath>

#include "gk4nn/ops/nn/kernel.h"

namespace gk::nn {
namespace {

// A state that is not finite would stay so for good, and one that dies away would turn subnormal and slow.
float Sound(float value) { return std::abs(value) > 1e-20f && std::abs(value) <= FLT_MAX ? value : 0; }

// The state is single precision whatever the field's is.
template <class T>
void Filter(const Launch& launch, Plane<const T> in, Plane<float> estimates, Plane<float> rates, Plane<T> out,
            float alpha, float beta, float dt, int mode) {
  const Rect area = out.Clip(rates.Clip(estimates.Clip(BlockArea<T>(launch))));
  if (area.empty()) return;
  const Window<const T> field(in, area);
  const Scratch<float> measured(area.width);
  const bool predict = mode == AlphaBetaFilterParameter::kPredict;
  // With dt = 0 the rate stays as it is, instead of being divided by zero.
  const float rate_gain = dt != 0 ? beta / dt : 0;
  for (int y = 0; y < area.height; ++y) {
    float* estimate = estimates.Row(y);
    float* rate = rates.Row(y);
    Convert(field.Row(y), area.width, measured.data());
    for (int x = 0; x < area.width; ++x) {
      // With estimate 10, rate 2, dt 1, alpha 0.5, beta 0.1 and a measured 14, the prediction is
      // 12 and the innovation 2, so the estimate becomes 13 and the rate 2.2.
      const float prediction = estimate[x] + rate[x] * dt;
      const float innovation = predict ? 0 : measured[x] - prediction;
      // A NaN in the field fails both of Sound's comparisons and sets the estimate and rate back
      // to zero.
      estimate[x] = Sound(prediction + alpha * innovation);
      rate[x] = Sound(rate[x] + rate_gain * innovation);
    }
    // Only the output is rounded to T; the next call goes on from the unrounded estimate.
    Convert(estimate, area.width, out.Row(y));
  }
}

}  // namespace

Kernels AlphaBetaFilterKernels() {
  return {
      MakeKernel<Filter<float>>("AlphaBetaFilter"),
      MakeKernel<Filter<Half>>("AlphaBetaFilter_FP16"),
  };
}

namespace layer {

int AlphaBetaFilter::Check(const AlphaBetaFilterParameter& p) const {
  if (std::max(p.width, p.height) > Parameter::kLargestSide) return GK_INVALID_ARGUMENTS;
  return RequirePositive(p.width, p.height);
}

int AlphaBetaFilter::Build() {
  // Allocated at the largest side that Check admits, so a later change of size still fits and the
  // state can stay.
  for (OwnedSurface* state : {&estimate_, &rate_}) {
    *state =
        OwnedSurface(context_.device, Parameter::kLargestSide, Parameter::kLargestSide, Format::kR32Float);
    if (!*state) return GK_SURFACE_ALLOCATION_FAILURE;
  }
  return 0;
}

int AlphaBetaFilter::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  return Bind(In{0}, estimate_, rate_, Out{0}, p_.alpha, p_.beta, p_.dt, p_.mode);
}

}  // namespace layer
}  // namespace gk::nn
