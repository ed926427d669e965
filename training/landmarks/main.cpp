// Trains a landmark model of the face library.
#include <cstdio>
#include <numeric>
#include <string>

#include "training/landmarks/cascade.h"

namespace training {
namespace {

// Any count other than 27 or 50 gets the layout of all 78 points.
CascadeLayout LayoutOf(int points) {
  // No rank is given, so it stays 0 and the stages keep full regressors.
  if (points == kvo::kFldPoint27) {
    return {.points = {0,  2,  4,  5,  7,  9,  10, 12, 14, 16, 18, 20, 22, 24,
                       26, 27, 28, 29, 30, 31, 32, 33, 36, 39, 42, 71, 74},
            .sampled = {27, 27, 27, 27, 27, 27}};
  }
  if (points == kvo::kFldPoint50) {
    std::vector<int32_t> chosen = {4, 9, 36, 42, 59, 63, 71, 74, 76, 77};
    chosen.insert(chosen.end(), kvo::kSampledPoints40.begin(), kvo::kSampledPoints40.end());
    // Sorting puts the ten added points among the sampled ones, in the ascending order that the
    // other layouts have too.
    std::sort(chosen.begin(), chosen.end());
    return {.points = chosen, .sampled = {50, 50, 50, 50, 50, 50}, .rank = kvo::kFldRank50};
  }
  std::vector<int32_t> all(kvo::kFldPoint78);
  std::iota(all.begin(), all.end(), 0);
  // The first stages look at a few points for the coarse fit, the last three at all of them.
  return {.points = all, .sampled = {10, 10, 40, 78, 78, 78}, .rank = kvo::kFldRank78};
}

}  // namespace
}  // namespace training

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s DATA/train 27|50|78 SAMPLES_PER_FEATURE OUTPUT\n", argv[0]);
    return 2;
  }
  // Must outlive the cascade, which only refers to it.
  const training::SourceFaces faces = training::LoadSourceFaces(argv[1]);
  training::Cascade cascade(training::LayoutOf(std::stoi(argv[2])), faces);
  cascade.Train(std::stoi(argv[3]));
  cascade.Save(argv[4]);
}
