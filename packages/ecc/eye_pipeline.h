// The per-frame work on the eyes: crop, eye-flow network, motion filter and classifier on the way in; the
// warp of each eye back into the frame on the way out. Works on the eyes' regions of an NV12 frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gk4nn/core/owners.h"
#include "gk4nn/core/parameter.h"
#include "gk4nn/core/task.h"
#include "packages/filters/alpha_beta.h"

namespace ecc {

constexpr int kPlaneWidth = 64;  // the eye tile of the networks
constexpr int kPlaneHeight = 32;
constexpr int kPlaneSize = kPlaneWidth * kPlaneHeight;
constexpr int kMaxEyeSize = 512;

class ECC;
class EccNG;

// Items of `channels` planes of height x width values, one after another.
struct Tensor {
  int items = 0, channels = 0, height = 0, width = 0;
  std::vector<float> values;

  Tensor() = default;
  Tensor(int n, int c, int h, int w)
      : items(n), channels(c), height(h), width(w), values(size_t(n) * c * h * w) {}
  int Plane() const { return height * width; }
  float* Channel(int item, int c) { return values.data() + (size_t(item) * channels + c) * Plane(); }
  const float* Channel(int item, int c) const {
    return values.data() + (size_t(item) * channels + c) * Plane();
  }
};

struct EyeRect {
  int x = 0, y = 0, width = 32, height = 32;
};

// What the front end hands to the pipelines.
struct PipelineParameter {
  EyeRect left, right;
  std::array<int, 4> extended{};  // left dy, left dh, right dy, right dh
  int margin = 0;
  std::array<float, 2> warp_position{};  // x, y; y is the networks' fourth input channel
  bool power_saving = false;
  bool ng_enabled = true;
  bool gradual_mask_enabled = true;
  float gradual_mask_radius = 3.97f;
  float gradual_mask_slope = 0.02f;
  bool refinery_enabled = false;
  float weight = 1.0f;  // the strength of the correction, from the weight control
  float glass_weight = 0.5f;
  std::array<float, 2> manual_weight{1.0f, 1.0f};
  std::array<float, 3> mv_filter{0.25f, 0.002f, 1.0f};  // alpha, beta, time step
  float frame_step = 1.0f;  // the tuned time step: a power-saving frame predicts one frame ahead
  float mvf_blending = 0.6f;
  float mvf_glass_blending = 0.8f;
  bool fp16 = true;
  bool refinery_fp16 = false;
};

// Per eye (0 left, 1 right) in the frame's orientation: horizontal motion (the left eye's in its mirrored
// tile's sign), vertical motion and mask, 64 x 32 each, in tile pixels.
struct MotionPlanes {
  std::array<std::vector<float>, 2> u{std::vector<float>(kPlaneSize), std::vector<float>(kPlaneSize)};
  std::array<std::vector<float>, 2> v{std::vector<float>(kPlaneSize), std::vector<float>(kPlaneSize)};
  std::array<std::vector<float>, 2> mask{std::vector<float>(kPlaneSize), std::vector<float>(kPlaneSize)};
};

class EyeCropAndNormalize;
class EyeWrapAndStitch;

// What the eyes of the last measured frame allow, each from 0 (leave them alone) to 1.
struct EyeSafety {
  float open = 1;   // both lids open: a blink or a near-closed eye gives 0 at once
  float lens = 1;   // the eyes show the texture of eyes, not of dark lenses
  float agree = 1;  // both eyes ask for the same movement

  // Measured on the network's input and output (both tiles, 4 x 32 x 64 each).
  static EyeSafety Of(const Tensor& tiles, const Tensor& network);
};

// How the runtime cuts the frame's work: "EccTaskOverwhelm" (split patterns of the way in and the way out,
// before and after a comma) and the turbo hint.
struct TaskShape {
  std::string in, out;
  bool turbo = false;

  static TaskShape Of(const std::string& pattern, bool turbo);
};

class EyePipeline {
 public:
  // The networks and stages on the device of `nn`, with the neural-network, vision and eye-correction
  // programs, the networks in half precision when `fp16` is set. Null unless all of it builds and the
  // weights fit the networks.
  static std::unique_ptr<EyePipeline> Create(const gk::ModuleContext& nn, GkProgram* cv, GkProgram* sp,
                                             bool fp16, std::span<const uint8_t> eccWeights,
                                             std::span<const uint8_t> refineryWeights);
  ~EyePipeline();

  // GK_NOT_ENOUGH_MEMORY for an eye region larger than 512 pixels or extended beyond 512 rows, else
  // GK_NOT_BUILT for one narrower than 8 or lower than 4; GK_INVALID_ARGUMENTS for a negative extension or a
  // margin whose motion planes would not fit 512 rows.
  static int CheckRects(const PipelineParameter& p);

  // Crops both eyes from the NV12 frame, runs the networks (not on power-saving frames) and filters the
  // motion into `motion`.
  int In(const gk::Surface& frame, const PipelineParameter& p, MotionPlanes& motion);
  // The classifier's probabilities of "leave alone", "plain eyes" and "glasses"; {0, 1, 0} until it ran.
  std::array<float, 3> NgActivation() const { return probabilities_; }
  // Of the last frame that ran the networks.
  const EyeSafety& Safety() const { return safety_; }
  // Warps the eyes of the frame in place by the filtered motion, at the record's weight.
  int Out(const gk::Surface& frame, const PipelineParameter& p, const MotionPlanes& motion);
  void SetTaskShape(const TaskShape& shape) { shape_ = shape; }
  // The crops, network input and output, eye images, motion and warped eyes of the last frame.
  void DebugDump() const;

 private:
  explicit EyePipeline(GkDevice* device) : surfaces_(device) {}
  // The eye-flow network on the flattened eyes; false when it could not run.
  bool Flow(Tensor& network);
  // Runs a task list as the task shape says.
  int Execute(gk::Tasks tasks, bool out) const;
  void Filter(const Tensor* network, const PipelineParameter& p, MotionPlanes& motion);
  void Classify(const Tensor& network);

  gk::ModuleContext nn_, cv_, sp_;
  bool fp16_ = true;
  std::shared_ptr<ECC> flow_;
  std::shared_ptr<EccNG> classifier_;
  std::shared_ptr<EyeCropAndNormalize> crop_;
  std::shared_ptr<EyeWrapAndStitch> wrap_;
  gk::SurfaceStore surfaces_;
  gk::Surfaces scratch_;  // the networks' intermediates
  gk::Surfaces wrapScratch_;
  gk::Surface flat_, netOut_, ngInput_, logits_, mirrored_;
  std::array<gk::Surface, 2> crops_, eyes_, warps_;
  gk::Surfaces motionSurfaces_;  // left u, v, mask, right u, v, mask
  Tensor tiles_{2, 4, kPlaneHeight, kPlaneWidth};
  // The temporal filter's state of vertical motion, horizontal motion and mask of both tiles.
  std::vector<AlphaBetaState> filter_ = std::vector<AlphaBetaState>(size_t(2) * 3 * kPlaneSize);
  std::array<float, 3> probabilities_{0, 1, 0};
  EyeSafety safety_;
  TaskShape shape_;
  std::vector<uint8_t> refineryWeights_;  // until the output stage is built
  int refineryChannels_ = 0;
  std::vector<uint8_t> bytes_;  // a surface's image on the way to and from the device
};

}  // namespace ecc
