// Eye contact correction: finds where each eye looks, and warps the eyes of the frame towards the camera.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "packages/ecc/blocks/sp_blocks.h"
#include "packages/ecc/eye_safety.h"
#include "packages/ecc/pipelines.h"
#include "packages/effects/eye_contact.h"
#include "packages/filters/alpha_beta.h"

namespace gk::vis::module {
class Resample;
}  // namespace gk::vis::module

namespace ecc {

class EccWrapper : public EyeContact {
 public:
  // An empty path means the built-in eye-flow and classifier weights.
  explicit EccWrapper(const EccWrapperParams& params, const std::string& weightPath = "");
  ~EccWrapper() override;

  void Configure(bool ngEnabled, bool gradualMaskEnabled, bool refineryNetEnabled) override;
  void ResetHealth() override { healthCounter_ = 0; }
  void SetEyeRect(const std::vector<int>& left, const std::vector<int>& right) override;
  void SetEyeExtendedMargin(int margin, const std::vector<int>& extended) override;
  void SetPowerSavingMode(int on) override;
  // Where the eyes are to look; the networks were trained with 0.
  void SetWarpEyePosition(float x, float y);
  int Run(const gk::Surfaces& surfaces, const std::string& taskSplit, bool turbo,
          const std::function<float(float)>& glassCallback) override;
  std::vector<float> GetGaze() override;
  void DebugDump() override;
  // Rings at the middles of the edges and the centres of the eye regions, drawn into every frame from now
  // on. Programs: neural network, vision, eye correction.
  int SetLandmarkDrawing(const Programs& programs, bool on);

  bool IsReady() const { return ready_; }
  const PipelineParameter& Parameters() const { return params_; }
  const MotionPlanes& Motion() const { return motion_; }

  // The steps of the weight control, one frame at a time (public for their tests).
  std::array<float, 2> NgControl(float ng, float glass);
  float CalculateMaxMvfMagnitude() const;
  float HealthControl(float x);
  std::array<float, 2> MotionMaxLimit(float blend) const;
  // The whole chain from the classifier's probabilities: sets the record's weight and glasses weight.
  void ControlWeight(const std::array<float, 3>& probabilities,
                     const std::function<float(float)>& glassCallback);
  // What the eyes of the last measured frame allow; the weight control takes it in.
  void SetSafety(const EyeSafety& safety) { safety_ = safety; }

 private:
  // The eyes of the frame, in place; the first failing status.
  int Correct(const gk::Surface& frame, const std::string& taskSplit, bool turbo,
              const std::function<float(float)>& glassCallback);
  // The motion of the frame just enqueued, and what its eyes allow.
  void Measure();
  // The frame into another of its shape, on the device, whatever the two surfaces' kinds.
  int CopyFrame(const gk::Surface& from, const gk::Surface& to);
  // The eight surfaces between the pipelines, in the order of their lists.
  gk::Surfaces Between() const;

  PipelineParameter params_;
  std::unique_ptr<InStreamer> inStreamer_;
  std::unique_ptr<OutStreamer> outStreamer_;
  bool ready_ = false;
  // Per eye, left then right: the extended crops, the motion fields and the masks.
  gk::Surfaces eyeCropExt_, motionU_, motionV_, masks_;
  MotionPlanes motion_;
  std::array<std::vector<uint8_t>, 2> eyeImages_;
  // Each eye's filtered lid opening (its mask's share of the tile) as the last frame left it.
  std::array<float, 2> filteredOpening_{};
  AlphaBetaState ngState_{0, 0.95f};
  AlphaBetaState glassState_{0, 0.5f};
  AlphaBetaState strengthState_{0, 0};
  float healthCounter_ = 0;
  EyeSafety safety_;
  std::unique_ptr<gk::vis::module::Resample> copy_;  // for frames of this shape
  std::array<int, 2> copyShape_{};
  GkDevice* device_ = nullptr;
  GkQueue* queue_ = nullptr;  // the device's
  std::unique_ptr<sp::DrawFacialLandmarks> landmarks_;
};

// Gaze shift {x, y} of two eyes' motion planes: the dominant row mean of the horizontal motion (the left
// eye's negated) and half the dominant column mean of the vertical one, averaged over the eyes.
std::vector<float> GazeOf(const MotionPlanes& motion);

}  // namespace ecc
