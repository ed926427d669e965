// The plugin interface: what a processing context of the C API holds.
#pragma once

#include <any>
#include <memory>

#include "gk4nn/core/surface.h"

namespace platform {
class Sample;
}

class ZoltPlugin {
 public:
  // A ZoltMocker when "DebugMockData" is on, else a ZoltImplement. Returned also when its construction
  // failed: then "deviceHandle" gives null.
  static std::unique_ptr<ZoltPlugin> Create(int width, int height, void* graphicsDevice, unsigned bit);

  virtual ~ZoltPlugin() = default;

  virtual void Shutdown() = 0;
  // Stores a setting and re-applies every switch; 0.
  virtual int Set(const char* name, std::any value) = 0;
  // A result of the latest frame; 0, or GK_INVALID_ARGUMENTS for a name that is none.
  virtual int Get(const char* name, void* out) = 0;
  // Whether every effect that is being built is ready, waiting at most `ms` for each.
  virtual bool WaitFeaturesReady(int ms) = 0;
  virtual void ProcessFrame(gk::Surface in, gk::Surface out) = 0;
  virtual void ProcessFrame_MF(platform::Sample* in, platform::Sample* out) = 0;
};
