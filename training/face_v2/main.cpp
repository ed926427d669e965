// Trains the kernel face back end's 40-point regressor and its validator with the kernels' own crop,
// descriptor and patch code.
//
//   train_face_v2 DATA/train OUTPUT_FOLDER [SAMPLES_PER_STAGE]
//
// Writes fld_regressor.bin (stages, rows and columns as i32, the six matrices, the mean shape) and the
// validator's examples, validator_samples.bin, from which train_fld_validator makes fld_validator.bin.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>

#include "packages/face_detection/core_v2/fld/face_slot.h"
#include "packages/face_detection/record/face_record.h"
#include "training/landmarks/cascade.h"

namespace training {
namespace {

using Shape = std::array<float, fld::kCoordinates>;

// Examples in the held-out set that each stage is measured on. They are drawn from
// faces_.held_out, which the fit doesn't draw from.
constexpr int kHeldOut = 3000;
constexpr float kEyeImportance = 3;
// Weight of an example whose yaw is 35 degrees or more either way. It still counts in the fit, but
// less than a frontal one at weight 1.
constexpr float kTurnedWeight = 0.4f;
constexpr float kFrontalYaw = 35;
constexpr float kTrackedShare = 0.5f;  // of the starts, those from the previous frame's shape
// Counts pairs: each step writes one face record and one room record, so the file holds 48000
// records.
constexpr int kValidatorSamples = 24000;
// Upper bound on the room photos held in memory; the stride in RoomCodes keeps the number at or
// below it.
constexpr size_t kRoomPhotos = 150;

// Points are numbered in the regressor's own order, not the library's, so this range holds only
// while kLibraryLandmarks keeps its order.
bool IsEyePoint(int point) { return point >= 8 && point <= 15; }

// A view without a copy: the photo must outlive it. Rows are packed, so the stride equals the
// width.
fld::Gray GrayOf(const GrayPhoto& photo) {
  return {.data = photo.pixels.data(), .width = photo.width, .height = photo.height, .stride = photo.width};
}

// Picks the regressor's points out of the scene's larger set and lays them out as x, y pairs.
// Point i sits at 2i and 2i + 1, the layout the rest of the code relies on.
Shape Truth(const Scene& scene) {
  Shape truth;
  for (int i = 0; i < fld::kPoints; ++i) {
    const Point p = scene.points[face::kLibraryLandmarks[i]];
    truth[2 * i] = p.x, truth[2 * i + 1] = p.y;
  }
  return truth;
}

// The view tilts the detector has: none, or 30 degrees either way.
float ViewRoll(float roll) { return std::abs(roll) < 15 ? 0 : roll < 0 ? -30.0f : 30.0f; }

// The previous frame's shape: the true one moved, scaled and turned a little, each point off a little.
Shape PreviousShape(const Shape& truth, float size, Random& random) {
  const float dx = random.Normal(0.03f * size), dy = random.Normal(0.03f * size);
  // The exponential keeps the scale positive and makes growing and shrinking symmetric: a draw of
  // 0.04 gives about 1.04, and -0.04 about 0.96. The angle is drawn in degrees and turned into
  // radians.
  const float scale = std::exp(random.Normal(0.04f)), angle = random.Normal(4) * 3.14159265f / 180;
  float mx = 0, my = 0;
  for (int i = 0; i < fld::kPoints; ++i)
    mx += truth[2 * i] / fld::kPoints, my += truth[2 * i + 1] / fld::kPoints;
  Shape moved;
  const float c = scale * std::cos(angle), s = scale * std::sin(angle);
  for (int i = 0; i < fld::kPoints; ++i) {
    // Turning and scaling work about the shape's own centre, so they don't also shift it; dx and
    // dy alone move the whole shape.
    const float x = truth[2 * i] - mx, y = truth[2 * i + 1] - my;
    moved[2 * i] = mx + dx + c * x - s * y + random.Normal(0.012f * size);
    moved[2 * i + 1] = my + dy + s * x + c * y + random.Normal(0.012f * size);
  }
  return moved;
}

class Trainer {
 public:
  // Keeps a reference to the faces, so they must outlive the trainer. The mean shape comes from
  // the fitted faces alone, which keeps the held-out ones out of it.
  Trainer(const SourceFaces& faces, const std::filesystem::path& train)
      : faces_(faces), slot_(size_t{fld::kSlotSize} * fld::kSlotSize) {
    std::vector<int32_t> points(face::kLibraryLandmarks.begin(), face::kLibraryLandmarks.end());
    const std::vector<float> mean = MeanShape(faces.fitted, points);
    std::copy(mean.begin(), mean.end(), mean_.begin());
    for (const char* set : {"backgrounds", "indoor_panoramas"}) {
      const std::filesystem::path folder =
          std::filesystem::exists(train / set / "img") ? train / set / "img" : train / set;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".jpg") rooms_.push_back(entry.path());
      }
    }
    // Directory order is unspecified. Sorting makes the choice of photos, and their split into
    // fitted and held out, the same on each run over the same folders.
    std::sort(rooms_.begin(), rooms_.end());
  }

  void TrainRegressor(int samples) {
    StagePlan plan{.samples = samples};
    // One importance per coordinate, so two per point, in the x, y order of Draw's targets. Points
    // 8 to 15 thus weigh 3 at entries 16 to 31.
    for (int i = 0; i < fld::kPoints; ++i)
      plan.importance.insert(plan.importance.end(), 2, IsEyePoint(i) ? kEyeImportance : 1);
    Random random(1);
    for (int stage = 0; stage < fld::kStages; ++stage) {
      // Restarting from the same seed gives each stage the same held-out scenes and starts, so
      // errors can be compared between stages. The examples must still be drawn again, because the
      // earlier stages have moved their shapes.
      Random same(2);
      std::vector<Example> held_out(kHeldOut);
      for (Example& example : held_out) example = Draw(faces_.held_out, same);
      std::printf("stage %d: ", stage);
      // The new stage is appended after its fit returns, so Draw runs just the earlier stages
      // while this one is fitted. The outer generator carries on between stages, which gives each
      // one new scenes.
      stages_.push_back(FitStage(
          plan, [&] { return Draw(faces_.fitted, random); }, held_out));
      // Overwritten after each stage. The header holds the number of stages so far, so a partial
      // file has the same format as the final one.
      Save("fld_regressor.partial.bin");
    }
  }

  // The validator's examples: the codes of the patches along the regressed points of faces, and of rooms
  // where a face was. Written for train_fld_validator, with the patch anchors first.
  void SaveValidatorSamples(const std::filesystem::path& path) {
    // Places the chosen mean-shape points around the patch centre, at 30 patch pixels per unit of
    // the mean shape. This must come before the first call of Codes, which aligns each patch to
    // these anchors.
    for (int i = 0; i < fld::kAnchors; ++i) {
      anchors_[2 * i] = fld::kPatchSize / 2.0f + 30 * mean_[2 * fld::kAnchorPoints[i]];
      anchors_[2 * i + 1] = fld::kPatchSize / 2.0f + 30 * mean_[2 * fld::kAnchorPoints[i] + 1];
    }
    std::ofstream file(path, std::ios::binary);
    // Turning exceptions on after opening also reports a failed open, since the stream throws at
    // once if it is already in a failed state.
    file.exceptions(std::ios::failbit | std::ios::badbit);
    file.write(reinterpret_cast<const char*>(anchors_.data()), sizeof anchors_);
    Random random(3);
    for (int i = 0; i < kValidatorSamples; ++i) {
      // Flags: bit 0 a face, bit 1 held out.
      const bool held = i % 6 == 0;
      // Flag values: 1 a fitted face, 3 a held-out face, 0 a fitted room, 2 a held-out room. Each
      // record is this byte followed by kPatchSize * kPatchSize codes, with no separator.
      const uint8_t face = 1 | (held ? 2 : 0), room = held ? 2 : 0;
      const std::vector<uint8_t> a = FaceCodes(held ? faces_.held_out : faces_.fitted, random);
      const std::vector<uint8_t> b = RoomCodes(random, held);
      file.write(reinterpret_cast<const char*>(&face), 1);
      file.write(reinterpret_cast<const char*>(a.data()), a.size());
      file.write(reinterpret_cast<const char*>(&room), 1);
      file.write(reinterpret_cast<const char*>(b.data()), b.size());
    }
  }

  // Takes the stages of a file that Save wrote, to train the validator again.
  void Load(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    file.exceptions(std::ios::failbit | std::ios::badbit);
    int32_t dims[3];
    file.read(reinterpret_cast<char*>(dims), sizeof dims);
    // Just the stage count is taken from the header. Rows and columns come from the fld constants,
    // so the file must have been written with the same ones.
    std::vector<float> rows(size_t{fld::kRegressorRows} * fld::kCoordinates);
    stages_.clear();
    for (int s = 0; s < dims[0]; ++s) {
      file.read(reinterpret_cast<char*>(rows.data()), rows.size() * sizeof(float));
      Stage stage{.projection = training::Matrix(fld::kCoordinates, fld::kRegressorRows)};
      // Undoes the transposition in Save: the stored last row returns to column 0 as the bias, and
      // feature i goes to column 1 + i.
      for (int k = 0; k < fld::kCoordinates; ++k) {
        for (int i = 0; i < fld::kFeatures; ++i)
          stage.projection.Row(k)[1 + i] = rows[size_t(i) * fld::kCoordinates + k];
        stage.projection.Row(k)[0] = rows[size_t{fld::kFeatures} * fld::kCoordinates + k];
      }
      stages_.push_back(std::move(stage));
    }
    // The stored mean replaces the one computed in the constructor, so starts and anchors match
    // the shape the loaded stages were trained with.
    file.read(reinterpret_cast<char*>(mean_.data()), sizeof mean_);
  }

  void Save(const std::filesystem::path& path) const {
    std::ofstream file(path, std::ios::binary);
    file.exceptions(std::ios::failbit | std::ios::badbit);
    const int32_t dims[3] = {static_cast<int32_t>(stages_.size()), fld::kRegressorRows, fld::kCoordinates};
    file.write(reinterpret_cast<const char*>(dims), sizeof dims);
    for (const Stage& stage : stages_) {
      // Fitted as one row per output with the bias first; stored as one row per feature, the bias last.
      const Matrix& m = stage.projection;
      std::vector<float> rows(size_t{fld::kRegressorRows} * fld::kCoordinates);
      for (int k = 0; k < fld::kCoordinates; ++k) {
        // With 80 coordinates, the weight of feature 2 for output 5 moves from Row(5)[3] to rows[2
        // * 80 + 5], which is rows[165].
        for (int i = 0; i < fld::kFeatures; ++i) rows[size_t(i) * fld::kCoordinates + k] = m.Row(k)[1 + i];
        rows[size_t{fld::kFeatures} * fld::kCoordinates + k] = m.Row(k)[0];
      }
      file.write(reinterpret_cast<const char*>(rows.data()), rows.size() * sizeof(float));
    }
    file.write(reinterpret_cast<const char*>(mean_.data()), sizeof mean_);
  }

 private:
  // A scene and where its regression starts: from the detector's box, or from the previous frame's shape.
  struct Start {
    Scene scene;
    Shape truth;
    fld::SlotPlace place;
    Shape shape;  // in slot pixels
  };

  // Draws a random face and scene and chooses one of the two kinds of start. Both leave the shape
  // in slot pixels, so callers needn't know which it was.
  Start Begin(const std::vector<SourceFace>& faces, Random& random) {
    for (;;) {
      Start start{.scene = MakeScene(faces[random.Below(faces.size())], random)};
      start.truth = Truth(start.scene);
      const FaceBox& box = start.scene.box;
      if (random.Chance(kTrackedShare)) {
        const Shape previous = PreviousShape(start.truth, box.size, random);
        // The slot is placed from the disturbed shape, not the true one, just as tracking would
        // have to do it. The same shape, mapped into that slot, is the start.
        start.place = fld::PlaceOfShape(previous, mean_);
        for (int i = 0; i < fld::kPoints; ++i)
          start.place.ToSlot(previous[2 * i], previous[2 * i + 1], &start.shape[2 * i],
                             &start.shape[2 * i + 1]);
      } else {
        const float half = box.size / 2;
        // The box's roll is rounded to a detector view, so the regressor learns to handle the
        // rest: a face rolled by 40 degrees gets a slot turned by 30 and keeps 10.
        start.place = fld::PlaceOfBox(box.center.x - half, box.center.y - half, box.center.x + half,
                                      box.center.y + half, ViewRoll(box.roll));
        for (int k = 0; k < fld::kCoordinates; ++k)
          start.shape[k] = fld::kSlotSize / 2.0f + fld::kSlotFaceSize * mean_[k];
      }
      // A place that can't be used is dropped with its whole scene, and the loop draws a new one.
      if (start.place.Valid()) return start;
    }
  }

  // Makes one training example for the next stage: runs the stages fitted so far, then pairs the
  // features at the resulting shape with the offsets still missing. It overwrites slot_ and
  // features_, so calls on one trainer can't overlap.
  Example Draw(const std::vector<SourceFace>& faces, Random& random) {
    Start start = Begin(faces, random);
    fld::CropSlot(GrayOf(start.scene.image), start.place, slot_.data(), fld::kSlotSize);
    for (const Stage& stage : stages_) {
      fld::DescribePoints(slot_.data(), fld::kSlotSize, start.shape, features_.data());
      // Zeroed for each stage, so no movement carries over from the previous one. The features are
      // taken again at the moved shape before each stage.
      std::array<float, fld::kCoordinates> move{};
      stage.Apply(features_, move);
      for (int k = 0; k < fld::kCoordinates; ++k) start.shape[k] += move[k];
    }
    Example example{.weight = std::abs(start.scene.yaw) < kFrontalYaw ? 1 : kTurnedWeight};
    example.features.resize(fld::kFeatures);
    fld::DescribePoints(slot_.data(), fld::kSlotSize, start.shape, example.features.data());
    for (int i = 0; i < fld::kPoints; ++i) {
      float sx = 0, sy = 0;
      start.place.ToSlot(start.truth[2 * i], start.truth[2 * i + 1], &sx, &sy);
      // The target is the remaining error in slot pixels: a true x of 70 with the shape at 66
      // gives 4, the move this stage should learn.
      example.target.push_back(sx - start.shape[2 * i]);
      example.target.push_back(sy - start.shape[2 * i + 1]);
    }
    return example;
  }

  // The whole regression as the kernels run it, back in the scene's pixels.
  Shape Landmarks(const GrayPhoto& image, const fld::SlotPlace& place, Shape shape) {
    // Cropped once; the stages move the shape within this fixed slot. The steps must stay the same
    // as in Draw, or the stages would meet features unlike those they were fitted on.
    fld::CropSlot(GrayOf(image), place, slot_.data(), fld::kSlotSize);
    for (const Stage& stage : stages_) {
      fld::DescribePoints(slot_.data(), fld::kSlotSize, shape, features_.data());
      std::array<float, fld::kCoordinates> move{};
      stage.Apply(features_, move);
      for (int k = 0; k < fld::kCoordinates; ++k) shape[k] += move[k];
    }
    Shape out;
    for (int i = 0; i < fld::kPoints; ++i)
      place.ToFrame(shape[2 * i], shape[2 * i + 1], &out[2 * i], &out[2 * i + 1]);
    return out;
  }

  // Warps the image so that the given points, in image pixels, line up with anchors_, then turns
  // the normalized patch into one code per pixel.
  std::vector<uint8_t> Codes(const GrayPhoto& image, const Shape& points) {
    std::vector<uint8_t> patch(fld::kPatchSize * fld::kPatchSize), codes(patch.size());
    fld::NormalizePatch(GrayOf(image), points, anchors_, patch.data());
    fld::PatchCodes(patch.data(), codes.data());
    return codes;
  }

  std::vector<uint8_t> FaceCodes(const std::vector<SourceFace>& faces, Random& random) {
    Start start = Begin(faces, random);
    return Codes(start.scene.image, Landmarks(start.scene.image, start.place, start.shape));
  }

  // A room where a face was: the shape stays where the tracker had it, and the regression runs once more.
  std::vector<uint8_t> RoomCodes(Random& random, bool held) {
    if (photos_.empty()) {
      // Every sixth room is held out.
      for (size_t i = 0; i < rooms_.size(); i += rooms_.size() / kRoomPhotos + 1)
        photos_.push_back(LoadGrayJpeg(rooms_[i]));
    }
    // The first sixth of the loaded photos serves the held-out records and the rest the fitted
    // ones, so no loaded photo is used on both sides.
    const size_t share = photos_.size() / 6;
    const GrayPhoto& room =
        photos_[held ? random.Below(share) : share + random.Below(photos_.size() - share)];
    // Supplies a realistic start shape and slot roll; the face's own pixels aren't used. The shape
    // is in slot pixels, so it follows the slot when the place is changed below.
    Start start = Begin(faces_.fitted, random);
    const float size = random.LogUniform(40, 0.8f * std::min(room.width, room.height));
    // Keeps the centre at least half the size from each edge. In a 640 by 480 photo the size runs
    // from 40 to 384, so there is always room for it.
    start.place.cx = random.Uniform(size / 2, room.width - size / 2);
    start.place.cy = random.Uniform(size / 2, room.height - size / 2);
    start.place.size = size;
    return Codes(room, Landmarks(room, start.place, start.shape));
  }

  const SourceFaces& faces_;
  std::vector<std::filesystem::path> rooms_;
  std::vector<GrayPhoto> photos_;
  std::array<float, fld::kCoordinates> mean_{};
  std::vector<Stage> stages_;
  // Scratch for the current crop, shared by Draw and Landmarks and overwritten by each call.
  std::vector<uint8_t> slot_;
  std::vector<float> features_ = std::vector<float>(fld::kFeatures);
  std::array<float, 2 * fld::kAnchors> anchors_{};
};

}  // namespace
}  // namespace training

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DATA/train OUTPUT_FOLDER [SAMPLES_PER_STAGE | validator]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path train = argv[1], output = argv[2];
  std::filesystem::create_directories(output);
  // "validator" trains the validator alone, on the regressor already in the folder.
  const bool validator_only = argc > 3 && std::string(argv[3]) == "validator";
  // Without a third argument each stage gets 40000 samples. A word other than "validator" that
  // doesn't start with a number makes stoi throw.
  const int samples = argc > 3 && !validator_only ? std::stoi(argv[3]) : 40000;
  const training::SourceFaces faces = training::LoadSourceFaces(train);
  std::printf("%zu faces, %zu held out\n", faces.fitted.size(), faces.held_out.size());
  // Shows the counts before the long work starts even when the output goes to a pipe or file,
  // where it would be buffered.
  std::fflush(stdout);
  training::Trainer trainer(faces, train);
  std::filesystem::current_path(output);
  if (validator_only) {
    trainer.Load("fld_regressor.bin");
  } else {
    trainer.TrainRegressor(samples);
    trainer.Save("fld_regressor.bin");
  }
  // Runs last in both modes, because the patches are cut along points found by the complete set of
  // stages.
  trainer.SaveValidatorSamples("validator_samples.bin");
}
