/*
 * Copies a rectangle between surfaces through gkrt::Copy, for single and half precision.
 */
#include "gk4nn/ops/nn/area_copy.h"

#include "gk4nn/ops/nn/kernel.h"

namespace gk::nn {
namespace {

// Takes its size from width and height, not from the launch.
template <class T>
void Replace(const Launch& /*launch*/, Plane<const T> in, Plane<T> out, int width, int height, int src_x,
             int src_y, int dst_x, int dst_y, int /*aux0*/, int /*aux1*/) {
  gkrt::Copy(in, src_x, src_y, out, {dst_x, dst_y, width, height});
}

// Gets no size of its own: the launch's blocks, moved to (dst_x, dst_y), are the area, so the
// thread space decides how much is copied.
template <class T>
void CopyBlocks(const Launch& launch, Plane<const T> in, Plane<T> out, int src_x, int src_y, int dst_x,
                int dst_y) {
  gkrt::Copy(in, src_x, src_y, out, BlockArea<T>(launch, dst_x, dst_y));
}

}  // namespace

Kernels AreaCopyKernels() {
  return {
      MakeKernel<Replace<float>>("ReplaceSpecificAreaOfOutput"),
      MakeKernel<Replace<Half>>("ReplaceSpecificAreaOfOutput_FP16"),
      MakeKernel<CopyBlocks<float>>("CopySurface"),
      MakeKernel<CopyBlocks<Half>>("CopySurface_FP16"),
  };
}

}  // namespace gk::nn
