// Trains a landmark model stage by stage.
#include "training/landmarks/cascade.h"

#include <complex>
#include <fstream>
#include <numbers>

#include "face_library/landmarks/regression/descriptor.h"

namespace training {
namespace {

using Complex = std::complex<float>;

constexpr int kMinSamples = 30000;
constexpr int kHeldOutSamples = 3000;
constexpr float kEyeImportance = 3;
// Compared with the size of the yaw, in degrees; a face at exactly this angle already counts as
// turned.
constexpr float kFrontalYaw = 35;
constexpr float kTurnedWeight = 0.4f;  // only frontal faces have their eyes corrected

// The two eye outlines have eight points each, from 10 and from 18.
bool IsEyePoint(int point) { return (point >= 10 && point <= 25) || point >= 76; }

// The right and bottom edges are the rounded left and top plus the rounded size, so the box stays
// square wherever its centre falls.
kvo_rect ToRect(const FaceBox& box) {
  const int size = kvo::RoundToPixel(box.size);
  const int left = kvo::RoundToPixel(box.center.x - box.size / 2);
  const int top = kvo::RoundToPixel(box.center.y - box.size / 2);
  return {left, top, left + size, top + size};
}

// Writes the bare values, without a count, in the machine's byte order.
template <typename T>
void Write(std::ostream& file, const std::vector<T>& values) {
  file.write(reinterpret_cast<const char*>(values.data()), std::span(values).size_bytes());
}

}  // namespace

std::vector<float> MeanShape(const std::vector<SourceFace>& faces, std::span<const int32_t> points) {
  std::vector<float> mean(2 * points.size());
  for (const SourceFace& face : faces) {
    const FaceBox box = BoxOfLandmarks(face.label.points, face.label.roll);
    // One factor does three things: it turns the face upright, divides by the box size, and takes
    // the average. The 0.5 is there because each face counts twice, as itself and as its mirror
    // image.
    const Complex upright =
        std::polar(0.5f / box.size / faces.size(), -box.roll * std::numbers::pi_v<float> / 180);
    const auto share = [&](int point) {
      const Point p = face.label.points[point];
      return upright * Complex(p.x - box.center.x, p.y - box.center.y);
    };
    for (size_t i = 0; i < points.size(); ++i) {
      // Minus the conjugate flips x and keeps y. A point at (0.2, -0.1) whose partner is at (-0.3,
      // -0.1) averages to (0.25, -0.1).
      const Complex sum = share(points[i]) - std::conj(share(kMirroredLandmark[points[i]]));
      mean[2 * i] += sum.real();
      mean[2 * i + 1] += sum.imag();
    }
  }
  return mean;
}

// The layout is moved into its member first, since that is declared first, and the mean shape
// reads the member, not the emptied argument. The faces are held by reference and must outlive the
// cascade.
Cascade::Cascade(CascadeLayout layout, const SourceFaces& faces)
    : layout_(std::move(layout)), faces_(faces), mean_shape_(MeanShape(faces.fitted, layout_.points)) {
  if (normalized_.Construct() < 0) throw std::bad_alloc();
}

// Stages are fitted strictly in order: Draw plays back those already in stages_, so each new one
// learns the errors that the earlier ones leave.
void Cascade::Train(int samples_per_feature) {
  StagePlan plan{.rank = layout_.rank};
  for (const int point : layout_.points) {
    // Two entries per point, for x and y, in the order in which Target lists its values.
    plan.importance.insert(plan.importance.end(), 2, IsEyePoint(point) ? kEyeImportance : 1);
  }
  Random random(1);
  for (const int sampled : layout_.sampled) {
    // Seeded afresh for each stage, so that held-out scenes come from the same random sequence,
    // while `random` runs on and gives the fitting new ones.
    Random same_scenes(2);
    std::vector<Example> held_out(kHeldOutSamples);
    for (Example& example : held_out) example = Draw(faces_.held_out, same_scenes);
    // The product is computed in int, so a large SAMPLES_PER_FEATURE must still leave it in range.
    plan.samples = std::max(kMinSamples, samples_per_feature * sampled * kvo::kDescriptorSize);
    stages_.push_back(FitStage(
        plan, [&] { return Draw(faces_.fitted, random); }, held_out));
  }
}

// Draws again until a scene gets through normalisation and description. The list must not be
// empty.
Example Cascade::Draw(const std::vector<SourceFace>& faces, Random& random) {
  for (;;) {
    Scene scene = MakeScene(faces[random.Below(faces.size())], random);
    if (std::optional<Example> example = Run(scene)) return std::move(*example);
  }
}

// Follows the scene through the trained stages and returns the features and the remaining error
// for the next one, or nothing when a library step fails.
std::optional<Example> Cascade::Run(Scene& scene) {
  const kvo::Plane image{scene.image.pixels.data(), scene.image.width, scene.image.height, scene.image.width};
  const kvo_rect rect = ToRect(scene.box);
  kvo::FacialLandmarkShape shape;
  shape.Initialize(mean_shape_.data(), static_cast<int>(layout_.points.size()));
  // The mean shape is placed in the box and tilted with it before the normalisation, which takes
  // image and shape together.
  shape.Convert(rect);
  shape.Rotate(scene.box.roll);
  if (normalized_.TransformResizedImageAndShape(image, rect, static_cast<int>(scene.box.roll), &shape) < 0)
    return {};

  Example example{.weight = std::abs(scene.yaw) < kFrontalYaw ? 1 : kTurnedWeight};
  for (size_t i = 0; i < stages_.size(); ++i) {
    // The features are taken anew at each stage, because the last move has shifted the points they
    // are measured around.
    if (!Describe(shape, i, example.features)) return {};
    std::vector<float> move(mean_shape_.size());
    stages_[i].Apply(example.features, move);
    shape.Convert(move.data());
  }
  // This index is the stage about to be trained, so `sampled` must still have an entry for it;
  // Train adds no more stages than there are entries.
  if (!Describe(shape, stages_.size(), example.features)) return {};
  example.target = Target(shape, scene.points);
  return example;
}

// The shape is passed by value: the sampling thins out this copy, and the caller keeps all the
// points for its next move.
bool Cascade::Describe(kvo::FacialLandmarkShape shape, size_t stage, std::vector<float>& features) const {
  const int count = layout_.sampled[stage];
  if (count != shape.GetPointsNum()) shape.DoSampling(kvo::SampledPoints(count));
  features.resize(size_t{kvo::kDescriptorSize} * count);
  return kvo::ExtractFeature(normalized_.Image(), shape.Points(), features.data()) == kvo_success;
}

// Measured where the library reports the shape, so that the stages learn whatever its way back adds. That way
// is a similarity: one complex factor takes differences into the normalised image again.
std::vector<float> Cascade::Target(const kvo::FacialLandmarkShape& shape, const Landmarks& truth) const {
  kvo::FacialLandmarkShape reported = shape;
  normalized_.Restore(&reported);
  const auto diagonal = [](const kvo::FacialLandmarkShape& s) {
    return Complex(s.Points().back().x - s.Points()[0].x, s.Points().back().y - s.Points()[0].y);
  };
  // If the diagonal is 10 long here and 20 in the reported shape, the factor is 0.5 and an error
  // of 4 pixels becomes a move of 2. A difference in angle is turned back likewise.
  const Complex to_normalized = diagonal(shape) / diagonal(reported);
  std::vector<float> target;
  for (size_t i = 0; i < layout_.points.size(); ++i) {
    const Point goal = truth[layout_.points[i]];
    const Complex move =
        to_normalized * Complex(goal.x - reported.Points()[i].x, goal.y - reported.Points()[i].y);
    target.insert(target.end(), {move.real(), move.imag()});
  }
  return target;
}

// The order is the format: all projections, the reconstructions of stages that have one, the
// feature lengths, the mean shape, the points. A reader must know the counts beforehand.
void Cascade::Save(const std::filesystem::path& path) const {
  std::ofstream file(path, std::ios::binary);
  // Also throws at once if the file could not be opened.
  file.exceptions(std::ios::failbit | std::ios::badbit);
  std::vector<int32_t> feature_lengths;
  for (const Stage& stage : stages_) {
    Write(file, stage.projection.values);
    // The first column is the bias, which is no feature.
    feature_lengths.push_back(stage.projection.columns - 1);
  }
  for (const Stage& stage : stages_) {
    if (stage.reconstruction) Write(file, stage.reconstruction->values);
  }
  Write(file, feature_lengths);
  Write(file, mean_shape_);
  Write(file, layout_.points);
}

}  // namespace training
