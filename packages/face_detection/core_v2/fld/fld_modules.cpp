// The landmark regressor's modules.
#include "packages/face_detection/core_v2/fld/fld_modules.h"

namespace fld::module {
namespace {

// Places the kernel layers at fixed indexes in Build and pushes them by the same indexes in Call.
// PreProcessing, CropResizeY8 and PostProcessing forward their inputs as they come and leave the
// count check to their layer. ExtractLandmarks and Validator pick and reorder surfaces for several
// layers, so they check the counts themselves before indexing. Messages supplies the texts for a
// failed reset or insertion.
gk::LayerMessages Messages(const char* insert) { return {.reset = "Fail to reset layer", .insert = insert}; }

}  // namespace

int PreProcessing::Build(const PreProcessingParameter& p) {
  return PlaceLayer<layer::PreProcessing>(0, p, Messages("Fail to insert layer PreProcessing"));
}

int PreProcessing::Call(const gk::Surfaces& in, const gk::Surfaces& /*im*/, const gk::Surfaces& out) {
  return PushInLayer(0, false, in, out);
}

int CropResizeY8::Build(const FrameSizeParameter& p) {
  return PlaceLayer<layer::CropResizeY8>(0, p, Messages("Fail to insert layer CropResizeY8"));
}

int CropResizeY8::Call(const gk::Surfaces& in, const gk::Surfaces& /*im*/, const gk::Surfaces& out) {
  return PushInLayer(0, false, in, out);
}

int ExtractLandmarks::Build(const ExtractParameter& p) {
  // The indexes 0 and 1 are the ones Call pushes; if the first layer fails, the second is not
  // placed.
  GK_RETURN_IF_FAILED(
      PlaceLayer<layer::ExtractFeature>(0, p, Messages("Fail to insert layer ExtractFeature")));
  return PlaceLayer<layer::GetLandmark>(1, p, Messages("Fail to insert layer GetLandmark"));
}

int ExtractLandmarks::Call(const gk::Surfaces& in, const gk::Surfaces& /*im*/, const gk::Surfaces& /*out*/) {
  if (in.size() < 8) return GK_NOT_ENOUGH_SURFACE;
  // Puts the surfaces into the kernel's order: crop, features, patch window, landmarks, global
  // sum, result count and, last, the scoreboard.
  GK_CHECK(PushInLayer(0, true, {in[0], in[2], in[3], in[4], in[5], in[1], in[7]}, {}));
  // Reads the features in[2] that the layer before has just filled and applies the weights in[6]
  // to move the landmarks in[4], so the two pushes cannot be swapped.
  GK_CHECK(PushInLayer(1, true, {in[2], in[4], in[6], in[5], in[1]}, {}));
  return 0;
}

int PostProcessing::Build(const FrameSizeParameter& p) {
  return PlaceLayer<layer::PostProcessing>(0, p, Messages("Fail to insert layer PostProcessing"));
}

int PostProcessing::Call(const gk::Surfaces& in, const gk::Surfaces& /*im*/, const gk::Surfaces& out) {
  return PushInLayer(0, false, in, out);
}

int Validator::Build(const ValidatorParameter& p) {
  // The record is split here: only this layer needs the frame size, and only the last one the face
  // limits and the scoreboard switch.
  GK_RETURN_IF_FAILED(PlaceLayer<layer::Normalize>(0, {.ctx = p.ctx, .width = p.width, .height = p.height},
                                                   Messages("Fail to insert layer Normalize")));
  GK_RETURN_IF_FAILED(PlaceLayer<layer::Mlbp>(1, {.ctx = p.ctx}, Messages("Fail to insert layer Mlbp")));
  return PlaceLayer<layer::Getsum>(2,
                                   {.ctx = p.ctx,
                                    .min_face_scaled = p.min_face_scaled,
                                    .max_faces = p.max_faces,
                                    .use_scoreboard = p.use_scoreboard},
                                   Messages("Fail to insert layer Getsum"));
}

int Validator::Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) {
  if (in.size() < 3 || im.size() < 9 || out.size() < 4) return GK_NOT_ENOUGH_SURFACE;
  // The patch goes to im[1], where the next layer picks it up.
  GK_CHECK(PushInLayer(0, true, {in[0], out[0], im[0], im[1], in[2]}, {}));
  // Turns the patch im[1] into the codes im[2], which the sum then reads.
  GK_CHECK(PushInLayer(1, true, {im[1], im[2], in[2]}, {}));
  // The order is the codes, the three validator tables, then the results and state. The count
  // in[2] fills two arguments, and the scoreboard im[5] has to stay last, as Getsum binds input 13
  // in its place.
  GK_CHECK(PushInLayer(
      2, true,
      {im[2], im[6], im[7], im[8], out[1], in[2], out[0], in[1], im[3], im[4], out[3], out[2], in[2], im[5]},
      {}));
  return 0;
}

}  // namespace fld::module
