// The three kernel programs that the plugin loads and its effects share.
#pragma once

#include "platform/runtime/program.h"

namespace zolt {

struct ProgramSource {
  const gkrt::KernelTable* kernels;
  const char* failure;  // logged when it does not load
};

// Neural network, vision, eye correction: in the order of loading.
const ProgramSource* Programs();
inline constexpr int kProgramCount = 3;

}  // namespace zolt
