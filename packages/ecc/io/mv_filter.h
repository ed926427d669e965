// The eye-flow network's raw output to the per-eye motion fields and masks that the warp uses: the mask
// channel squashed, all three channels smoothed over time, the left eye mirrored back, each eye's motion
// blended with the other's and one mask, the smaller of the two, for both eyes. Built from operators only.
#pragma once

#include "gk4nn/core/model.h"

namespace ecc {

struct MotionFilterParameter {
  gk::ModuleContext context;  // the neural-network program's
  gk::ModuleContext vision_context;
  int width = 64;  // of one eye's plane
  int height = 32;
  float alpha = 0.25f;  // of the temporal filter
  float beta = 0.002f;
  float dt = 1;           // the time step of the temporal filter, in frames
  float blending = 0.6f;  // b: how much of the other eye's motion each eye takes, 0 to 1
  float unused0 = -1;
  float unused1 = -1;
  int power_saving = 0;  // no measurement: the temporal filter only predicts
};

// Inputs {network output: 4 channels of 2 images, 4 planes to a row, the left eye mirrored}, modified in
// place; 6 intermediates (the first 2W x H, the others W x H); outputs {left horizontal, left vertical,
// left mask, right horizontal, right vertical, right mask}, W x H each. All single-precision planes.
//
//   left horizontal  = (1 - b/2) mirror(left u) - (b/2) right u
//   right horizontal = -(b/2) mirror(left u) + (1 - b/2) right u
//   left vertical    = (1 - b/2) mirror(left v) + (b/2) right v, and the right one likewise
//   right mask = min(left mask, right mask) as the network gives them; left mask = its mirror image
class MotionFilter : public gk::Model {
 public:
  using Params = MotionFilterParameter;
  using Parameter = MotionFilterParameter;
  static constexpr int kIntermediates = 6;

  explicit MotionFilter(const Params& p);

 private:
  int BuildFrom(gk::ParameterRef record) override;
  int Build(const Params& p);
  // The flips and the plane pickers.
  int PickChannels(const Params& p);
  // The temporal filter, the blends, the minimum and the sigmoid.
  int KalmanFilter(const Params& p);
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  Params p_{};
};

}  // namespace ecc
