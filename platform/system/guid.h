// A 128-bit identifier.
#pragma once

#include <compare>
#include <cstdint>

namespace platform {

struct Guid {
  uint64_t high = 0;
  uint64_t low = 0;

  auto operator<=>(const Guid&) const = default;
};

}  // namespace platform
