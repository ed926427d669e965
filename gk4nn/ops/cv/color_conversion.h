// Converts a region of an image into another pixel layout, written at the origin of the output.
#pragma once

#include <optional>
#include <utility>

#include "gk4nn/core/module.h"
#include "gk4nn/core/op_layer.h"
#include "gk4nn/ops/cv/image.h"

namespace gk::vis {

struct ColorConversionParameter {
  // One bit names the conversion, source type to destination type.
  static constexpr int kBgraToYuva = 1;
  static constexpr int kYuvaToBgra = 2;  // in place allowed
  static constexpr int kNv12ToBgra = 4;
  static constexpr int kBgraToNv12 = 8;
  static constexpr int kNv12ToYuva = 16;
  static constexpr int kFloatToGray4 = 32;
  static constexpr int kGray4ToFloat = 64;

  ModuleContext ctx;
  int width = 0;
  int height = 0;
  int conversion = 0;
  int option = 0;  // reaches the kernel; every conversion treats its values alike
  int src_x = 0;
  int src_y = 0;
};

// (source, destination) channel types of a conversion, or none.
std::optional<std::pair<int, int>> ConversionTypes(int conversion);

namespace layer {

struct CSC : OpLayer<CSC, ColorConversionParameter> {
  static constexpr auto kKernel = "color_convert";
  ThreadSpace Threads() const override { return {CeilDiv(p_.width, 8), CeilDiv(p_.height, 8)}; }
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;
};

}  // namespace layer

namespace module {

struct ColorConversion : OpModule<ColorConversion, layer::CSC> {
  using OpModule::OpModule;
  static constexpr auto kName = "ColorConversion";
  static constexpr LayerMessages kMessages{"Failed to reset layer CSC", "Fail to insert layer CSC"};
};

}  // namespace module
}  // namespace gk::vis
