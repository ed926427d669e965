// The runtime devices of live contexts and the surfaces that media.h made on them. The C functions look a
// handle up here before they use it, so that one of another kind, or one whose context is gone, is refused.
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "platform/runtime/gk_runtime.h"

namespace zolt {

class RuntimeHandles {
 public:
  enum class Kind { kSurface2D, kSurface2DUP };

  static RuntimeHandles& Instance();

  void AddDevice(const void* device);
  // The device's surfaces go with it.
  void RemoveDevice(const void* device);
  bool IsDevice(const void* device) const;

  void AddSurface(const void* device, const void* surface, Kind kind);
  // Whether the surface is one of that kind on a live device (on that device, unless it is null).
  bool IsSurface(const void* surface, Kind kind, const void* device = nullptr) const;
  // Forgets it and says whether it was one.
  bool RemoveSurface(const void* device, const void* surface, Kind kind);

 private:
  struct Surface {
    const void* device;
    Kind kind;
  };

  mutable std::mutex mutex_;
  std::set<const void*> devices_;
  std::map<const void*, Surface> surfaces_;
};

}  // namespace zolt
