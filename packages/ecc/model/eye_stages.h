// The stages of the eye road that work on the frame: the eye crops and the network input on the way in,
// the warp, sharpening and stitch of each eye on the way out. Both work on the eye regions only.
#pragma once

#include <array>

#include "gk4nn/core/model.h"

namespace ecc {

// The crop surfaces: an eye region of 512 x 512 with its rounding and extension.
inline constexpr int kCropSize = 520;

struct EyeCropAndNormalizeParameter {
  gk::ModuleContext ctx;  // the neural-network program's
  gk::ModuleContext cv;
  std::array<int, 2> x{}, y{}, width{}, height{};  // left, right eye region
  std::array<int, 4> extended{};                   // left dy, left dh, right dy, right dh
  int dst_width = 64;
  int dst_height = 32;
  std::array<float, 2> warp_position{};
  int fp16 = 0;
};

// Where the extended crop of an eye lies in the frame.
struct CropRect {
  int x, y, width, height;
};
CropRect CropOf(const EyeCropAndNormalizeParameter& p, int eye);

// {frame NV12}, {mirrored left crop}, {left crop, right crop, left eye, right eye, network input}: the
// extended crops in colour, both eyes at the network's size (the left one mirrored) and the flattened
// network input, left eye above right, in -1..1 with the warp position as the fourth channel.
class EyeCropAndNormalize : public gk::ModelOf<EyeCropAndNormalizeParameter> {
 public:
  explicit EyeCropAndNormalize(const EyeCropAndNormalizeParameter& p) { Construct("EyeCropAndNormalize", p); }

 private:
  int Build(const EyeCropAndNormalizeParameter& p) override;
  // The colour crops of both eyes, the left one mirrored.
  int CropAndConvert(const EyeCropAndNormalizeParameter& p);
  // Both eyes at the network's size, flattened into its input.
  int Normalize(const EyeCropAndNormalizeParameter& p);
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;
};

struct EyeWrapAndStitchParameter {
  gk::ModuleContext ctx;  // the neural-network program's
  gk::ModuleContext cv, sp;
  int eye_width = 64;
  int eye_height = 32;
  int margin = 0;
  std::array<int, 4> extended{};  // left dy, left dh, right dy, right dh
  std::array<int, 2> x{}, y{}, width{}, height{};
  float strength = 0;
  float glass_weight = 0;
  float manual_weight_x = 1;
  float manual_weight_y = 1;
  int gradual_mask = 1;
  float mask_radius = 3.97f;
  float mask_slope = 0.02f;
  int refinery_fp16 = 0;
  int refinery_enabled = 0;
  int refinery_channels = 0;  // that the refinement network runs with; 0: as stored
};

// Inputs {left crop, right crop, left u, left v, left mask, right u, right v, right mask}, 29
// intermediates (see the source), outputs {frame, left warped eye, right warped eye}. The motion of each
// eye is limited and faded, the eye crop remapped by it, lightened under the mask at high strengths,
// sharpened where it moved, and stitched back into the frame at its extended region.
class EyeWrapAndStitch : public gk::ModelOf<EyeWrapAndStitchParameter> {
 public:
  static constexpr int kIntermediates = 29;
  explicit EyeWrapAndStitch(const EyeWrapAndStitchParameter& p) { Construct("EyeWrapAndStitch", p); }

 private:
  int Build(const EyeWrapAndStitchParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  // Both warped eyes through the refinement network at its tile size, with the last frame's refined
  // tiles; the difference it makes is scaled back and added to each eye.
  int InsertRefinement(const EyeWrapAndStitchParameter& p);
  int Refine(const gk::Surfaces& intermediates, const gk::Surfaces& outputs);

  EyeWrapAndStitchParameter p_{};
};

}  // namespace ecc
