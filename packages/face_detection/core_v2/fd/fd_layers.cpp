// The arguments of the cascade detector's kernels.
#include "packages/face_detection/core_v2/fd/fd_layers.h"

namespace fd::layer {

using gk::In;
using gk::Out;
using gk::Sampled;

// Picks the elements at first + 4 * v + k for each view v. With first 2, k 1 and two views that is
// list[3] and list[7]. A short list ends the loop early and gives fewer entries than views, so the
// callers check the size beforehand.
gk::Surfaces EveryFourth(const gk::Surfaces& list, size_t first, uint32_t views, size_t k) {
  gk::Surfaces out;
  for (uint32_t v = 0; v < views && first + 4 * v + k < list.size(); ++v)
    out.push_back(list[first + 4 * v + k]);
  return out;
}

namespace {

// Turns buffers stored view by view into one list per kind. Arrays<0, 1, 2, 3>(in, 2, 2) gives
// {in[2], in[6]}, {in[3], in[7]}, {in[4], in[8]} and {in[5], in[9]}.
template <size_t... kK>
auto Arrays(const gk::Surfaces& list, size_t first, uint32_t views) {
  return std::array<gk::Surfaces, sizeof...(kK)>{EveryFourth(list, first, views, kK)...};
}

}  // namespace

int DownscaleLBP::Call(const gk::Surfaces& in, const gk::Surfaces& out) {
  if (in.size() < 2 || out.size() < 2) return GK_NOT_ENOUGH_SURFACE;
  // The source size is taken from the input surface itself, not from the frame size in p_.
  return Bind(In{0}, Sampled{1}, p_.sampler, Out{0}, p_.level_width, p_.level_height, uint32_t(in[1].width),
              uint32_t(in[1].height), Out{1});
}

int Cascade::Call(const gk::Surfaces& in, const gk::Surfaces& out) {
  // Two fixed inputs and four a view: 6 surfaces for one view, 22 for five.
  if (in.size() < 4 * size_t{p_.views} + 2 || out.size() < 2) return GK_NOT_ENOUGH_SURFACE;
  const auto model = Arrays<0, 1, 2, 3>(in, 2, p_.views);
  return Bind(In{0}, In{1}, Out{0}, Out{1}, gk::IndexArray<kViews>{model[0]},
              gk::IndexArray<kViews>{model[1]}, gk::IndexArray<kViews>{model[2]},
              gk::IndexArray<kViews>{model[3]}, p_.stages, p_.nx, p_.views, p_.blocks, p_.threads, p_.step,
              p_.level_width, p_.level_height);
}

int Cascade1::Call(const gk::Surfaces& in, const gk::Surfaces& out) {
  if (in.size() < 4 * size_t{p_.views} + 4 || out.size() < 2 * size_t{p_.views}) return GK_NOT_ENOUGH_SURFACE;
  const auto model = Arrays<0, 1, 2, 3>(in, 4, p_.views);
  gk::Surfaces lists, counters;
  // Splits the outputs, which alternate list and counter for each view, into two lists.
  // Detector::Call builds view_lists in that order.
  for (uint32_t v = 0; v < p_.views; ++v) lists.push_back(out[2 * v]), counters.push_back(out[2 * v + 1]);
  return Bind(In{0}, In{1}, In{2}, In{3}, gk::IndexArray<kViews>{model[0]}, gk::IndexArray<kViews>{model[1]},
              gk::IndexArray<kViews>{model[2]}, gk::IndexArray<kViews>{model[3]}, p_.stages, p_.q, p_.w,
              p_.w_again, gk::IndexArray<kViews>{lists}, gk::IndexArray<kViews>{counters}, p_.threads,
              p_.level_index);
}

int MergeKernel::Call(const gk::Surfaces& in, const gk::Surfaces& out) {
  if (in.size() < 4 * size_t{p_.views} + 4 || out.size() < 3) return GK_NOT_ENOUGH_SURFACE;
  // Kinds 0 to 3 follow merge_state in Detector::Call: face list, face counter, group count, face
  // groups.
  const auto per_view = Arrays<0, 1, 2, 3>(in, 4, p_.views);
  // Static, so the address passed to Bind stays valid after Call returns.
  static const SurfaceIndex kNone;
  // Width and height travel as one two-word argument, width first.
  const std::array<uint32_t, 2> frame = {p_.frame_width, p_.frame_height};
  return Bind(In{0}, gk::IndexArray<kViews>{per_view[2]}, gk::IndexArray<kViews>{per_view[3]}, Out{0}, Out{1},
              Out{2}, &kNone, In{2}, In{3}, In{1}, p_.max_faces, p_.one, p_.min_face, frame, p_.views,
              p_.one_again, gk::IndexArray<kViews>{per_view[0]}, gk::IndexArray<kViews>{per_view[1]});
}

}  // namespace fd::layer
