#include "platform/runtime/fault_injection.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace gkrt {

bool AllocationFails() {
  static const long failing = [] {
    const char* setting = std::getenv("GKRT_FAIL_ALLOCATION");
    return setting ? std::strtol(setting, nullptr, 10) : 0;
  }();
  static std::atomic<long> made = 0;
  if (failing <= 0 || ++made != failing) return false;
  std::fprintf(stderr, "gkrt: allocation %ld fails, as GKRT_FAIL_ALLOCATION asks\n", failing);
  return true;
}

}  // namespace gkrt
