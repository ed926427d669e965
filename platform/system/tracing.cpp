/*
 * Routes control requests to providers by identifier, and messages to consumers by session handle,
 * through one process-wide switchboard. A controller and a provider may arrive in either order:
 * whichever comes second triggers the enable request. Callbacks and consumers run with the
 * switchboard's mutex held, so neither may call back into these functions.
 */
#include "platform/system/tracing.h"

#include <map>
#include <mutex>

namespace platform::tracing {
namespace {

struct Provider {
  Guid guid;
  ControlCallback callback;
  void* context;

  void Request(uint32_t request, Session session) const {
    // The callback gets the address of this call's own copies, so it cannot alter the stored
    // session and must not keep the pointers.
    uint32_t size = sizeof session;
    callback(request, context, &size, &session);
  }
};

struct Controller {
  Session session;
  Consumer consumer;
};

struct Switchboard {
  std::mutex mutex;
  // Numbers registrations and sessions alike, starting from 1, so no session has the handle 0 of
  // the empty one sent when disabling.
  uint64_t last_handle = 0;
  std::map<uint64_t, Provider> providers;
  std::map<Guid, Controller> controllers;

  void Request(const Guid& guid, uint32_t request, const Session& session) const {
    // Several registrations may share an identifier; each gets the request.
    for (const auto& [handle, provider] : providers) {
      if (provider.guid == guid) provider.Request(request, session);
    }
  }
};

// Never destroyed: a host may still trace from its own static destructors.
Switchboard& Board() {
  static auto* board = new Switchboard;
  return *board;
}

}  // namespace

uint64_t RegisterProvider(ControlCallback callback, void* context, const Guid& provider) {
  Switchboard& board = Board();
  const std::lock_guard lock(board.mutex);
  const Provider& added = board.providers[++board.last_handle] = {provider, callback, context};
  if (const auto waiting = board.controllers.find(provider); waiting != board.controllers.end()) {
    // The callback runs before the caller has received its registration handle.
    added.Request(kEnableEvents, waiting->second.session);
  }
  return board.last_handle;
}

void UnregisterProvider(uint64_t registration) {
  // Requests run under this lock too, so once this returns the registration's callback is not
  // called again.
  const std::lock_guard lock(Board().mutex);
  Board().providers.erase(registration);
}

void TraceMessage(uint64_t session, const Message& message) {
  const std::lock_guard lock(Board().mutex);
  for (const auto& [guid, controller] : Board().controllers) {
    // The session handle alone decides; the message's own identifier is not consulted. A handle
    // from a replaced or disabled session matches nothing and the message is dropped.
    if (controller.session.handle == session) controller.consumer(message);
  }
}

void EnableProvider(const Guid& provider, uint8_t level, uint32_t flags, Consumer consumer) {
  Switchboard& board = Board();
  const std::lock_guard lock(board.mutex);
  const Session session{++board.last_handle, level, flags};
  // Kept even if no provider has registered yet; RegisterProvider looks here. Replacing a
  // controller sends no disable request, only an enable with the new handle.
  board.controllers[provider] = {session, std::move(consumer)};
  board.Request(provider, kEnableEvents, session);
}

void DisableProvider(const Guid& provider) {
  const std::lock_guard lock(Board().mutex);
  // Providers hear of it only if there was a controller to remove.
  if (Board().controllers.erase(provider)) Board().Request(provider, kDisableEvents, {});
}

}  // namespace platform::tracing
