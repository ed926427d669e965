// The event-tracing provider that carries the log's lines.
#pragma once

#include <cstdint>

#include "platform/system/guid.h"

namespace gk {

// Trace consumers decode messages by these: they never change.
constexpr platform::Guid kTraceControlGuid{0x6f1c52d83b7a4e09, 0x9d4480c1a75e23b6};
constexpr platform::Guid kTraceMessageGuid{0xc2e90a4715d6483f, 0xb8173e6a0f9c54d2};
constexpr uint16_t kTraceMessageNumber = 10;
// The enable flag with which a controller asks for the lines.
constexpr uint32_t kTraceLogLines = 0x4;

void RegisterTraceProvider();
void UnregisterTraceProvider();

// The session that has asked for the lines, or 0.
uint64_t ListeningTraceSession();

void TraceText(uint64_t session, uint16_t number, const platform::Guid& guid, const char* text);

}  // namespace gk
