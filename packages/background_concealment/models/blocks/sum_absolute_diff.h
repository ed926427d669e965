// The two change measures: how far a new matte agrees with the previous one, and how much the frame moved
// since the snapshot of a skip window. Each kernel writes a 32-byte buffer that the host reads afterwards.
#pragma once

#include <utility>

#include "gk4nn/core/module.h"
#include "gk4nn/core/op_layer.h"

namespace bc {

struct PixelDiffParameter {
  gk::ModuleContext ctx;
  int width = 0;  // of the compared area
  int height = 0;
};

struct MatteDiffParameter {
  gk::ModuleContext ctx;
  int width = 0;
  int height = 0;
  int fp16 = 0;  // the mattes hold halves
};

namespace layer {

// {snapshot, frame, matte} -> {buffer}: foreground sum, its fraction, background sum, its fraction,
// foreground count, width, height.
struct PixelDiff : gk::OpLayer<PixelDiff, PixelDiffParameter> {
  static constexpr auto kKernel = "PixelDiff";
  gk::ThreadSpace Threads() const override { return {gk::CeilDiv(p_.width, 8), gk::CeilDiv(p_.height, 8)}; }
  int Call(const gk::Surfaces&, const gk::Surfaces&) override {
    return Bind(gk::In{0}, gk::In{1}, gk::In{2}, gk::Out{0}, p_.width, p_.height);
  }
};

// {matte A, matte B} -> {buffer}: intersection, union.
struct MatteDiff : gk::OpLayer<MatteDiff, MatteDiffParameter> {
  gk::ThreadSpace Threads() const override { return {gk::CeilDiv(p_.width, 8), gk::CeilDiv(p_.height, 8)}; }
  std::string KernelName() const override { return p_.fp16 ? "MatteDiff_FP16" : "MatteDiff"; }
  int Call(const gk::Surfaces&, const gk::Surfaces&) override {
    return Bind(gk::In{0}, gk::In{1}, gk::Out{0}, p_.width, p_.height);
  }
};

}  // namespace layer

struct PixelDiff : gk::OpModule<PixelDiff, layer::PixelDiff> {
  using OpModule::OpModule;
  static constexpr auto kName = "PixelDiff";
  static constexpr gk::LayerMessages kMessages{nullptr, nullptr};
  static constexpr bool kReportsCall = true;

  // (foreground, background) mean absolute differences; (0, 0) when the buffer cannot be read.
  static std::pair<float, float> GetDiff(const gk::Surface& buffer);
};

struct MatteDiff : gk::OpModule<MatteDiff, layer::MatteDiff> {
  using OpModule::OpModule;
  static constexpr auto kName = "MatteDiff";
  static constexpr gk::LayerMessages kMessages{nullptr, nullptr};
  static constexpr bool kReportsCall = true;

  // Intersection over union; 0 when the buffer cannot be read, not a number when both mattes are empty.
  static float GetIntersectionOverUnion(const gk::Surface& buffer);
};

}  // namespace bc
