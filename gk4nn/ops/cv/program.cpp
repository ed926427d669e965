/*
 * Joins the kernel lists of the vision operators into one table, built once, on the first call.
 */
#include "gk4nn/ops/cv/program.h"

#include "gk4nn/ops/cv/kernel.h"

namespace gk::vis {

const gkrt::KernelTable& Program() {
  static const gkrt::KernelTable table{
      BlendKernels(),    BlurKernels(),   ColorKernels(), RemapKernels(),
      ResampleKernels(), StitchKernels(), ToneKernels(),
  };
  return table;
}

}  // namespace gk::vis
