// Trains one of the face library's landmark models with the library's own normalisation and features.
#pragma once

#include "face_library/landmarks/regression/normalized_face.h"
#include "training/landmarks/scene.h"
#include "training/landmarks/stage_fit.h"

namespace training {

struct CascadeLayout {
  std::vector<int32_t> points;                       // their places among the 78
  std::array<int32_t, kvo::kFldIterations> sampled;  // how many of them each stage looks at
  int rank = 0;                                      // 0 for full regressors
};

// The mean of the listed points over the upright faces and their mirror images, in box heights around the
// box's centre, as x, y pairs.
std::vector<float> MeanShape(const std::vector<SourceFace>& faces, std::span<const int32_t> points);

class Cascade {
 public:
  Cascade(CascadeLayout layout, const SourceFaces& faces);

  // Every stage gets new scenes, `samples_per_feature` for each of its features.
  void Train(int samples_per_feature);
  void Save(const std::filesystem::path& path) const;

 private:
  // What the stage after those trained so far meets in a new scene.
  Example Draw(const std::vector<SourceFace>& faces, Random& random);
  std::optional<Example> Run(Scene& scene);
  bool Describe(kvo::FacialLandmarkShape shape, size_t stage, std::vector<float>& features) const;
  std::vector<float> Target(const kvo::FacialLandmarkShape& shape, const Landmarks& truth) const;

  CascadeLayout layout_;
  const SourceFaces& faces_;
  std::vector<float> mean_shape_;
  std::vector<Stage> stages_;
  kvo::NormalizedFace normalized_;
};

}  // namespace training
