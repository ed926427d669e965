// Copies a region of one image into another at a given place, converting the layout; and a kernel that
// does nothing over a thread space given in threads.
#pragma once

#include "gk4nn/ops/cv/operator.h"

namespace gk::vis {

struct StitchParameter {
  static constexpr int kSmallestSide = 8;

  ModuleContext ctx;
  int width = 0;  // at least kSmallestSide at the first build
  int height = 0;
  int src_x = 0;
  int src_y = 0;
  int dst_x = 0;
  int dst_y = 0;
  int src_channel_type = kNv12;
  int dst_channel_type = kNv12;
};

struct DummyParameter {
  ModuleContext ctx;
  int thread_width = 1;
  int thread_height = 1;
};

namespace layer {

class Stitch : public OpLayer<Stitch, StitchParameter> {
 public:
  static constexpr auto kKernel = "stitch";
  ThreadSpace Threads() const override { return {CeilDiv(p_.width, 8), CeilDiv(p_.height, 8)}; }

 private:
  // Only at the first build.
  int Build() override;
  int Call(const Surfaces&, const Surfaces&) override {
    return Bind(In{0}, Out{0}, p_.width, p_.height, p_.src_channel_type, p_.dst_channel_type, p_.src_x,
                p_.src_y, p_.dst_x, p_.dst_y);
  }
};

struct Dummy : OpLayer<Dummy, DummyParameter> {
  static constexpr auto kKernel = "dummy";
  ThreadSpace Threads() const override { return {p_.thread_width, p_.thread_height}; }
  int Call(const Surfaces&, const Surfaces&) override { return Bind(In{0}, Out{0}); }
};

}  // namespace layer

namespace module {

struct Stitch : OpModule<Stitch, layer::Stitch> {
  using OpModule::OpModule;
  static constexpr auto kName = "Stitch";
  static constexpr LayerMessages kMessages{"Failed to reset layer stitch", "Fail to insert layer stitch"};
};

// Every build appends a layer; a call runs the first.
class Dummy : public ModuleOf<DummyParameter> {
 public:
  explicit Dummy(const DummyParameter& p) { Construct("Dummy", p); }

 private:
  int Build(const DummyParameter& p) override;
  int Call(const Surfaces& inputs, const Surfaces&, const Surfaces& outputs) override {
    return PushInLayer(0, false, inputs, outputs);
  }
};

}  // namespace module
}  // namespace gk::vis
