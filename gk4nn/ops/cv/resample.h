// Crops a rectangle of an image and scales it to the whole of the output.
#pragma once

#include "gk4nn/ops/cv/operator.h"

namespace gk::vis {

struct ResampleParameter {
  static constexpr int kPoint = 0;
  static constexpr int kLinear = 1;
  static constexpr int kTwoStep = 2;  // doubles both sides
  static constexpr int kTable = 3;    // bilinear from tables made on the host
  static constexpr int kNone = 4;

  ModuleContext ctx;
  int src_x = 0;  // may lie left of or above the image: reads clamp to its edge
  int src_y = 0;
  int src_width = 0;
  int src_height = 0;
  int dst_width = 0;
  int dst_height = 0;
  int interpolator = kLinear;
  int channel_type = kNv12;
};

// An exact copy of a whole image into another of its size, on the device, whatever the two surfaces' kinds
// and pitches: a resample at equal size by the nearest point.
ResampleParameter CopyParameter(const ModuleContext& ctx, int width, int height, int channel_type = kNv12);

struct SrStepParameter {
  ModuleContext ctx;
  int width = 0;  // of the source
  int height = 0;
  int nv12 = 0;
};

namespace layer {

class Resample : public SamplingLayer<Resample, ResampleParameter> {
 public:
  static constexpr auto kKernel = "resize";
  ThreadSpace Threads() const override { return RegionBlocks(p_.dst_width, p_.dst_height, 8, 2); }

 private:
  int Check(const ResampleParameter& p) const override;
  int Build() override { return MakeSampler(p_.interpolator != ResampleParameter::kPoint); }
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;
};

struct SrStepA : OpLayer<SrStepA, SrStepParameter> {
  static constexpr auto kKernel = "interpA";
  ThreadSpace Threads() const override { return RegionBlocks(p_.width, p_.height); }
  int Check(const SrStepParameter& p) const override { return RequirePositive(p.width, p.height); }
  int Call(const Surfaces&, const Surfaces&) override { return Bind(In{0}, Out{0}, p_.nv12); }
};

struct SrStepB : OpLayer<SrStepB, SrStepParameter> {
  static constexpr auto kKernel = "interpB";
  ThreadSpace Threads() const override { return RegionBlocks(p_.width, p_.height); }
  int Check(const SrStepParameter& p) const override { return RequirePositive(p.width, p.height); }
  int Call(const Surfaces&, const Surfaces&) override { return Bind(In{0}, Out{0}); }
};

class ResampleTable : public OpLayer<ResampleTable, ResampleParameter> {
 public:
  static constexpr auto kKernel = "ocv_bilinear";
  // Each table is one block of this many bytes.
  static constexpr int kTableBytes = 65536;
  static constexpr float kLargestShrinkX = 8;
  static constexpr float kLargestShrinkY = 4;

  // Values per pixel in the column tables.
  static int ChannelsOf(int channel_type);

  ThreadSpace Threads() const override;
  int valid_width() const { return valid_width_; }
  // The tables, as the kernel reads them.
  std::span<const int32_t> column_index() const;
  std::span<const int32_t> row_index() const;
  std::span<const float> column_weight() const;
  std::span<const float> row_weight() const;

 private:
  int Check(const ResampleParameter& p) const override;
  int Build() override;
  int Update() override;
  int Call(const Surfaces& inputs, const Surfaces& outputs) override;

  int valid_width_ = 0;
  int channels_ = 1;
  OwnedSurface column_index_;
  OwnedSurface row_index_;
  OwnedSurface column_weight_;
  OwnedSurface row_weight_;
};

}  // namespace layer

namespace module {

class Resample : public ModuleOf<ResampleParameter> {
 public:
  explicit Resample(const ResampleParameter& p) { Construct("Resample", p); }

 private:
  enum class Family { kNone, kSampler, kTwoStep, kTable };

  int Build(const ResampleParameter& p) override;
  int Call(const Surfaces& inputs, const Surfaces& intermediates, const Surfaces& outputs) override;

  Family family_ = Family::kNone;
};

}  // namespace module
}  // namespace gk::vis
