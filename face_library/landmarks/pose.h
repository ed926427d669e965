// The head pose that best explains the landmarks as a pinhole projection of the built-in 3D face.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kvo {

// X right, Y down, Z away from the camera.
struct Face3dPoint {
  float x, y, z;
};
std::span<const Face3dPoint> Face3d();

class FacialLandmarkPose {
 public:
  // Small rotations about x, y and z in radians, then the translation.
  static constexpr int kPoseSize = 6;

  // shape_fld_index gives each landmark's point of the 3D face, and must outlive the pose.
  int Initialize(int points_num, const int32_t* shape_fld_index);

  // From x, y pairs; a negative x marks a missing point. A failure leaves the last pose; points that no
  // pose explains (too few of them, or in a degenerate place) give kvo_err_general, unreported.
  int EstimatePose(const float* s78_xy, int img_w, int img_h);

  // Every value NaN: the pose of points that no pose explains.
  void SetUnknown();

  int GetPose(float* out, int points_num) const;

 private:
  std::array<float, kPoseSize> pose_{};
  std::span<const int32_t> shape_fld_index_;
};

}  // namespace kvo
