#include "gk4nn/ops/nn/reorder.h"

#include "gk4nn/ops/nn/kernel.h"

namespace gk::nn {
namespace {

using Pieces = std::array<gkrt::Memory, ReorderParameter::kMostPieces>;
using PieceIndices = IndexArray<ReorderParameter::kMostPieces>;

template <class T>
void Split(const Launch& launch, Plane<const T> in, const Pieces& outs, int channels, int in_pitch,
           int out_pitch, int width, int height, int pieces) {
  const TensorLayout from{channels, in_pitch, width, height};
  const TensorLayout to{channels / pieces, out_pitch, width, height};
  launch.ForEach(to.BatchOf(launch) * pieces, to.channels * width * height * kCopyNs, [&](int job) {
    const int item = job / pieces;
    const int piece = job % pieces;
    const Plane<T> out(outs[piece]);
    CopyChannels(in, from, piece * to.channels, out, to, 0, to.channels, item);
    ZeroChannels(out, to, to.channels, to.PlaneRows() * to.pitch, item);
  });
}

template <class T>
void Interleave(const Launch& launch, const Pieces& ins, Plane<T> out, int pieces, int channels, int in_pitch,
                int out_pitch, int width, int height) {
  const TensorLayout from{channels, in_pitch, width, height};
  const TensorLayout to{channels * pieces, out_pitch, width, height};
  const int slots = to.PlaneRows() * to.pitch;
  launch.ForEach(from.BatchOf(launch) * slots, width * height * 2 * kCopyNs, [&](int job) {
    const int item = job / slots;
    const int slot = job % slots;
    if (slot >= to.channels) return ZeroChannels(out, to, slot, slot + 1, item);
    CopyChannels(Plane<const T>(ins[slot % pieces]), from, slot / pieces, out, to, slot, 1, item);
  });
}

int CheckReorder(const ReorderParameter& p) {
  if (p.pieces < 2 || p.pieces > ReorderParameter::kMostPieces) return GK_INVALID_ARGUMENTS;
  GK_RETURN_IF_FAILED(RequirePositive(p.in_channels, p.in_pitch, p.width, p.height, p.batch));
  return RequireKnownPrecision(p.prec);
}

}  // namespace

Kernels ReorderKernels() {
  return {
      MakeKernel<Split<float>>("ChannelSplit"),
      MakeKernel<Split<Half>>("ChannelSplit_FP16"),
      MakeKernel<Interleave<float>>("InterLeaveConcat"),
      MakeKernel<Interleave<Half>>("InterLeaveConcat_FP16"),
  };
}

namespace layer {

int ChannelSplit::Check(const ReorderParameter& p) const {
  GK_RETURN_IF_FAILED(CheckReorder(p));
  return p.in_channels % p.pieces == 0 ? 0 : GK_CHANNELS_UNDIVISIABLE;
}

ThreadSpace ChannelSplit::Threads() const {
  const TensorLayout piece{p_.in_channels / p_.pieces, OutputPitch(), p_.width, p_.height};
  return piece.PlaneBlocks(p_.batch, BlockColumns(p_.prec));
}

int ChannelSplit::Call(const Surfaces& /*inputs*/, const Surfaces& outputs) {
  if (std::ssize(outputs) < p_.pieces) return GK_NOT_ENOUGH_SURFACE;
  return Bind(In{0}, PieceIndices{outputs}, p_.in_channels, p_.in_pitch, OutputPitch(), p_.width, p_.height,
              p_.pieces);
}

int InterleaveConcat::Check(const ReorderParameter& p) const { return CheckReorder(p); }

ThreadSpace InterleaveConcat::Threads() const {
  const TensorLayout piece{p_.in_channels, p_.in_pitch, p_.width, p_.height};
  return piece.PlaneBlocks(p_.batch, BlockColumns(p_.prec));
}

int InterleaveConcat::Call(const Surfaces& inputs, const Surfaces& /*outputs*/) {
  if (std::ssize(inputs) < p_.pieces) return GK_NOT_ENOUGH_SURFACE;
  return Bind(PieceIndices{inputs}, Out{0}, p_.pieces, p_.in_channels, p_.in_pitch, OutputPitch(), p_.width,
              p_.height);
}

}  // namespace layer
}  // namespace gk::nn
