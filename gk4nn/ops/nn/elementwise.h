// Operators that work value by value. The output may be one of the inputs.
#pragma once

#include "gk4nn/ops/nn/tensor.h"

namespace gk::nn {

// One struct serves four operators that read different parts of it: Add takes the scales, Sigmoid
// the offsets, while ElementMax and ElementMin work from the sizes, batch and precision.
struct ElementwiseParameter {
  ModuleContext ctx;
  int offset_x = 0;  // Sigmoid: where on the surface the area begins
  int offset_y = 0;
  int width = 0;
  int height = 0;
  int channels = 1;
  float scale0 = 1;  // Add: the factors of its inputs
  float scale1 = 1;
  int mode = 0;
  int batch = 1;
  int prec = kSinglePrecision;
};
using AddParameter = ElementwiseParameter;
using ElementMaxParameter = ElementwiseParameter;
using ElementMinParameter = ElementwiseParameter;
using SigmoidParameter = ElementwiseParameter;

struct RoundParameter {
  static constexpr int kKeep = 0;
  static constexpr int kToNearest = 2;

  ModuleContext ctx;
  int batch = 1;
  int width = 0;
  int height = 0;
  int channels = 1;
  int offset_x = 0;
  int offset_y = 0;
  // A parameter left at its defaults copies the values, as the kernel rounds for modes other than
  // kKeep.
  int mode = kKeep;
  int prec = kSinglePrecision;
};

namespace layer {

// What happens to values beyond the last whole block. With blocks of 8 values, a surface row of
// 100 gets 13 blocks under kCovered and 12 under kLeftOut, which leaves the last 4 values
// unwritten.
enum class PartialBlocks { kCovered, kLeftOut };

// Its threads run along whole surface rows, across the borders of planes.
template <class Self, class P, PartialBlocks kPartial>
struct Elementwise : OpLayer<Self, P> {
  int OutputPitch() const override { return ChannelPitch(this->p_.channels); }
  int Check(const P& p) const override {
    GK_RETURN_IF_FAILED(RequirePositive(p.width, p.height, p.channels, p.batch));
    // Threads divides the channels by the pitch and rounds down, so a last row of planes that is
    // partly filled would get no threads of its own.
    return RequireWholeRows(p.channels, ChannelPitch(p.channels));
  }
  // Counts blocks for the size alone. Where an operator has offsets, its kernel adds them when it
  // turns the blocks back into an area.
  ThreadSpace Threads() const override {
    const P& p = this->p_;
    const auto blocks = [](int values, int block) {
      return kPartial == PartialBlocks::kCovered ? CeilDiv(values, block) : values / block;
    };
    // Columns are rounded once for the surface row, not once per plane: 4 planes of 10 values make
    // 40, which is 5 blocks of 8, where separate planes would need 2 each. Rows are rounded per
    // batch item. The lower limit of 1 keeps a tensor smaller than a block from launching nothing;
    // the kernel clips what reaches past the output.
    return {std::max(1, blocks(p.width * OutputPitch(), BlockColumns(p.prec))),
            std::max(1, blocks(p.channels / OutputPitch() * p.height, kBlockRows) * p.batch)};
  }
};

struct Add : Elementwise<Add, AddParameter, PartialBlocks::kCovered> {
  static constexpr auto kKernel = "Add";
  int Call(const Surfaces&, const Surfaces&) override {
    // The order is that of the kernel's arguments, so scale0 goes with input 0 and scale1 with
    // input 1.
    return Bind(In{0}, In{1}, Out{0}, p_.scale0, p_.scale1, p_.mode);
  }
};

struct ElementMax : Elementwise<ElementMax, ElementMaxParameter, PartialBlocks::kLeftOut> {
  static constexpr auto kKernel = "ElementMax";
  int Call(const Surfaces&, const Surfaces&) override { return Bind(In{0}, In{1}, Out{0}); }
};

struct ElementMin : Elementwise<ElementMin, ElementMinParameter, PartialBlocks::kLeftOut> {
  static constexpr auto kKernel = "ElementMin";
  int Call(const Surfaces&, const Surfaces&) override { return Bind(In{0}, In{1}, Out{0}); }
};

struct Sigmoid : Elementwise<Sigmoid, SigmoidParameter, PartialBlocks::kLeftOut> {
  static constexpr auto kKernel = "Sigmoid";
  int Call(const Surfaces&, const Surfaces&) override {
    // The offset applies to input and output alike. The last 0 fills the kernel's reserved
    // argument.
    return Bind(In{0}, Out{0}, p_.offset_x, p_.offset_y, 0);
  }
};

struct Round : Elementwise<Round, RoundParameter, PartialBlocks::kCovered> {
  static constexpr auto kKernel = "Round";
  // Of the layers here, this one alone has a Build step, and it turns down a precision that is not
  // known before the kernel is bound.
  int Build() override { return RequireKnownPrecision(p_.prec); }
  int Call(const Surfaces&, const Surfaces&) override {
    return Bind(In{0}, Out{0}, p_.offset_x, p_.offset_y, p_.mode);
  }
};

}  // namespace layer

namespace module {

struct Add : OpModule<Add, layer::Add> {
  using OpModule::OpModule;
  static constexpr auto kName = "Add";
  static constexpr LayerMessages kMessages{"Failed to reset layer add", "Failed to insert layer add"};
};

struct ElementMax : OpModule<ElementMax, layer::ElementMax> {
  using OpModule::OpModule;
  static constexpr auto kName = "ElementMax";
  static constexpr LayerMessages kMessages{"Failed to reset layer ElementMax",
                                           "Failed to insert layer ElementMax"};
};

struct ElementMin : OpModule<ElementMin, layer::ElementMin> {
  using OpModule::OpModule;
  static constexpr auto kName = "ElementMin";
  static constexpr LayerMessages kMessages{"Failed to reset layer ElementMin",
                                           "Failed to insert layer ElementMin"};
};

struct Sigmoid : OpModule<Sigmoid, layer::Sigmoid> {
  using OpModule::OpModule;
  static constexpr auto kName = "Sigmoid";
  static constexpr LayerMessages kMessages{"Failed to reset layer sigmoid", "Failed to insert layer sigmoid"};
};

struct Round : OpModule<Round, layer::Round> {
  using OpModule::OpModule;
  static constexpr auto kName = "Round";
  static constexpr LayerMessages kMessages{"Failed to reset layer Round", "Failed to insert layer Round"};
};

}  // namespace module
}  // namespace gk::nn
