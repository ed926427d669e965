/*
 * Turns a network's output tensor into motion planes and masks for two eyes, through operators
 * that are inserted at build time and run by name at call time. Build stores the parameters and
 * has PickChannels and KalmanFilter insert the modules, and Call depends on the names and sizes
 * chosen there. The tensor is first changed in place, the mask squashed before the temporal
 * smoothing; its planes are then picked into intermediates and blended across the eyes into the
 * outputs. The left eye is mirrored in the tensor, so its motion is flipped back before the blend,
 * its mask only after the minimum.
 */
#include "packages/ecc/io/mv_filter.h"

#include <string>

#include "gk4nn/ops/cv/remap.h"
#include "gk4nn/ops/nn/alpha_beta_filter.h"
#include "gk4nn/ops/nn/elementwise.h"
#include "gk4nn/ops/nn/packing.h"

namespace ecc {
namespace {

// Planes of the network output: vertical motion, horizontal motion, the lid mask; three to a row of the
// block that the filter reads.
constexpr int kPlanesPerRow = 3;

}  // namespace

MotionFilter::MotionFilter(const Params& p) : p_(p) {
  Construct(typeid(*this), "MotionFilter", p.context, p);
}

int MotionFilter::BuildFrom(gk::ParameterRef record) {
  const Params* p = record.As<Params>();
  return p ? Build(*p) : GK_INVALID_ARGUMENTS;
}

int MotionFilter::Build(const Params& p) {
  // Both kinds of operator must run on one device, in one queue.
  if (p.vision_context.device != p.context.device || !p.context.queue) return GK_NOT_BUILT;
  p_ = p;
  GK_CHECK(PickChannels(p));
  GK_CHECK(KalmanFilter(p));
  intermediate_count_ = kIntermediates;
  return 0;
}

int MotionFilter::PickChannels(const Params& p) {
  const int W = p.width, H = p.height;
  const auto flip = [&](int width) {
    return gk::vis::FlipParameter{
        .ctx = p.vision_context, .width = width, .height = H, .channel_type = gk::vis::kFloatPlane};
  };
  // Mirroring the first two planes as one block of 2W columns also swaps their places: horizontal
  // motion lands in columns 0 to W - 1, vertical in W to 2W - 1.
  GK_CHECK(InsertModule<gk::vis::module::Flip>("Flip", flip(2 * W)), "Fail to insert module flip");
  // Planes count three to a row, so 2 is the left mask and 3, 4 and 5 are the right image's
  // vertical, horizontal and mask planes. Pack1 reads the flipped block instead, where plane 1 is
  // the left vertical. Plane 0 of that block needs no module, since AddX0 and AddX1 read it at the
  // block's origin.
  for (int i = 1; i <= 5; ++i) {
    GK_CHECK(InsertModule<gk::nn::module::Pack2D>(
                 "Pack" + std::to_string(i),
                 {.ctx = p.context, .width = W, .height = H, .channel = i, .in_pitch = kPlanesPerRow}),
             "Fail to insert module pack %d", i);
  }
  GK_CHECK(InsertModule<gk::vis::module::Flip>("FlipM", flip(W)),
           "Fail to insert module flip (final left mask)");
  return 0;
}

int MotionFilter::KalmanFilter(const Params& p) {
  const int W = p.width, H = p.height;
  GK_CHECK(InsertModule<gk::nn::module::AlphaBetaFilter>(
               "ABFilter", {.ctx = p.context,
                            .width = kPlanesPerRow * W,
                            .height = 2 * H,
                            .alpha = p.alpha,
                            .beta = p.beta,
                            .dt = p.dt,
                            .mode = p.power_saving ? gk::nn::AlphaBetaFilterParameter::kPredict
                                                   : gk::nn::AlphaBetaFilterParameter::kMeasure}),
           "Fail to insert module a-b filter");
  // The two shares sum to 1. At b = 0.6 they are 0.7 and 0.3, so a mirrored left u of 2 and a
  // right u of -1 give 1.4 + 0.3 = 1.7 on the left and -0.6 - 0.7 = -1.3 on the right.
  const float b = p.blending, own = 1 - b / 2, other = b / 2;
  const auto add = [&](float first, float second) {
    return gk::nn::AddParameter{.ctx = p.context, .width = W, .height = H, .scale0 = first, .scale1 = second};
  };
  // The horizontal components have opposite signs in the two tiles, the vertical ones the same.
  GK_CHECK(InsertModule<gk::nn::module::Add>("AddX0", add(own, -other)), "Fail to insert module add x0");
  GK_CHECK(InsertModule<gk::nn::module::Add>("AddX1", add(-other, own)), "Fail to insert module add x1");
  GK_CHECK(InsertModule<gk::nn::module::Add>("AddY0", add(own, other)), "Fail to insert module add y0");
  GK_CHECK(InsertModule<gk::nn::module::Add>("AddY1", add(other, own)), "Fail to insert module add y1");
  GK_CHECK(InsertModule<gk::nn::module::ElementMin>("Min", {.ctx = p.context, .width = W, .height = H}),
           "Fail to insert module min");
  // Channel 2, the mask, of both images.
  GK_CHECK(InsertModule<gk::nn::module::Sigmoid>(
               "Sigmoid", {.ctx = p.context, .offset_x = 2 * W, .width = W, .height = H, .batch = 2}),
           "Fail to insert module sigmoid");
  return 0;
}

int MotionFilter::Call(const gk::Surfaces& inputs, const gk::Surfaces& m, const gk::Surfaces& o) {
  if (inputs.empty() || o.size() < 6) return GK_NOT_ENOUGH_SURFACE;
  const gk::Surface& net = inputs[0];
  GK_CHECK(CallModule("Sigmoid", {net}, {}, {net}, true));
  GK_CHECK(CallModule("ABFilter", {net}, {}, {net}, true));
  // m0: the left image's horizontal then vertical plane, mirrored back as one block.
  GK_CHECK(CallModule("Flip", {net}, {}, {m[0]}, true));
  GK_CHECK(CallModule("Pack1", {m[0]}, {}, {m[1]}, true));
  GK_CHECK(CallModule("Pack2", {net}, {}, {m[2]}, true));
  GK_CHECK(CallModule("Pack3", {net}, {}, {m[4]}, true));
  GK_CHECK(CallModule("Pack4", {net}, {}, {m[3]}, true));
  GK_CHECK(CallModule("Pack5", {net}, {}, {m[5]}, true));
  GK_CHECK(CallModule("AddX0", {m[0], m[3]}, {}, {o[0]}, true));
  GK_CHECK(CallModule("AddY0", {m[1], m[4]}, {}, {o[1]}, true));
  GK_CHECK(CallModule("AddX1", {m[0], m[3]}, {}, {o[3]}, true));
  GK_CHECK(CallModule("AddY1", {m[1], m[4]}, {}, {o[4]}, true));
  // Both masks are still in the right eye's sense here, so they can be compared pixel by pixel;
  // FlipM then derives the left mask from this result and must run after it.
  GK_CHECK(CallModule("Min", {m[2], m[5]}, {}, {o[5]}, true));
  GK_CHECK(CallModule("FlipM", {o[5]}, {}, {o[2]}, true));
  return 0;
}

}  // namespace ecc
