// The modules of face super resolution's own kernels.
#include "packages/face_framing/super_resolution/io_blocks.h"

namespace sr {

// Sets up and runs one kernel layer per crop for the reordering and a single one for the paste.
// Sizes must be positive multiples of 8, because the layers start one thread per 8 x 8 block and a
// remainder would be left out.
int Reorder::Build(const ReorderParameter& p) {
  if (p.buffers < 1 || p.buffers > kRingSize) return GK_INVALID_ARGUMENTS;
  if (p.face_width <= 0 || p.face_height <= 0 || p.face_width % 8 != 0 || p.face_height % 8 != 0)
    return GK_INVALID_ARGUMENTS;
  for (int k = 0; k < p.buffers; ++k) {
    // The face corner is moved from frame to crop coordinates: face_x 500 with display origins
    // 400, 410 and 420 gives src_x 100, 90 and 80, so every crop is cut at the same place in the
    // frame.
    const ReorderLyrParameter layer{.ctx = p.ctx,
                                    .src_x = p.face_x - p.display_x[k],
                                    .src_y = p.face_y - p.display_y[k],
                                    .dst_x = k * p.face_width,
                                    .dst_y = 0,
                                    .fp16 = p.fp16,
                                    .width = p.face_width,
                                    .height = p.face_height};
    GK_CHECK(PlaceLayer<ReorderLyr>(k, layer, {}), "sr::Reorder::Build");
  }
  p_ = p;
  return 0;
}

int Reorder::Call(const gk::Surfaces& inputs, const gk::Surfaces& /*intermediates*/,
                  const gk::Surfaces& outputs) {
  if (std::ssize(inputs) < p_.buffers || outputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  // `first` may equal `buffers`, hence the modulo: 3 of 3 reads slots 0, 1, 2.
  for (int k = 0; k < p_.buffers; ++k) {
    GK_CHECK(PushInLayer(k, false, {inputs[(p_.first + k) % p_.buffers]}, outputs), "sr::Reorder::Call");
  }
  return 0;
}

int Highlight::Build(const HighlightParameter& p) {
  if (p.width <= 0 || p.height <= 0 || p.width % 8 != 0 || p.height % 8 != 0) return GK_INVALID_ARGUMENTS;
  GK_CHECK(PlaceLayer<HighlightLyr>(0, p, {}), "sr::Highlight::Build");
  return 0;
}

int Highlight::Call(const gk::Surfaces& inputs, const gk::Surfaces& /*intermediates*/,
                    const gk::Surfaces& outputs) {
  if (inputs.size() < 3 || outputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  GK_CHECK(PushInLayer(0, false, inputs, outputs), "sr::Highlight::Call");
  return 0;
}

}  // namespace sr
