// The plugin's holder of face beautification: it makes the chosen implementation and hands it each frame.
#pragma once

#include <memory>
#include <vector>

#include "packages/effects/face_beautifier.h"
#include "packages/face_beautification/face_beautifier.h"

class ZoltFaceBeautifier : public fb::Beautifier {
 public:
  explicit ZoltFaceBeautifier(const fb::FaceBeautifierParams& params);
  ~ZoltFaceBeautifier() override;

  // The strengths that a new implementation starts with.
  static fb::FaceBeautifierParam DefaultParam();

  void Initialize(fb::impl implementation);
  bool IsReady() override;
  int UpdateParam(const fb::FaceBeautifierParam& param) override;
  int RunFaceBeautification(const std::vector<gk::Surface>& surfaces) override;
  int RunFaceBeautification(platform::Sample* input, platform::Sample* output);
  int RunFaceBeautification(void* input, void* output);
  int Release();

 private:
  template <class... Frame>
  int Run(Frame... frame);

  GkDevice* device_ = nullptr;
  std::shared_ptr<fb::FaceBeautifier> implementation_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t maxFaces_ = 0;
};
