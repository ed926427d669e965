// The machine's display adapters and their drivers' settings. There is one adapter: the CPU.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The device IDs of the present adapters, each ended by a NUL.
std::string ListDisplayAdapters();

// A value of an adapter's driver key.
std::optional<std::string> ReadDriverValue(std::string_view device_id, std::string_view name);

}  // namespace platform
