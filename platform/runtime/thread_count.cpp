/*
 * Counts the cores that the process may run on, or 1 if that fails; with 8 cores, GKRT_THREADS=3
 * gives 3, while 16, 0 or plain text gives 8.
 */
#include <sched.h>

#include <cstdlib>

#include "platform/runtime/workers.h"

namespace gkrt {

int WorkerThreadCount() {
  cpu_set_t allowed;
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  const char* setting = std::getenv("GKRT_THREADS");
  const long cap = setting ? std::strtol(setting, nullptr, 10) : 0;
  return cap > 0 && cap < cores ? static_cast<int>(cap) : cores;
}

}  // namespace gkrt
