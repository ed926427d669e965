#include "gk4nn/ops/nn/concat.h"

#include "gk4nn/ops/nn/kernel.h"

namespace gk::nn {
namespace {

template <class T>
void Concat(const Launch& launch, Plane<const T> first, Plane<const T> second, Plane<T> out,
            int first_channels, int second_channels, int first_pitch, int second_pitch, int out_pitch,
            int width, int height, int /*reserved*/, int /*reserved*/, int /*reserved*/) {
  const TensorLayout a{first_channels, first_pitch, width, height};
  const TensorLayout b{second_channels, second_pitch, width, height};
  const TensorLayout to{first_channels + second_channels, out_pitch, width, height};
  const int slots = to.PlaneRows() * to.pitch;
  launch.ParallelFor(to.BatchOf(launch) * slots, width * height * kCopyNs, [&](int begin, int end) {
    for (int item = begin / slots; item * slots < end; ++item) {
      // This range's share of the slots before each of the two borders.
      const auto share = [&](int slot) { return std::clamp(slot, begin - item * slots, end - item * slots); };
      CopyChannels(first, a, share(0), out, to, share(0), share(a.channels) - share(0), item);
      CopyChannels(second, b, share(a.channels) - a.channels, out, to, share(a.channels),
                   share(to.channels) - share(a.channels), item);
      ZeroChannels(out, to, share(to.channels), share(slots), item);
    }
  });
}

template <class T>
void Append(const Launch& launch, Plane<T> first, Plane<const T> second, int first_channels, int pitch,
            int height, int /*reserved*/) {
  Rect area = BlockArea<T>(launch);
  area.y = first_channels / pitch * height;
  gkrt::Copy(second, 0, 0, first, area);
}

}  // namespace

Kernels ConcatKernels() {
  return {
      MakeKernel<Concat<float>>("Concat"),
      MakeKernel<Concat<Half>>("Concat_FP16"),
      MakeKernel<Append<float>>("ConcatV2"),
      MakeKernel<Append<Half>>("ConcatV2_FP16"),
  };
}

namespace layer {

int Concat::OutputPitch() const {
  return p_.channel_pitch[2] != 0 ? p_.channel_pitch[2] : ChannelPitch(p_.in_channels[0] + p_.in_channels[1]);
}

int Concat::Check(const ConcatParameter& p) const {
  return RequirePositive(p.in_channels[0], p.in_channels[1], p.channel_pitch[0], p.channel_pitch[1],
                         p.channel_pitch[2] + 1, p.width, p.height, p.batch);
}

ThreadSpace Concat::Threads() const {
  const TensorLayout out{p_.in_channels[0] + p_.in_channels[1], OutputPitch(), p_.width, p_.height};
  return out.PlaneBlocks(p_.batch, BlockColumns(p_.prec));
}

int Concat::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  return Bind(In{0}, In{1}, Out{0}, p_.in_channels[0], p_.in_channels[1], p_.channel_pitch[0],
              p_.channel_pitch[1], OutputPitch(), p_.width, p_.height, 0, 0, 0);
}

int ConcatV2::Check(const ConcatParameter& p) const {
  const int pitch = IsBuilt() ? p.channel_pitch[0] : ChannelPitch(p.in_channels[0]);
  GK_RETURN_IF_FAILED(RequirePositive(p.in_channels[0], p.in_channels[1], pitch, p.width, p.height));
  return RequireWholeRows(p.in_channels[0], pitch);
}

int ConcatV2::Build() {
  p_.channel_pitch = {ChannelPitch(p_.in_channels[0]), ChannelPitch(p_.in_channels[1])};
  if (p_.channel_pitch[0] != p_.channel_pitch[1]) {
    GK_CHECK(GK_CHANNELS_UNDIVISIABLE, "Surface to be cated has different channel pitch!");
  }
  return RequireWholeRows(p_.in_channels[1], p_.channel_pitch[1]);
}

ThreadSpace ConcatV2::Threads() const {
  return {p_.width * OutputPitch() / BlockColumns(p_.prec),
          p_.in_channels[1] / OutputPitch() * p_.height / kBlockRows};
}

int ConcatV2::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  return Bind(In{0}, In{1}, p_.in_channels[0], OutputPitch(), p_.height, 0);
}

}  // namespace layer
}  // namespace gk::nn
