// The background concealment effect: blurs or replaces what lies behind the person in each frame, running
// the person matte network only when the picture has changed enough since its last run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gk4nn/core/owners.h"
#include "packages/background_concealment/models/streamer.h"
#include "packages/effects/background_concealment.h"

namespace bc {

class BGConcealment : public Concealment {
 public:
  static constexpr size_t kSegNetBytes = 661'392;

  // An empty path, or one that does not open, means the built-in weights.
  BGConcealment(GkDevice* device, const std::string& weightPath, const BGConcealmentParams& params);
  BGConcealment(GkDevice* device, const std::wstring& weightPath, const BGConcealmentParams& params);
  ~BGConcealment() override;

  void SetFlags(int replacement, int testMode, uint32_t backgroundWidth, uint32_t backgroundHeight) override;
  void SetConfig(const BGConcealmentConfig& config) override;
  int Run(const gk::Surfaces& surfaces, const std::string& taskSplit, bool turbo, bool skipOutput) override;
  void DebugDump() override;

  // The weight blob for a frame height: the network's bytes from the file (padded with zeros when short)
  // or built in, then the built-in refinement weights of the level, if refinement is on.
  static std::vector<uint8_t> WeightBytes(const std::wstring& path, uint32_t height, bool refine);

  uint64_t frameCount() const { return frameCount_; }
  uint64_t skipCount() const { return skipCount_; }
  const Streamer* streamer() const { return streamer_.get(); }

 private:
  void UpdateSkip(float foreDiff, float backDiff, float iou);

  GkDevice* device_;
  uint32_t platformId_ = 0;
  GkQueue* queue_ = nullptr;
  gk::OwnedProgram program_;
  StreamerParameter record_{};
  std::shared_ptr<Streamer> streamer_;
  BGConcealmentConfig config_{.imageLevelHigh = 255,
                              .imageLevelLow = 0,
                              .backgroundDiv = 1,
                              .skipInterval = 10,
                              .matteThreshold = {0.85f, 0.95f, 1.25f, 1.25f},
                              .matteRound = 1,
                              .fixedSkip = 0};
  uint64_t frameCount_ = 0;
  uint64_t skipCount_ = 0;
  uint64_t nextRunFrame_ = 0;
  int backgroundMode_ = -1;  // replacement or not, when the background was last made; -1 before that
};

}  // namespace bc
