// Finds the compute runtime in the display driver's folder, loads it once and forwards to its exports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/gk_runtime.h"

namespace gk {

// Without the runtime, or the export, these return -1 and "Unkonwn".
int CreateGkDevice(GkDevice*& device, uint32_t& version, platform::Device* graphics = nullptr);
int CreateGkDeviceEx(GkDevice*& device, uint32_t& version, platform::Device* graphics, uint32_t option = 0);
int DestroyGkDevice(GkDevice*& device);
const char* GetGkErrorString(int status);
int GKRT_Enqueue(GkQueue* queue, GkTask* task, GkEvent** event, const GkThreadSpace* space);

// The NUL-ended strings of a list.
std::vector<std::string> SplitMultiString(std::string_view list);
// The last ID that names our vendor, or an empty one.
std::string SelectVendorDeviceId(const std::vector<std::string>& ids);
std::optional<std::string> GetDriverStorePath();

}  // namespace gk
