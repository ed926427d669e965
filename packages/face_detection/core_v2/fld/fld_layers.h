// The layers of the landmark regressor: each binds one kernel of its program, all surfaces coming as inputs.
#pragma once

#include "gk4nn/core/op_layer.h"
#include "gk4nn/core/owners.h"

namespace fld {

// Binds surfaces, scalars and samplers to the regressor's eight kernels, one layer struct for
// each. Call compares the input count with the layer's template argument and then hands over to
// that layer's BindAll, which lists the arguments in order. The two sampling layers depend on
// Build, which creates the sampler they bind. Threads gives the thread space, and the two spaces
// with a wave dependency have to agree with the scoreboards that Detector fills.
struct FrameSizeParameter {
  gk::ModuleContext ctx;
  int32_t width = 0;
  int32_t height = 0;
};

struct PreProcessingParameter {
  gk::ModuleContext ctx;
  int32_t width = 0;
  int32_t height = 0;
  int32_t max_faces = 8;
};

struct ExtractParameter {
  gk::ModuleContext ctx;
  int32_t stage = 0;
  uint8_t use_scoreboard = 1;
};

// The Validator module splits this record among its three layers; no kernel gets it whole.
struct ValidatorParameter {
  gk::ModuleContext ctx;
  int32_t width = 0;
  int32_t height = 0;
  int32_t min_face_scaled = 0;
  int32_t max_faces = 8;
  uint8_t use_scoreboard = 1;
};

struct GetsumParameter {
  gk::ModuleContext ctx;
  int32_t min_face_scaled = 0;
  int32_t max_faces = 8;
  uint8_t use_scoreboard = 1;
};

struct ContextParameter {
  gk::ModuleContext ctx;
};

namespace layer {

// Refuses a call with fewer inputs than the kernel needs.
template <class Self, class P, size_t kInputs>
struct FldLayer : gk::OpLayer<Self, P> {
  static constexpr size_t kRequiredInputs = kInputs;
  // Outputs are ignored here, so a surface that a kernel writes must also come in through the
  // inputs.
  int Call(const gk::Surfaces& in, const gk::Surfaces& /*out*/) final {
    // BindAll is not virtual: the cast to Self picks it at compile time. The check keeps the In
    // indexes inside the list; Getsum, for example, reads up to In{13} and asks for 14.
    return in.size() < kInputs ? GK_NOT_ENOUGH_SURFACE : static_cast<Self*>(this)->BindAll(in);
  }
};

// A layer that reads the frame through a linear sampler of its own.
template <class Self, class P, size_t kInputs>
struct SamplingLayer : FldLayer<Self, P, kInputs> {
  int Build() override { return gk::CreateSampler(this->context_.device, GkFilter::kLinear, sampler_); }
  gk::OwnedSampler sampler_;
};

struct PreProcessing : FldLayer<PreProcessing, PreProcessingParameter, 15> {
  static constexpr auto kKernel = "PreProcessing";
  gk::ThreadSpace Threads() const override { return {1, 1}; }
  int BindAll(const gk::Surfaces& in);
};

struct CropResizeY8 : SamplingLayer<CropResizeY8, FrameSizeParameter, 5> {
  static constexpr auto kKernel = "CropResizeImageWholeY8";
  gk::ThreadSpace Threads() const override { return {320, 20}; }
  int BindAll(const gk::Surfaces& in);
};

struct ExtractFeature : FldLayer<ExtractFeature, ExtractParameter, 7> {
  static constexpr auto kKernel = "ExtractFeature";
  // The same 16 by 40 as the first board in Detector::createScoreboard, which has one mask per
  // thread; change both together.
  gk::ThreadSpace Threads() const override { return {16, 40, GkDependency::kVerticalWave}; }
  int BindAll(const gk::Surfaces& in);
};

struct GetLandmark : FldLayer<GetLandmark, ExtractParameter, 5> {
  static constexpr auto kKernel = "GetLandmark";
  gk::ThreadSpace Threads() const override { return {16, 40}; }
  int BindAll(const gk::Surfaces& in);
};

struct PostProcessing : FldLayer<PostProcessing, FrameSizeParameter, 13> {
  static constexpr auto kKernel = "PostProcessing";
  gk::ThreadSpace Threads() const override { return {1, 16}; }
  int BindAll(const gk::Surfaces& in);
};

struct Normalize : SamplingLayer<Normalize, FrameSizeParameter, 5> {
  static constexpr auto kKernel = "Normalize";
  gk::ThreadSpace Threads() const override { return {8, 128}; }
  int BindAll(const gk::Surfaces& in);
};

struct Mlbp : FldLayer<Mlbp, ContextParameter, 3> {
  static constexpr auto kKernel = "Mlbp";
  gk::ThreadSpace Threads() const override { return {2, 128}; }
  int BindAll(const gk::Surfaces& in);
};

struct Getsum : FldLayer<Getsum, GetsumParameter, 14> {
  static constexpr auto kKernel = "Getsum";
  // The same 1 by 256 as the second board. In a single column, the masks make each thread but the
  // first depend on the one above it.
  gk::ThreadSpace Threads() const override { return {1, 256, GkDependency::kVerticalWave}; }
  int BindAll(const gk::Surfaces& in);
};

}  // namespace layer
}  // namespace fld
