// A face cut out of its image, about upright and 128 pixels high, and the way back.
#pragma once

#include "face_library/common/memory.h"
#include "face_library/landmarks/regression/fld_util.h"
#include "face_library/landmarks/regression/shape.h"

namespace kvo {

class NormalizedFace {
 public:
  int Construct();

  // Cuts out the face and brings the shape into the cut's coordinates.
  int TransformResizedImageAndShape(const Plane& image, const kvo_rect& face, int rip,
                                    FacialLandmarkShape* shape);

  // Brings a shape from the last cut back into the image.
  int Restore(FacialLandmarkShape* shape) const;

  const Plane& Image() const { return resized_; }

 private:
  int Crop(const Plane& image, const kvo_rect& face, FacialLandmarkShape* shape);
  int Warp(const Plane& image, const kvo_rect& face, int rip, FacialLandmarkShape* shape);

  OwnedAlignedBlock<uint8_t> resize_buffer_;
  Plane resized_;
  bool warped_ = false;
  Segment diagonal_{};  // of a warp: from the face's turned top left corner to its centre
  ShapePoint origin_;   // of a crop
  float scale_ = 1;     // of a crop
};

}  // namespace kvo
