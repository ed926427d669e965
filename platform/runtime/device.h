// The device: the maker and owner of every other runtime object.
#pragma once

#include <memory>

#include "platform/runtime/gk_runtime.h"

namespace gkrt {

// A device over the graphics device, or over one of its own when given none.
std::shared_ptr<GkDevice> MakeDevice(platform::Device* graphics);

}  // namespace gkrt
