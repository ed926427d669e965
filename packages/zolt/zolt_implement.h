// The plugin: owns the runtime device, the kernel programs and the effects, builds the effects on worker
// threads and carries each frame through them.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "packages/banner/zolt_banner.h"
#include "packages/face_detection/zolt_face_detector/zolt_face_detector.h"
#include "packages/privacy_mode/zolt_privacy_mode.h"
#include "packages/zolt/component_lock.h"
#include "packages/zolt/effect_factories.h"
#include "packages/zolt/zolt_plugin.h"

namespace platform {
class Device;
}

// Bits of the pending-creation mask.
inline constexpr uint32_t kPendingEcc = 1;
inline constexpr uint32_t kPendingBackgroundConcealment = 2;
inline constexpr uint32_t kPendingFaceBeautifier = 16;
inline constexpr uint32_t kPendingFaceCrop = 32;

// The "x, y" of an output frame's size in a file name: the first digits, a lower-case x and digits. Either
// output is optional; a name without a size, or with a number beyond 32 bits, gives -1 (all bits set).
void ParseFrameSize(const std::string& name, uint32_t* width, uint32_t* height);

class ZoltImplement : public ZoltPlugin {
 public:
  ZoltImplement(int width, int height, platform::Device* graphicsDevice, unsigned bit);
  ~ZoltImplement() override;

  void Shutdown() override;
  int Set(const char* name, std::any value) override;
  int Get(const char* name, void* out) override;
  bool WaitFeaturesReady(int ms) override;
  void ProcessFrame(gk::Surface in, gk::Surface out) override;
  void ProcessFrame_MF(platform::Sample* in, platform::Sample* out) override;

  // 0, -2 while another plugin is initialised, -1 on any other failure.
  int Init(int width, int height, GkDevice* device, unsigned bit);

 protected:
  // For a derived class that makes its own device.
  struct NoDevice {};
  ZoltImplement(NoDevice, int width, int height, unsigned bit);

  int loadProgram();
  // The sample's frame as a surface record; 0 or -1. A frame in system memory is used in place when its rows
  // are packed, else uploaded into `work`, which is made at its first use.
  int WrapSample(platform::Sample* sample, gk::Surface* out, gk::Surface& work);
  bool WrapInPlace(platform::Sample* sample, gk::Surface* out);
  // Hands a processed frame back to its sample; 0 or -1.
  int UnwrapSample(platform::Sample* sample, const gk::Surface& record);
  void ReportDeviceFailure(int status);
  // Between a system-memory sample and a work surface, row by row; false when the sample is too small.
  bool CopyRows(platform::Sample* sample, const gk::Surface& work, bool upload);
  static int64_t Now();

  GkDevice* device = nullptr;
  gk::Surface workSurface;
  gk::Surface workOutSurface;  // the output of a pair of system-memory samples, made at its first use
  gk::Surface backgroundSurface;
  GkProgram* nnProgram = nullptr;
  GkProgram* cvProgram = nullptr;
  GkProgram* eccSpProgram = nullptr;
  uint32_t width = 0, height = 0;
  uint32_t backgroundWidth = 0, backgroundHeight = 0;
  uint32_t bit = 0;
  int64_t dumpInterval = 0;
  int64_t lastDumpTime = 0;
  ComponentLock lock;  // held by a creation thread for its whole body, and by a frame

 private:
  // The effects as one frame sees them.
  struct Effects {
    std::shared_ptr<ecc::EyeContact> ecc;
    std::shared_ptr<bc::Concealment> bgConcealment;
    std::shared_ptr<ZoltFaceDetector> faceDetector;
    std::shared_ptr<framing::Framing> faceCrop;
    std::shared_ptr<ZoltPrivacyMode> privacyMode;
    std::shared_ptr<fb::Beautifier> faceBeautifier;
    std::shared_ptr<ZoltBanner> banner;
  };
  // What the getters answer: the results of the latest frame.
  struct Results {
    std::vector<face::FaceRecord> faces;
    float runningWeight = 0;
    bool hasFace = false;
    std::optional<std::vector<float>> gaze;
    std::optional<int> privacyStatus;
    struct Crop {
      int x = 0, y = 0, width = 0, height = 0;
      uint8_t flag = 0;
    };
    std::optional<Crop> crop;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  using Body = void (ZoltImplement::*)(bool creating);

  Effects CurrentEffects() const;
  void StartEcc();
  // The settings that the eye contact object is built with.
  static std::array<int, 2> EccBuildSettings();
  void StartBackgroundConcealment();
  void StartFaceBeautifier();
  void StartFaceCrop();
  // Launches a creation or re-application thread, unless an object of `bit` is absent and being made.
  template <class T>
  void Start(const std::shared_ptr<T>& object, uint32_t bit, Body body);
  void Launch(Body body, bool creating, uint32_t bit);
  void RunBody(Body body, bool creating, uint32_t bit);
  void ReapWorkers();
  void CreateEcc(bool creating);
  void CreateBackgroundConcealment(bool creating);
  void CreateFaceCrop(bool creating);
  void CreateFaceBeautifier(bool creating);
  void UpdateFaceDetectorUsage(ZoltFaceDetector& detector);
  void UpdateBanner();
  // Settings that reach objects used by frames: applied under the component lock.
  void ApplyDeferred(const Effects& effects);
  void ConfigureEcc(ecc::EyeContact& effect) const;
  bool LoadBackgroundImage(const std::string& path);
  void MakeBlankBackground();

  void runEccNetwork(const Effects& effects, const gk::Surfaces& surfaces);
  // Whether it wrote the output.
  bool runFaceCrop(const Effects& effects, const gk::Surfaces& surfaces);
  void runPrivacyMode(const Effects& effects);
  void PublishResults(const Effects& effects, bool analysed);
  void WriteFaceResults(uint8_t* out, bool framing) const;

  zolt::EffectFactories factories_ = zolt::CurrentEffectFactories();
  uint32_t bcFrameCount = 0;

  mutable std::mutex stateMutex_;  // the effect pointers, the workers and the pending mask's changes
  std::condition_variable pendingChanged_;
  Effects effects_;
  std::deque<Worker> threads;
  std::atomic<uint32_t> pendingMask{0};
  uint32_t reapplyQueued_ = 0;  // the effects whose re-application waits for the component lock
  std::atomic<bool> eccConfigDirty_{false};
  // The build settings ("EccFp16", "RefFp16") with which eye contact correction could not be built: it is
  // not tried again until they change or it is switched off and on.
  std::optional<std::array<int, 2>> eccFailedBuild_;
  std::atomic<bool> trackerDirty_{false};
  std::atomic<int> logLevel_{-1};
  int bannerPlacement_ = 0;
  bool initialised_ = false;  // holds the single-instance flag
  std::vector<uint8_t> staging_;

  mutable std::mutex resultsMutex_;
  Results results_;
};
