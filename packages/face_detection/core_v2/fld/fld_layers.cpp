// The arguments of the landmark regressor's kernels.
#include "packages/face_detection/core_v2/fld/fld_layers.h"

namespace fld::layer {

using gk::In;
using gk::Sampled;
namespace {

// Where a kernel takes an optional surface that is not given.
const SurfaceIndex kNoSurface;

}  // namespace

int PreProcessing::BindAll(const gk::Surfaces&) {
  // The four scalars sit between surfaces 13 and 14, so In{14} lands at argument 18, counted from
  // 0. Arguments go by position, so moving one shifts those behind it.
  return Bind(In{0}, In{1}, In{2}, In{3}, In{4}, In{5}, In{6}, In{7}, In{8}, In{9}, In{10}, In{11}, In{12},
              In{13}, p_.max_faces, p_.width, p_.height, p_.max_faces, In{14});
}

int CropResizeY8::BindAll(const gk::Surfaces&) {
  // sampler_ is the one SamplingLayer::Build creates, so Build has to succeed before this runs.
  return Bind(sampler_, Sampled{0, gk::Format::kNv12}, In{1}, In{2}, In{3}, In{4}, 0, p_.width, p_.height);
}

// Without the scoreboard the kernel still gets its last argument, as "no surface".
int ExtractFeature::BindAll(const gk::Surfaces&) {
  // All seven inputs are required even with use_scoreboard off, because Call checks the count
  // before it comes here.
  const int status = p_.use_scoreboard
                         ? Bind(In{0}, In{1}, In{2}, In{3}, In{4}, In{5}, 0, p_.stage, In{6})
                         : Bind(In{0}, In{1}, In{2}, In{3}, In{4}, In{5}, 0, p_.stage, &kNoSurface);
  return gk::CheckStatus(status, __FILE__, __LINE__, "fld::layer::ExtractFeature::Call");
}

int GetLandmark::BindAll(const gk::Surfaces&) { return Bind(In{0}, In{1}, In{2}, In{3}, In{4}, 0, p_.stage); }

int PostProcessing::BindAll(const gk::Surfaces&) {
  // Holds the place of the argument between surfaces 10 and 11; without it the later ones would
  // each move up by one.
  static constexpr std::array<uint8_t, 64> kReserved{};
  // Height goes before width here, the reverse of the other layers that take both.
  return Bind(In{0}, In{1}, In{2}, In{3}, In{4}, In{5}, In{6}, In{7}, In{8}, In{9}, In{10}, kReserved, In{11},
              In{12}, p_.height, p_.width);
}

int Normalize::BindAll(const gk::Surfaces&) {
  return Bind(sampler_, Sampled{0}, In{1}, In{2}, In{3}, In{4}, 0, p_.width, p_.height);
}

int Mlbp::BindAll(const gk::Surfaces&) { return Bind(In{0}, In{1}, In{2}, 0); }

int Getsum::BindAll(const gk::Surfaces&) {
  // In{13} and &kNoSurface differ in type, so a generic lambda takes either one and the long
  // argument list is written once.
  const auto tail = [&](const auto& scoreboard) {
    return Bind(In{0}, In{1}, In{2}, In{3}, In{4}, In{5}, In{6}, In{7}, In{8}, p_.min_face_scaled, In{9},
                In{10}, In{11}, In{12}, scoreboard, p_.max_faces, 0);
  };
  return p_.use_scoreboard ? tail(In{13}) : tail(&kNoSurface);
}

}  // namespace fld::layer
