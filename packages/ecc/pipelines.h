// The per-frame work on the eyes as two pipelines over one record: the way in (the eye crops, the eye-flow
// network, the motion filter and the gaze classifier) and the way out (the warp of each eye back into the
// frame). Both only record kernels into task lists; the front end runs them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "gk4nn/core/model.h"
#include "gk4nn/core/owners.h"

namespace ecc {

constexpr int kPlaneWidth = 64;  // the eye tile of the networks
constexpr int kPlaneHeight = 32;
constexpr int kPlaneSize = kPlaneWidth * kPlaneHeight;
constexpr int kMaxEyeSize = 512;

struct EyeRect {
  int x = 0, y = 0, width = 32, height = 32;
};

// What the front end hands to the pipelines.
struct PipelineParameter {
  gk::ModuleContext nn;  // {device, program, queue} of the neural-network kernels
  gk::ModuleContext cv;  // of the vision kernels
  gk::ModuleContext sp;  // of the eye-correction kernels
  EyeRect left, right;
  std::array<int, 4> extended{};  // left dy, left dh, right dy, right dh
  int margin = 0;
  std::array<float, 2> warp_position{};  // x, y; y is the networks' fourth input channel
  std::array<float, 2> manual_weight{1.0f, 1.0f};
  float weight = 1.0f;  // the strength of the correction, from the weight control
  float glass_weight = 0.5f;
  std::array<float, 3> mv_filter{0.25f, 0.002f, 1.0f};  // alpha, beta, time step in frames
  float mvf_blending = 0.6f;
  float mvf_glass_blending = 0.8f;
  bool ng_enabled = true;
  bool refinery_enabled = false;
  bool power_saving = false;
  bool fp16 = true;
  bool ref_fp16 = false;
  bool gradual_mask_enabled = true;
  float gradual_mask_radius = 3.97f;
  float gradual_mask_slope = 0.02f;
  // The channels that each network runs with, found from its weights (0: all that are stored).
  int ecc_channels = 0;
  int ng_channels = 0;
  int refinery_channels = 0;
};

// The base of both pipelines: a model over the record that dumps its named surfaces.
class BasePipeline : public gk::Model {
 public:
  using Parameter = PipelineParameter;

  virtual void DebugDump() const = 0;

  gk::Surface CreateNV12(int width, int height) { return store_.Add2D(width, height, gk::Format::kNv12); }
  gk::Surface CreateR32F(int width, int height) { return store_.Add2D(width, height); }
  gk::Surface CreateBGRA(int width, int height) { return store_.Add2D(width, height, gk::Format::kBgra); }
  // 0, or a failure if any surface that the pipeline made could not be made.
  int SurfaceStatus() const { return store_.Status(); }

 protected:
  explicit BasePipeline(const PipelineParameter& p) : p_(p), store_(p.nn.device) {}
  // Both kernel programs' contexts on one device, with a queue.
  static bool CanBuild(const PipelineParameter& p) {
    return p.nn.device && p.nn.device == p.cv.device && p.nn.queue;
  }
  int BuildFrom(gk::ParameterRef record) final;
  virtual int Build(const PipelineParameter& p) = 0;

  PipelineParameter p_;
  gk::SurfaceStore store_;
  bool made_ = false;  // the surfaces, made once
};

// {frame NV12}, {}, {left crop, right crop (B8G8R8A8, 520 x 520), left u, left v, left mask, right u, right
// v, right mask (64 x 32 floats)}: the extended eye crops and the filtered motion and mask of each eye in the
// frame's orientation; the classifier runs too unless it is off or the frame saves power.
class InStreamer : public BasePipeline {
 public:
  explicit InStreamer(const PipelineParameter& p);

  // GK_NOT_ENOUGH_MEMORY for an eye region larger than 512 pixels or extended beyond 512 rows, else
  // GK_NOT_BUILT for one narrower than 8 or lower than 4; GK_INVALID_ARGUMENTS for a negative extension or a
  // margin whose motion planes would not fit 512 rows.
  static int CheckRects(const PipelineParameter& p);

  // The weight blob: the eye-flow network's bytes, then the classifier's.
  gk::Weights SplitWeights(std::span<const uint8_t> blob) const override;
  // The classifier's probabilities of "leave alone", "plain eyes" and "glasses", read back from the last
  // task list; the last ones when the classifier did not run, {0, 1, 0} until it has.
  std::array<float, 3> GetNgActivation();
  void DebugDump() const override;

  // Both eyes at the networks' size, the left one mirrored.
  const std::array<gk::Surface, 2>& Eyes() const { return eyes_; }
  // Each eye's own mask after the temporal filter, before both eyes take the smaller; the left one mirrored.
  std::array<gk::Surface, 2> LidMasks() const { return {motion_surfaces_[2], motion_surfaces_[5]}; }

 private:
  int Build(const PipelineParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;
  int CreateSurfaces();

  gk::Surface scratch_;        // the mirrored left crop
  gk::Surfaces net_surfaces_;  // the eye-flow network's intermediates, then `flat`, then `net_out`
  gk::Surface flat_, net_out_, logits_;
  gk::Surfaces motion_surfaces_;  // the motion filter's intermediates
  gk::Surfaces ng_surfaces_;      // the classifier input's
  std::array<gk::Surface, 2> eyes_;
  std::array<float, 3> ng_activation_{0, 1, 0};
};

// The eight surfaces of the way in, {}, {frame NV12}: both eyes warped by their motion at the record's
// weight and stitched back into the frame.
class OutStreamer : public BasePipeline {
 public:
  explicit OutStreamer(const PipelineParameter& p);
  void DebugDump() const override;

 private:
  int Build(const PipelineParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;
  int CreateSurfaces();

  gk::Surfaces wrap_surfaces_;
  std::array<gk::Surface, 2> warps_;
};

}  // namespace ecc
