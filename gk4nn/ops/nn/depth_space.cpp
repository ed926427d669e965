#include "gk4nn/ops/nn/depth_space.h"

#include "gk4nn/ops/nn/kernel.h"

namespace gk::nn {
namespace {

// Values are only moved, so they are taken as plain words. A constant scale lets the compiler vectorise.
template <class Word, int kScale>
void Shuffle(const Launch& launch, Plane<const Word> in, Plane<Word> out, const TensorLayout& from,
             int out_pitch) {
  const int channels = from.channels / (kScale * kScale);
  const int width = from.width;
  const int batch = TensorLayout{channels, out_pitch, width, from.height}.BatchOf(launch);
  const TensorLayout to{channels, out_pitch, width * kScale, from.height * kScale};
  const Window<const Word> source(in, {0, 0, from.SurfaceWidth(), from.SurfaceHeight() * batch});
  const Window<Word> target(out, {0, 0, to.SurfaceWidth(), to.SurfaceHeight() * batch});
  // A job is a row of the output surface, all the planes side by side on it: threads that wrote planes of
  // their own would share the cache lines where the planes meet.
  const int plane_rows = to.PlaneRows();
  launch.ForEach(batch * plane_rows * to.height, to.pitch * to.width * kArithmeticNs, [&](int job) {
    const int y = job % to.height;
    const int plane_row = job / to.height % plane_rows;
    const int item = job / to.height / plane_rows;
    const int last = std::min((plane_row + 1) * to.pitch, channels);
    for (int channel = plane_row * to.pitch; channel < last; ++channel) {
      Word* __restrict row = target.Sub(to.Channel(channel, item)).Row(y);
      const Word* columns[kScale];
      for (int dx = 0; dx < kScale; ++dx)
        columns[dx] = source.Sub(from.Channel(channel * kScale * kScale + y % kScale * kScale + dx, item))
                          .Row(y / kScale);
      for (int x = 0; x < width; ++x) {
        for (int dx = 0; dx < kScale; ++dx) row[x * kScale + dx] = columns[dx][x];
      }
    }
  });
}

template <class T, class Word = std::conditional_t<sizeof(T) == 2, uint16_t, uint32_t>>
int DepthToSpace(const Launch& launch, Plane<const Word> in, Plane<Word> out, int width, int height,
                 int channels, int scale, int in_pitch, int out_pitch) {
  if (scale != 2 && scale != 3) return GK_NOT_IMPLEMENTED;
  const auto shuffle = scale == 2 ? Shuffle<Word, 2> : Shuffle<Word, 3>;
  shuffle(launch, in, out, {channels, in_pitch, width, height}, out_pitch);
  return 0;
}

}  // namespace

Kernels DepthSpaceKernels() {
  return {
      MakeKernel<DepthToSpace<float>>("DepthToSpace"),
      MakeKernel<DepthToSpace<Half>>("DepthToSpace_FP16"),
      MakeKernel<DepthToSpace<float>>("PixelShuffle"),
      MakeKernel<DepthToSpace<Half>>("PixelShuffle_FP16"),
  };
}

}  // namespace gk::nn
