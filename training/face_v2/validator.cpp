// Boosts the landmark validator from the examples that train_face_v2 wrote, with the cascade trainer's
// tables.
//
//   train_fld_validator validator_samples.bin fld_validator.bin
//
// Writes the patch anchors (36 f32), the x and the y of each feature's code (256 i32 each) and the cost
// tables (256 x 256 u8); a patch is a face when its costs add up to at most the fixed threshold.
#include <cstdio>
#include <fstream>

#include "packages/face_detection/core_v2/fld/face_slot.h"
#include "training/cascades/boost.h"

namespace {

// The share of the training faces that pass, and how many of the 256 places the boosting fills; the others
// cost the same whatever their code, which moves the threshold of the boosted ones.
constexpr double kRecall = 0.998;
constexpr int kFeatures = 48;
constexpr int kUnusedCost = 128;

struct Set {
  std::vector<training::Codes> codes;
  std::vector<std::array<uint8_t, fld::kPatchSize * fld::kPatchSize>> patches;
  std::vector<const training::Codes*> Pointers() const {
    std::vector<const training::Codes*> out;
    for (const auto& c : codes) out.push_back(&c);
    return out;
  }
};

// As the kernel sums them.
double Kept(const Set& set, const int32_t* xs, const int32_t* ys, const uint8_t* costs) {
  int kept = 0;
  for (const auto& patch : set.patches)
    kept += fld::ValidatorCost(patch.data(), xs, ys, costs) <= fld::kValidatorThreshold;
  return 100.0 * kept / std::max<size_t>(1, set.patches.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s validator_samples.bin fld_validator.bin\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::array<float, 2 * fld::kAnchors> anchors;
  file.read(reinterpret_cast<char*>(anchors.data()), sizeof anchors);
  Set faces, rooms, held_faces, held_rooms;
  std::array<uint8_t, fld::kPatchSize * fld::kPatchSize> patch;
  for (uint8_t flags = 0; file.read(reinterpret_cast<char*>(&flags), 1) &&
                          file.read(reinterpret_cast<char*>(patch.data()), patch.size());) {
    training::Codes codes;
    for (int y = 0; y < training::kCodeSide; ++y) {
      for (int x = 0; x < training::kCodeSide; ++x)
        codes[y * training::kCodeSide + x] = patch[(y + 2) * fld::kPatchSize + x + 2];
    }
    Set& set = flags & 1 ? (flags & 2 ? held_faces : faces) : (flags & 2 ? held_rooms : rooms);
    set.codes.push_back(codes);
    set.patches.push_back(patch);
  }
  std::printf("%zu faces, %zu rooms; %zu and %zu held out\n", faces.codes.size(), rooms.codes.size(),
              held_faces.codes.size(), held_rooms.codes.size());
  const training::RealStage real = training::BoostStage(faces.Pointers(), rooms.Pointers(), kFeatures, {}, 1);
  const training::IntegerStage stage = training::Quantize(
      real, faces.Pointers(), fld::kValidatorThreshold - (fld::kValidatorFeatures - kFeatures) * kUnusedCost,
      kRecall);
  std::array<int32_t, fld::kValidatorFeatures> xs{}, ys{};
  std::vector<uint8_t> costs(size_t{fld::kValidatorFeatures} * fld::kValidatorCodes, kUnusedCost);
  xs.fill(2), ys.fill(2);
  for (size_t f = 0; f < stage.positions.size() && f < xs.size(); ++f) {
    xs[f] = 2 + stage.positions[f] % training::kCodeSide;
    ys[f] = 2 + stage.positions[f] / training::kCodeSide;
    std::copy(stage.costs[f].begin(), stage.costs[f].end(), costs.begin() + f * fld::kValidatorCodes);
  }
  const auto kept = [&](const Set& set) { return Kept(set, xs.data(), ys.data(), costs.data()); };
  std::printf("faces kept %.1f%% (held out %.1f%%), rooms kept %.1f%% (held out %.1f%%)\n", kept(faces),
              kept(held_faces), kept(rooms), kept(held_rooms));
  std::ofstream out(argv[2], std::ios::binary);
  out.exceptions(std::ios::failbit | std::ios::badbit);
  out.write(reinterpret_cast<const char*>(anchors.data()), sizeof anchors);
  out.write(reinterpret_cast<const char*>(xs.data()), sizeof xs);
  out.write(reinterpret_cast<const char*>(ys.data()), sizeof ys);
  out.write(reinterpret_cast<const char*>(costs.data()), costs.size());
}
