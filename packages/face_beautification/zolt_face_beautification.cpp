/*
 * Chooses a beautification implementation and forwards parameters and frames to it. Initialize
 * makes the implementation through the factory and gives it the starting strengths; until that has
 * worked, and again after Release, the holder has none and its calls answer not ready or -1. Frame
 * calls of every form pass through one template, which times them and reports their status.
 */
#include "packages/face_beautification/zolt_face_beautification.h"

#include "gk4nn/core/logger.h"
#include "gk4nn/core/scoped_timer.h"
#include "gk4nn/core/status.h"
#include "packages/face_beautification/qem_impl/qem_face_beautifier.h"

namespace fb {

std::shared_ptr<FaceBeautifier> CreateFaceBeautifier(const FaceBeautifierParams& params) {
  switch (params.implementation) {
    case impl::kVideoProcessor:
    // Both choices lead to the same class. Any other value leaves the switch and gives an empty
    // pointer, which Initialize tests for.
    case impl::kVideoProcessorDefault:
      return std::make_shared<FaceBeautifierQem>(params);
  }
  return {};
}

}  // namespace fb

// Initialize reads the stored size, device and face limit, so they are set first.
ZoltFaceBeautifier::ZoltFaceBeautifier(const fb::FaceBeautifierParams& params)
    : device_(params.device), width_(params.width), height_(params.height), maxFaces_(params.maxFaces) {
  Initialize(params.implementation);
}

ZoltFaceBeautifier::~ZoltFaceBeautifier() = default;

fb::FaceBeautifierParam ZoltFaceBeautifier::DefaultParam() {
  fb::FaceBeautifierParam param;
  for (const fb::Strength field :
       {fb::kSkinSmooth, fb::kCirclesRemoval, fb::kEyeBagsRemoval, fb::kEyeWrinklesRemoval})
    param.strengths[field] = 80;
  return param;
}

// Calling it again replaces the implementation. The status of the first parameter update is not
// returned; a failed set-up shows in the status of later calls.
void ZoltFaceBeautifier::Initialize(fb::impl implementation) {
  const ScopedTimer timer("ZoltFaceBeautifier::Initialize");
  implementation_ = fb::CreateFaceBeautifier({.implementation = implementation,
                                              .width = width_,
                                              .height = height_,
                                              .device = device_,
                                              .maxFaces = maxFaces_});
  if (!implementation_) {
    GK_LOG(kError, "Failed to create face beautification instance.");
    return;
  }
  implementation_->UpdateFaceBeautifierParam(DefaultParam());
  device_ = implementation_->GetDevice();
}

bool ZoltFaceBeautifier::IsReady() { return implementation_ && implementation_->IsReady(); }

int ZoltFaceBeautifier::UpdateParam(const fb::FaceBeautifierParam& param) {
  return implementation_ ? implementation_->UpdateFaceBeautifierParam(param) : -1;
}

// The argument types select the LoadFrameAndRun overload, so each public form only has to pass its
// own arguments on.
template <class... Frame>
int ZoltFaceBeautifier::Run(Frame... frame) {
  constexpr const char* kName = "ZoltFaceBeautifier::RunFaceBeautification";
  const ScopedTimer timer(kName);
  if (!implementation_) {
    GK_LOG(kError, "Failed to get face beautification instance.");
    return -1;
  }
  const int status = implementation_->LoadFrameAndRun(frame...);
  return gk::CheckStatus(status, "packages/face_beautification/zolt_face_beautification", __LINE__, kName);
}

int ZoltFaceBeautifier::RunFaceBeautification(const std::vector<gk::Surface>& surfaces) {
  return Run(std::vector<gk::Surface>(surfaces));
}

int ZoltFaceBeautifier::RunFaceBeautification(platform::Sample* input, platform::Sample* output) {
  return Run(input, output);
}

int ZoltFaceBeautifier::RunFaceBeautification(void* input, void* output) { return Run(input, output); }

int ZoltFaceBeautifier::Release() {
  implementation_.reset();
  return 0;
}
