// In-process event tracing: providers send messages to the controller that has enabled them.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/system/guid.h"

namespace platform::tracing {

// The provider's side.

constexpr uint32_t kEnableEvents = 4;
constexpr uint32_t kDisableEvents = 5;
constexpr uint32_t kInvalidParameter = 87;

// The buffer of a control request.
struct Session {
  uint64_t handle = 0;
  uint8_t level = 0;
  uint32_t flags = 0;
};

using ControlCallback = uint32_t (*)(uint32_t request, void* context, uint32_t* size, void* buffer);

// Returns the registration's handle. A provider that a controller is waiting for is enabled at once.
uint64_t RegisterProvider(ControlCallback callback, void* context, const Guid& provider);
void UnregisterProvider(uint64_t registration);

struct Message {
  uint32_t flags = 0;
  Guid guid;
  uint16_t number = 0;
  std::string_view text;  // followed by a NUL
};

void TraceMessage(uint64_t session, const Message& message);

// The controller's side.

// Runs on the thread that traces, one message at a time, and must not call back into tracing.
using Consumer = std::function<void(const Message&)>;

// Replaces the provider's earlier controller, if it has one.
void EnableProvider(const Guid& provider, uint8_t level, uint32_t flags, Consumer consumer);
// The consumer is not called once this has returned.
void DisableProvider(const Guid& provider);

}  // namespace platform::tracing
