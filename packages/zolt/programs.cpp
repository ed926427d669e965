#include "packages/zolt/programs.h"

#include "gk4nn/ops/cv/program.h"
#include "gk4nn/ops/nn/program.h"

namespace zolt {
namespace {

// The eye-correction kernels add their table here.
const gkrt::KernelTable& EyeCorrectionKernels() {
  static const gkrt::KernelTable table{};
  return table;
}

}  // namespace

const ProgramSource* Programs() {
  static const ProgramSource programs[kProgramCount] = {
      {&gk::nn::Program(), "Fail to load NN code"},
      {&gk::vis::Program(), "Fail to load CV code"},
      {&EyeCorrectionKernels(), "Fail to load ECC SP code"},
  };
  return programs;
}

}  // namespace zolt
