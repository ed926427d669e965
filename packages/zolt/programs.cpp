/*
 * Builds, on first use, one static table of kernel programs whose order loadProgram matches by
 * index to its own member pointers.
 */
#include "packages/zolt/programs.h"

#include "gk4nn/ops/cv/program.h"
#include "gk4nn/ops/nn/program.h"
#include "packages/ecc/program.h"

namespace zolt {

const ProgramSource* Programs() {
  static const ProgramSource programs[kProgramCount] = {
      {&gk::nn::Program(), "Fail to load NN code"},
      {&gk::vis::Program(), "Fail to load CV code"},
      {&ecc::Program(), "Fail to load ECC SP code"},
  };
  return programs;
}

}  // namespace zolt
