/*
 * Joins two tensors along their channels in one of two ways. Concat writes to an output surface,
 * skips inputs that already lie there and clears the unused slots; ConcatV2 appends the second
 * tensor below the first, on the first one's own surface. The second way works on whole plane rows
 * only, which its checks enforce before the kernel Append runs.
 */
#include "gk4nn/ops/nn/concat.h"

#include "gk4nn/ops/nn/kernel.h"

namespace gk::nn {
namespace {

// An input on the output's own surface already lies in its channels there, written in place by the layer
// that made it, and is not copied; it must have the output's pitch.
template <class T>
int Concat(const Launch& launch, Plane<const T> first, Plane<const T> second, Plane<T> out,
           int first_channels, int second_channels, int first_pitch, int second_pitch, int out_pitch,
           int width, int height, int /*reserved*/, int /*reserved*/, int /*reserved*/) {
  const TensorLayout a{first_channels, first_pitch, width, height};
  const TensorLayout b{second_channels, second_pitch, width, height};
  const TensorLayout to{first_channels + second_channels, out_pitch, width, height};
  const auto in_place = [&](Plane<const T> input) { return input.Row(0) == out.Row(0) && !out.empty(); };
  const bool copy_first = !in_place(first), copy_second = !in_place(second);
  if ((!copy_first && first_pitch != out_pitch) || (!copy_second && second_pitch != out_pitch)) {
    return GK_INVALID_ARGUMENTS;
  }
  // The slots of an item from the first that is copied or cleared on.
  const int slots = to.PlaneRows() * to.pitch;
  // With 3 + 4 channels and an output pitch of 4 there are 8 slots. Work starts at slot 0 if the
  // first input is copied, at 3 if only the second is, and at 7 if just the unused slot needs
  // clearing.
  const int from = copy_first ? 0 : copy_second ? a.channels : to.channels;
  const int span = slots - from;
  // Both inputs are in place and no slot is spare; going on would divide by zero below.
  if (span == 0) return 0;
  // The unit of work is one slot of one item, so even a single item can be split between threads.
  launch.ParallelFor(to.BatchOf(launch) * span, width * height * kCopyNs, [&](int begin, int end) {
    for (int item = begin / span; item * span < end; ++item) {
      // This range's share of the slots before each of the two borders.
      const auto share = [&](int slot) {
        // For 3 + 4 channels in 8 slots, range 6 to 12 handles slots 6 and 7 of item 0, the last
        // channel and the cleared slot, then slots 0 to 3 of item 1: all three channels of the
        // first input and one of the second.
        return std::clamp(slot, from + begin - item * span, from + end - item * span);
      };
      if (copy_first) CopyChannels(first, a, share(0), out, to, share(0), share(a.channels) - share(0), item);
      if (copy_second) {
        CopyChannels(second, b, share(a.channels) - a.channels, out, to, share(a.channels),
                     share(to.channels) - share(a.channels), item);
      }
      ZeroChannels(out, to, share(to.channels), share(slots), item);
    }
  });
  return 0;
}

template <class T>
void Append(const Launch& launch, Plane<T> first, Plane<const T> second, int first_channels, int pitch,
            int height, int /*reserved*/) {
  Rect area = BlockArea<T>(launch);
  // The first free row below the first tensor: 8 channels at pitch 4 and height 16 give 8 / 4 * 16
  // = 32.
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

// A third pitch of 0 means that it is derived from the total channel count.
int Concat::OutputPitch() const {
  return p_.channel_pitch[2] != 0 ? p_.channel_pitch[2] : ChannelPitch(p_.in_channels[0] + p_.in_channels[1]);
}

int Concat::Check(const ConcatParameter& p) const {
  // Adding 1 to the third pitch lets 0 through and still refuses negative values.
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
  // Build derives the pitches itself, so before it the caller's pitch is not looked at.
  const int pitch = IsBuilt() ? p.channel_pitch[0] : ChannelPitch(p.in_channels[0]);
  GK_RETURN_IF_FAILED(RequirePositive(p.in_channels[0], p.in_channels[1], pitch, p.width, p.height));
  // Append divides channels by pitch without remainder. 6 channels at pitch 4 would place the
  // second tensor at plane row 1, over channels 4 and 5.
  return RequireWholeRows(p.in_channels[0], pitch);
}

int ConcatV2::Build() {
  p_.channel_pitch = {ChannelPitch(p_.in_channels[0]), ChannelPitch(p_.in_channels[1])};
  if (p_.channel_pitch[0] != p_.channel_pitch[1]) {
    GK_CHECK(GK_CHANNELS_UNDIVISIABLE, "Surface to be cated has different channel pitch!");
  }
  return RequireWholeRows(p_.in_channels[1], p_.channel_pitch[1]);
}

// Spans the second tensor alone, as Append writes nothing else.
ThreadSpace ConcatV2::Threads() const {
  return {p_.width * OutputPitch() / BlockColumns(p_.prec),
          p_.in_channels[1] / OutputPitch() * p_.height / kBlockRows};
}

// Binds no output: the result is the first input's surface, extended.
int ConcatV2::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  return Bind(In{0}, In{1}, p_.in_channels[0], OutputPitch(), p_.height, 0);
}

}  // namespace layer
}  // namespace gk::nn
