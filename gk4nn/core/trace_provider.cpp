/*
 * Remembers which trace session wants the log's lines and sends them there. Once registered, the
 * callback stores or clears the session's handle, which callers get from ListeningTraceSession and
 * pass to TraceText.
 */
#include "gk4nn/core/trace_provider.h"

#include <atomic>
#include <utility>

#include "platform/system/tracing.h"

namespace gk {
namespace {

namespace tracing = platform::tracing;

// Sequence number, message GUID, time stamp and system information.
constexpr uint32_t kMessageFlags = 0x2B;

uint64_t registration = 0;
std::atomic<uint64_t> listening_session = 0;

uint32_t TraceControlCallback(uint32_t request, void* /*context*/, uint32_t* size, void* buffer) {
  *size = 0;
  if (request == tracing::kEnableEvents) {
    const auto& session = *static_cast<const tracing::Session*>(buffer);
    // Enabling without the flag for log lines also ends earlier listening, as the handle becomes
    // 0.
    listening_session = session.flags & kTraceLogLines ? session.handle : 0;
  } else if (request == tracing::kDisableEvents) {
    listening_session = 0;
  } else {
    // Other requests leave the listening session as it was.
    return tracing::kInvalidParameter;
  }
  return 0;
}

}  // namespace

void RegisterTraceProvider() {
  registration = tracing::RegisterProvider(TraceControlCallback, nullptr, kTraceControlGuid);
}

void UnregisterTraceProvider() {
  // The exchange zeroes the handle, so a repeated call doesn't unregister twice.
  if (registration) tracing::UnregisterProvider(std::exchange(registration, 0));
  listening_session = 0;
}

uint64_t ListeningTraceSession() { return listening_session; }

void TraceText(uint64_t session, uint16_t number, const platform::Guid& guid, const char* text) {
  tracing::TraceMessage(session, {kMessageFlags, guid, number, text ? text : "NULL"});
}

}  // namespace gk
