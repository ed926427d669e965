// Least-squares head pose, with the projection linearised for small rotations.
#include "face_library/landmarks/pose.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "embedded/face_3d.h"
#include "face_library/common/report.h"

namespace kvo {
namespace {

constexpr int kUnknowns = FacialLandmarkPose::kPoseSize;

// The coefficients, then the right side.
using Equation = std::array<double, kUnknowns + 1>;

class NormalEquations {
 public:
  void Add(const Equation& equation) {
    for (int i = 0; i < kUnknowns; ++i) {
      for (int j = 0; j <= kUnknowns; ++j) rows_[i][j] += equation[i] * equation[j];
    }
  }

  // Gauss-Jordan elimination. The matrix is positive semi-definite, so it needs no pivoting, and a pivot that
  // cancels out means that it is singular.
  bool Solve(std::array<float, kUnknowns>* solution) const {
    constexpr double kLeastPivot = 1e-10;
    std::array<Equation, kUnknowns> rows = rows_;
    for (int i = 0; i < kUnknowns; ++i) {
      const double pivot = rows[i][i];
      if (!(pivot > kLeastPivot * rows_[i][i])) return false;
      for (double& value : rows[i]) value /= pivot;
      for (int other = 0; other < kUnknowns; ++other) {
        const double factor = other == i ? 0 : rows[other][i];
        for (int j = 0; j <= kUnknowns; ++j) rows[other][j] -= factor * rows[i][j];
      }
    }
    for (int i = 0; i < kUnknowns; ++i) {
      if (!(std::abs(rows[i].back()) <= std::numeric_limits<float>::max())) return false;
      (*solution)[i] = static_cast<float>(rows[i].back());
    }
    return true;
  }

 private:
  std::array<Equation, kUnknowns> rows_{};
};

// A third of the image's height spans 6 degrees.
double FocalLength(int image_height) {
  return image_height / 3.0 / (2 * std::tan(3 * std::numbers::pi / 180));
}

}  // namespace

std::span<const Face3dPoint> Face3d() {
  const auto bytes = embedded::face_3d();
  return {reinterpret_cast<const Face3dPoint*>(bytes.data()), bytes.size() / sizeof(Face3dPoint)};
}

int FacialLandmarkPose::Initialize(int points_num, const int32_t* shape_fld_index) {
  KVO_CHECK_ARG(points_num > 0 && shape_fld_index != nullptr);
  shape_fld_index_ = std::span(shape_fld_index, points_num);
  return kvo_success;
}

// u Z' = f X' and v Z' = f Y', where
// (X', Y', Z') = (X - wz Y + wy Z + tx, wz X + Y - wx Z + ty, -wy X + wx Y + Z + tz).
int FacialLandmarkPose::EstimatePose(const float* s78_xy, int img_w, int img_h) {
  KVO_CHECK_ARG(s78_xy != nullptr && img_w > 0 && img_h > 0);
  const double f = FocalLength(img_h);
  NormalEquations equations;
  for (size_t i = 0; i < shape_fld_index_.size(); ++i) {
    if (s78_xy[2 * i] < 0) continue;
    const double u = s78_xy[2 * i] - (img_w >> 1), v = s78_xy[2 * i + 1] - (img_h >> 1);
    const auto [x, y, z] = Face3d()[shape_fld_index_[i]];
    equations.Add({y * u, -x * u - z * f, y * f, -f, 0, u, x * f - z * u});
    equations.Add({y * v + z * f, -x * v, -x * f, 0, -f, v, y * f - z * v});
  }
  std::array<float, kPoseSize> pose;
  // The caller decides what an unexplained shape means: no report here.
  if (!equations.Solve(&pose)) return kvo_err_general;
  pose_ = pose;
  return kvo_success;
}

void FacialLandmarkPose::SetUnknown() { pose_.fill(std::numeric_limits<float>::quiet_NaN()); }

int FacialLandmarkPose::GetPose(float* out, int points_num) const {
  KVO_CHECK_ARG(out != nullptr && points_num == 6);
  std::copy(pose_.begin(), pose_.end(), out);
  return kvo_success;
}

}  // namespace kvo
