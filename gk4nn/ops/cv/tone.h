// Levels, brightness, contrast and sharpening of an image. In place allowed, except for sharpening.
#pragma once

#include "gk4nn/ops/cv/operator.h"

namespace gk::vis {

// Stretches the levels from [low, high] to the whole range.
struct LevelParameter {
  ModuleContext ctx;
  int width = 0;
  int height = 0;
  int channel_type = kBgra;
  uint32_t low = 0;
  int high = 255;
  int extra = 0;  // unread
};

// Adds amount x the whole range.
struct BrightnessParameter {
  ModuleContext ctx;
  int width = 0;
  int height = 0;
  int channel_type = kBgra;
  float amount = 0;
};

// Scales by value0 about the level value1 x the whole range.
struct ContrastParameter {
  ModuleContext ctx;
  int width = 0;  // unread: whoever makes the layer sets its thread space
  int height = 0;
  int channel_type = kBgra;
  float value0 = 1;
  float value1 = 0.5f;
  int extra = 0;
};

// Adds the difference from the mean of each pixel's four neighbours.
struct SimpleSharpParameter {
  ModuleContext ctx;
  int width = 0;
  int height = 0;
  int extra0 = 0;  // unread
  int extra1 = 0;
};

namespace layer {

struct Level : OpLayer<Level, LevelParameter> {
  static constexpr auto kKernel = "level";
  ThreadSpace Threads() const override { return {CeilDiv(p_.width, 8), CeilDiv(p_.height, 8)}; }
  // An empty range would divide by zero.
  int Check(const LevelParameter& p) const override {
    return static_cast<int64_t>(p.high) > static_cast<int64_t>(p.low) ? 0 : GK_INVALID_ARGUMENTS;
  }
  int Call(const Surfaces&, const Surfaces&) override {
    return Bind(In{0}, Out{0}, p_.low, p_.high, p_.channel_type);
  }
};

struct Brightness : OpLayer<Brightness, BrightnessParameter> {
  static constexpr auto kKernel = "brightness";
  ThreadSpace Threads() const override { return {CeilDiv(p_.width, 8), CeilDiv(p_.height, 8)}; }
  int Call(const Surfaces&, const Surfaces&) override {
    return Bind(In{0}, Out{0}, p_.amount, p_.channel_type);
  }
};

struct Contrast : OpLayer<Contrast, ContrastParameter> {
  static constexpr auto kKernel = "contrast";
  int Call(const Surfaces&, const Surfaces&) override {
    return Bind(In{0}, Out{0}, p_.value0, p_.value1, p_.channel_type);
  }
};

struct SimpleSharp : OpLayer<SimpleSharp, SimpleSharpParameter> {
  static constexpr auto kKernel = "sharp";
  ThreadSpace Threads() const override { return {CeilDiv(p_.width, 8), CeilDiv(p_.height, 8)}; }
  int Call(const Surfaces&, const Surfaces&) override { return Bind(In{0}, Out{0}); }
};

}  // namespace layer

namespace module {

struct Level : OpModule<Level, layer::Level> {
  using OpModule::OpModule;
  static constexpr auto kName = "Level";
  static constexpr LayerMessages kMessages{"Failed to reset layer Level", "Failed to insert layer Level"};
};

struct Brightness : OpModule<Brightness, layer::Brightness> {
  using OpModule::OpModule;
  static constexpr auto kName = "Brightness";
  static constexpr LayerMessages kMessages{"Failed to reset layer Brightness",
                                           "Failed to insert layer Brightness"};
};

struct SimpleSharp : OpModule<SimpleSharp, layer::SimpleSharp> {
  using OpModule::OpModule;
  static constexpr auto kName = "SimpleSharp";
  static constexpr LayerMessages kMessages{"Failed to reset layer simple sharp",
                                           "Fail to insert layer simple sharp"};
};

}  // namespace module
}  // namespace gk::vis
