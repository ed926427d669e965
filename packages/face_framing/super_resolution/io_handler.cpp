// The models around the super-resolution network.
#include "packages/face_framing/super_resolution/io_handler.h"

#include "gk4nn/ops/cv/resample.h"

namespace sr {
namespace {

using gk::vis::ResampleParameter;

// Prepares the canvas and the network's input from a frame, and later finishes the canvas into the
// output frame. Preprocess keeps a ring of crops across frames: Build notes where the coming crop
// lies, Call fills that slot and moves on, so each frame needs its Build before its Call.
// Postprocess keeps no history and changes the canvas in place before scaling it.
constexpr int kFeatherSize = 256;

}  // namespace

Preprocess::Preprocess(const PreprocessParameter& p) {
  gk::Module::Construct(typeid(*this), "SrPreprocess", p.cv_ctx, p);
}

int Preprocess::Build(const PreprocessParameter& p) {
  constexpr const char* kName = "sr::Preprocess::Build";
  if (p.buffers < 1 || p.buffers > kRingSize) return GK_INVALID_ARGUMENTS;
  p_ = p;
  // The slot that the next Call will fill. counter_ moves only in Call, so building twice in
  // between just overwrites the same entry.
  const int s = static_cast<int>(counter_ % p.buffers);
  ring_[s] = {p.face_roi, p.plain_roi.x, p.plain_roi.y};
  const Rect& d = p.plain_roi;
  // Source and destination have the same size, so this is a plain copy, and a face position in the
  // crop is its frame position minus the display origin.
  GK_CHECK(InsertModule<gk::vis::module::Resample>("crop_face", {.ctx = p.cv_ctx,
                                                                 .src_x = d.x,
                                                                 .src_y = d.y,
                                                                 .src_width = d.width,
                                                                 .src_height = d.height,
                                                                 .dst_width = d.width,
                                                                 .dst_height = d.height,
                                                                 .interpolator = ResampleParameter::kPoint,
                                                                 .channel_type = gk::vis::kNv12}),
           kName);
  // Scaled, the canvas takes one more source pixel each way than the region: the scaling to the output
  // reads the neighbours of the region's last row and column, which would otherwise be an older picture.
  const int more = p.valid ? 1 : 0;
  // A valid 640 x 360 region at scale 3 is read as 641 x 361 and becomes 1923 x 1083. Otherwise
  // the region goes straight to the frame size.
  GK_CHECK(InsertModule<gk::vis::module::Resample>(
               "crop_roi", {.ctx = p.cv_ctx,
                            .src_x = d.x,
                            .src_y = d.y,
                            .src_width = d.width + more,
                            .src_height = d.height + more,
                            .dst_width = p.valid ? (d.width + more) * p.scale : p.frame_width,
                            .dst_height = p.valid ? (d.height + more) * p.scale : p.frame_height,
                            .interpolator = ResampleParameter::kLinear,
                            .channel_type = gk::vis::kNv12}),
           kName);
  // The crops of slots s + 1, s + 2 and s, oldest first, each cut at the middle frame's face region.
  ReorderParameter reorder{.ctx = p.sr_ctx, .buffers = p.buffers, .first = s + 1, .fp16 = p.fp16};
  // With 3 buffers this is the slot filled by the previous Call, so the network input's place and
  // size follow the earlier face region, not p.face_roi. Slots not yet filled hold a 16 x 16
  // region, which Reorder::Build accepts.
  const Rect& face = ring_[(s + 2) % p.buffers].face;
  reorder.face_x = face.x;
  reorder.face_y = face.y;
  reorder.face_width = face.width;
  reorder.face_height = face.height;
  // The origins are listed by age, not by slot: for s = 1 and 3 buffers, entries 0, 1, 2 come from
  // slots 2, 0, 1.
  for (int k = 0; k < p.buffers; ++k) {
    const Slot& slot = ring_[(s + 1 + k) % p.buffers];
    reorder.display_x[k] = slot.display_x;
    reorder.display_y[k] = slot.display_y;
  }
  GK_CHECK(InsertModule<Reorder>("reorder", reorder), kName);
  // The intermediates are the ring itself, not scratch: their contents must survive from one Call
  // to the next, in the same order.
  intermediate_count_ = p.buffers;
  return 0;
}

int Preprocess::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
                     const gk::Surfaces& outputs) {
  constexpr const char* kName = "sr::Preprocess::Call";
  if (inputs.empty() || outputs.size() < 2) return GK_NOT_ENOUGH_SURFACE;
  const auto s = static_cast<size_t>(counter_ % p_.buffers);
  GK_CHECK(CallModule("crop_roi", {inputs[0]}, {}, {outputs[1]}, true), kName);
  // Has to precede the reordering, which reads this slot as the newest frame. It also runs when
  // not valid, so that the ring already holds earlier crops once the region becomes valid.
  GK_CHECK(CallModule("crop_face", {inputs[0]}, {}, {intermediates[s]}, true), kName);
  if (p_.valid)
    GK_CHECK(CallModule("reorder", intermediates.Slice(0, p_.buffers), {}, {outputs[0]}, true), kName);
  // Moved only after the slot has been used, so the next Build takes the one after it.
  ++counter_;
  return 0;
}

Postprocess::Postprocess(const PostprocessParameter& p) {
  gk::Module::Construct(typeid(*this), "SrPostprocess", p.cv_ctx, p);
}

int Postprocess::Build(const PostprocessParameter& p) {
  constexpr const char* kName = "sr::Postprocess::Build";
  p_ = p;
  if (p.highlight_on) {
    // Stretches the square feathering mask to the paste area, giving the highlight kernel one
    // weight per pixel. Composer declares a kFeatherSize of the same value, so the two belong
    // together.
    GK_CHECK(InsertModule<gk::vis::module::Resample>("weights", {.ctx = p.cv_ctx,
                                                                 .src_width = kFeatherSize,
                                                                 .src_height = kFeatherSize,
                                                                 .dst_width = p.paste_width,
                                                                 .dst_height = p.paste_height,
                                                                 .interpolator = ResampleParameter::kLinear,
                                                                 .channel_type = gk::vis::kFloatPlane}),
             kName);
    // Both sides must be multiples of 8. A 128 x 128 face gives 3 * 128 - 32 = 352 by 3 * 128 - 16
    // = 368, which fits.
    GK_CHECK(InsertModule<Highlight>("highlight", {.ctx = p.sr_ctx,
                                                   .width = p.paste_width,
                                                   .height = p.paste_height,
                                                   .x = p.paste_x,
                                                   .y = p.paste_y,
                                                   .fp16 = p.fp16}),
             kName);
  }
  GK_CHECK(InsertModule<gk::vis::module::Resample>("up", {.ctx = p.cv_ctx,
                                                          .src_width = p.canvas_width,
                                                          .src_height = p.canvas_height,
                                                          .dst_width = p.frame_width,
                                                          .dst_height = p.frame_height,
                                                          .interpolator = ResampleParameter::kLinear,
                                                          .channel_type = gk::vis::kNv12}),
           kName);
  intermediate_count_ = 1;
  return 0;
}

int Postprocess::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
                      const gk::Surfaces& outputs) {
  constexpr const char* kName = "sr::Postprocess::Call";
  if (inputs.size() < 4 || outputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  // The two modules exist only if Build saw the same flag. Without it the canvas is scaled as it
  // is, though all four inputs are still required.
  if (p_.highlight_on) {
    GK_CHECK(CallModule("weights", {inputs[2]}, {}, {intermediates[0]}, true), kName);
    GK_CHECK(CallModule("highlight", {inputs[0], inputs[1], intermediates[0]}, {}, {inputs[3]}, true), kName);
  }
  // Comes after the paste, since it reads the canvas that highlight has just written.
  GK_CHECK(CallModule("up", {inputs[3]}, {}, outputs, true), kName);
  return 0;
}

}  // namespace sr
