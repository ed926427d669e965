/*
 * Scales and shifts each channel of a tensor by its own pair of weights. Load uploads the pairs,
 * Call binds them with the tensor's shape, and Normalize works through the surface row by row,
 * finding the channels from the row's number.
 */
#include "gk4nn/ops/nn/batch_norm.h"

#include "gk4nn/ops/nn/kernel.h"
#include "gk4nn/ops/nn/row_math.h"

namespace gk::nn {
namespace {

template <class T>
void Normalize(const Launch& launch, Plane<const T> in, Plane<T> out, Plane<const float> weights,
               int channels, int pitch, int width, int height) {
  const TensorLayout layout{channels, pitch, width, height};
  const Rect all{0, 0, layout.SurfaceWidth(), layout.SurfaceHeight() * layout.BatchOf(launch)};
  const Window<const T> source(in, all);
  const Window<T> target(out, all);
  const Window<const float> pairs(weights, {0, 0, 2 * channels, 1});
  const auto affine = RowMath<T>::Best().affine;
  launch.ForEach(all.height, all.width * kArithmeticNs, [&](int y) {
    // Channels lie side by side, pitch to a plane row. With pitch 4, height 10 and 6 channels, row
    // 13 gives 13 / 10 * 4 = 4, so it holds channels 4 and 5; the bound below leaves the two
    // unused slots untouched.
    const int first = y % layout.SurfaceHeight() / height * pitch;
    for (int p = 0; p < std::min(pitch, channels - first); ++p) {
      const float* pair = pairs.Row(0) + 2 * (first + p);
      affine(target.Row(y) + p * width, width, source.Row(y) + p * width, pair[0], pair[1]);
    }
  });
}

}  // namespace

Kernels BatchNormKernels() {
  return {
      MakeKernel<Normalize<float>>("BatchNorm2D"),
      MakeKernel<Normalize<Half>>("BatchNorm2D_FP16"),
  };
}

namespace layer {

int BatchNorm::Check(const BatchNormParameter& p) const {
  // The loaded weights are sized for the old channel count, so it may not change after the build.
  if (IsBuilt() && p.channels != p_.channels) return GK_PARAMETER_BUFFER_MISMATCH;
  return RequirePositive(p.channels, p.channel_pitch, p.width, p.height, p.batch);
}

int BatchNorm::Load(std::span<const uint8_t> weights) {
  // Checked before the old weights are released, so a buffer of the wrong size leaves them in
  // place.
  if (std::ssize(weights) != WeightSize()) return GK_PARAMETER_BUFFER_MISMATCH;
  weights_ = {};  // one buffer at a time
  weights_ = UploadBuffer(context_.device, std::as_bytes(weights));
  return GK_REPORT(weights_ ? GK_SUCCESS : GK_SURFACE_ALLOCATION_FAILURE);
}

ThreadSpace BatchNorm::Threads() const {
  return TensorLayout{p_.channels, p_.channel_pitch, p_.width, p_.height}.PlaneBlocks(p_.batch,
                                                                                      BlockColumns(p_.prec));
}

int BatchNorm::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  return Bind(In{0}, Out{0}, weights_, p_.channels, p_.channel_pitch, p_.width, p_.height);
}

}  // namespace layer
}  // namespace gk::nn
