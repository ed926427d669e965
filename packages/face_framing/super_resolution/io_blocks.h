// The two modules of face super resolution's own kernels: "reorder", which lays the face region of the
// ring's crops side by side as the network's input, and "highlight", which pastes the network's picture
// into the canvas.
#pragma once

#include <array>

#include "gk4nn/core/module.h"
#include "gk4nn/core/op_layer.h"

namespace sr {

// The ring of display-region crops holds at most this many.
constexpr int kRingSize = 8;

struct ReorderParameter {
  gk::ModuleContext ctx;  // of the super-resolution program
  int buffers = 3;
  int first = 1;  // the slot after the current one, not reduced modulo `buffers`
  int face_x = 0;
  int face_y = 0;
  int face_width = 0;  // multiples of 8
  int face_height = 0;
  std::array<int, kRingSize> display_x{};  // entry k: the display origin of slot (first + k) % buffers
  std::array<int, kRingSize> display_y{};
  int fp16 = 0;
};

struct HighlightParameter {
  gk::ModuleContext ctx;  // of the super-resolution program
  int width = 0;          // of the paste area, multiples of 8
  int height = 0;
  int x = 0;  // the face region's corner in the canvas
  int y = 0;
  int fp16 = 0;
};

struct ReorderLyrParameter {
  gk::ModuleContext ctx;
  int src_x = 0;
  int src_y = 0;
  int dst_x = 0;
  int dst_y = 0;
  int fp16 = 0;
  int width = 0;  // of the face region: the thread space's 8 x 8 blocks
  int height = 0;
};

// {ring slot (NV12)} -> {network input}: the face block of one crop, as luma / 255, at its place.
struct ReorderLyr : gk::OpLayer<ReorderLyr, ReorderLyrParameter> {
  static constexpr auto kKernel = "reorder";
  gk::ThreadSpace Threads() const override { return {p_.width / 8, p_.height / 8}; }
  int Call(const gk::Surfaces&, const gk::Surfaces&) override {
    return Bind(gk::In{0}, gk::Out{0}, p_.src_x, p_.src_y, p_.dst_x, p_.dst_y,
                static_cast<uint32_t>(p_.fp16));
  }
};

// {network picture, network mask, feathering weights} -> {canvas (NV12), in place}.
struct HighlightLyr : gk::OpLayer<HighlightLyr, HighlightParameter> {
  static constexpr auto kKernel = "highlight";
  gk::ThreadSpace Threads() const override { return {p_.width / 8, p_.height / 8}; }
  int Call(const gk::Surfaces&, const gk::Surfaces&) override {
    return Bind(gk::Out{0}, gk::In{0}, gk::In{1}, gk::In{2}, p_.x, p_.y, static_cast<uint32_t>(p_.fp16));
  }
};

// {the ring's crops, in slot order} -> {network input}: `buffers` frames side by side, oldest first.
class Reorder : public gk::ModuleOf<ReorderParameter> {
 public:
  explicit Reorder(const ReorderParameter& p) { Construct("Reorder", p); }

 private:
  int Build(const ReorderParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  ReorderParameter p_{};
};

class Highlight : public gk::ModuleOf<HighlightParameter> {
 public:
  explicit Highlight(const HighlightParameter& p) { Construct("Highlight", p); }

 private:
  int Build(const HighlightParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;
};

}  // namespace sr
