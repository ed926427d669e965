#include "packages/zolt/programs.h"

#include "gk4nn/ops/nn/program.h"

namespace zolt {
namespace {

// The vision operators and the eye-correction kernels add their tables here as they come.
const gkrt::KernelTable& VisionKernels() {
  static const gkrt::KernelTable table{};
  return table;
}

const gkrt::KernelTable& EyeCorrectionKernels() {
  static const gkrt::KernelTable table{};
  return table;
}

}  // namespace

const ProgramSource* Programs() {
  static const ProgramSource programs[kProgramCount] = {
      {&gk::nn::Program(), "Fail to load NN code"},
      {&VisionKernels(), "Fail to load CV code"},
      {&EyeCorrectionKernels(), "Fail to load ECC SP code"},
  };
  return programs;
}

}  // namespace zolt
