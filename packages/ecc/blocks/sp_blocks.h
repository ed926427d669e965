// The modules over the eye-correction kernels: the motion fields' limits and margins, the sharpening
// weights, and the circles that mark the eyes for debugging.
#pragma once

#include <vector>

#include "gk4nn/core/model.h"
#include "gk4nn/core/op_layer.h"
#include "gk4nn/core/owners.h"

namespace ecc::sp {

struct ExpandUvParameter {
  gk::ModuleContext ctx;
  int margin = 0;  // rows above and below each plane; below 1 none
  int width = 64;
  int height = 32;
  float glass_weight = 0;
  int gradual_mask = 1;
  float mask_radius = 3.97f;
  float mask_slope = 0.02f;
  std::vector<float> limits_x, limits_y, glasses_limits_y, glasses_limits_x;  // seven values each
};

// {u0, v0, u1, v1} -> the unified field: the limited, faded planes side by side, each `margin` rows lower.
class UnifyUvLyr : public gk::OpLayer<UnifyUvLyr, ExpandUvParameter> {
 public:
  static constexpr auto kKernel = "unify_uv_version2";
  // These layers answer a record of another device or program as not built.
  static constexpr int kForeignRecord = GK_NOT_BUILT;
  gk::ThreadSpace Threads() const override;
  // The gradual mask, row after row, as the layer computed it.
  const std::vector<float>& Mask() const { return mask_values_; }

 private:
  // A radius whose ramps leave the planes is refused.
  int Check(const ExpandUvParameter& p) const override;
  int Build() override;
  // Writes the mask when its size or shape changed and the limits when they did.
  int Update() override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& outputs) override;

  gk::OwnedSurface mask_, limits_;
  std::vector<float> mask_values_, limit_values_;
  ExpandUvParameter written_{};
};

// The unified field -> itself with the margin rows filled: the motion fades out across them.
struct ExpandUvLyr : gk::OpLayer<ExpandUvLyr, ExpandUvParameter> {
  static constexpr auto kKernel = "expand_uv";
  static constexpr int kForeignRecord = GK_NOT_BUILT;
  gk::ThreadSpace Threads() const override { return {(4 * p_.width + 7) / 8, std::max(p_.margin, 1)}; }
  int Call(const gk::Surfaces&, const gk::Surfaces&) override {
    return Bind(gk::In{0}, gk::Out{0}, p_.margin, p_.height);
  }
};

// {u0, v0, u1, v1}, {}, {unified field, at least 4W x (H + 2 margin)}.
class ExpandUv : public gk::ModuleOf<ExpandUvParameter> {
 public:
  explicit ExpandUv(const ExpandUvParameter& p) { Construct("ExpandUv", p); }

 private:
  int Build(const ExpandUvParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  ExpandUvParameter p_{};
};

struct ShapenRegionWeightsParameter {
  gk::ModuleContext ctx;
  int width = 64;
  int height = 32;
  float limits[4] = {0.0f, 0.99f, 0.0f, 1.0f};  // motion length to sharpening
  int margin = 0;
};

// {u0, v0, u1, v1} -> both eyes' weights, the first eye's at column 0 and the second's at column W: 1 where
// the picture stays as it is, less where the motion calls for sharpening.
struct CalcualteShapenRegionWeightsLyr
    : gk::OpLayer<CalcualteShapenRegionWeightsLyr, ShapenRegionWeightsParameter> {
  static constexpr auto kKernel = "calculateShapenRegionWeight";
  static constexpr int kForeignRecord = GK_NOT_BUILT;
  gk::ThreadSpace Threads() const override { return {(p_.width + 7) / 8, (p_.height + 7) / 8}; }
  int Call(const gk::Surfaces&, const gk::Surfaces&) override {
    return Bind(gk::In{0}, gk::In{1}, gk::In{2}, gk::In{3}, gk::Out{0}, p_.width, p_.height, p_.limits[0],
                p_.limits[1], p_.limits[2], p_.limits[3]);
  }
};

// The weights -> themselves, `margin` rows lower, fading to 1 across the margin rows. In place.
struct ExpandSurfaceLyr : gk::OpLayer<ExpandSurfaceLyr, ShapenRegionWeightsParameter> {
  static constexpr auto kKernel = "expandSurface";
  static constexpr int kForeignRecord = GK_NOT_BUILT;
  gk::ThreadSpace Threads() const override { return {(2 * p_.width + 7) / 8, std::max(p_.margin, 1)}; }
  int Call(const gk::Surfaces&, const gk::Surfaces&) override {
    return Bind(gk::In{0}, gk::Out{0}, p_.margin, p_.height);
  }
};

// {u0, v0, u1, v1}, {}, {weights, at least 2W x (H + 2 margin)}.
class ShapenRegionWeights : public gk::ModuleOf<ShapenRegionWeightsParameter> {
 public:
  explicit ShapenRegionWeights(const ShapenRegionWeightsParameter& p) {
    Construct("ShapenReginWeightCalc", p);
  }

 private:
  int Build(const ShapenRegionWeightsParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  ShapenRegionWeightsParameter p_{};
};

struct DrawCircleParameter {
  gk::ModuleContext ctx;
  int colour = 0xFFFFFF;
  int radius = 4;
  int x = 0;
  int y = 0;
};

// {frame} -> a ring drawn into it.
struct DrawCircleLyr : gk::OpLayer<DrawCircleLyr, DrawCircleParameter> {
  static constexpr auto kKernel = "draw_circle";
  int Call(const gk::Surfaces&, const gk::Surfaces&) override {
    return Bind(gk::In{0}, p_.colour, p_.radius, p_.x, p_.y);
  }
};

struct DrawCircle : gk::OpModule<DrawCircle, DrawCircleLyr> {
  using OpModule::OpModule;
  static constexpr auto kName = "DrawCircle";
  static constexpr gk::LayerMessages kMessages{nullptr, nullptr};
};

struct DrawFacialLandmarksParameter {
  gk::ModuleContext ctx;
  std::vector<int> xs, ys;
};

// {frame}, {}, {}: a white ring of radius 4 around each point.
class DrawFacialLandmarks : public gk::ModelOf<DrawFacialLandmarksParameter> {
 public:
  explicit DrawFacialLandmarks(const DrawFacialLandmarksParameter& p) { Construct("DrawFacialLandmarks", p); }
  // GK_INVALID_ARGUMENTS, and the rings stay where they were, when the lists differ in length.
  int SetPoints(const std::vector<int>& xs, const std::vector<int>& ys);
  // The middles of the edges and the centre of each eye region {x, y, width, height}, left eye first.
  static DrawFacialLandmarksParameter EyePoints(const gk::ModuleContext& ctx, const std::vector<int>& left,
                                                const std::vector<int>& right);

 private:
  int Build(const DrawFacialLandmarksParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  DrawFacialLandmarksParameter p_{};
};

}  // namespace ecc::sp
