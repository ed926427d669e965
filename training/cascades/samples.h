// Windows of faces and of everything else, as the cascades see them: 28 x 28 pattern codes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

#include "training/common/face_labels.h"
#include "training/common/gray_photo.h"

namespace training {

// The codes at window coordinates 2 to 29, where features lie.
inline constexpr int kCodeSide = 28;
inline constexpr int kCodeCount = kCodeSide * kCodeSide;
using Codes = std::array<uint8_t, kCodeCount>;

struct Sample {
  Codes codes;
  int8_t shift = 0;       // the larger of the window's offsets from the face, in pixels
  bool held_out = false;  // sets the cut of a stage rather than its tables
};

// A labelled face: a square turned by `box.roll`, and which way it looks.
struct SourceFace {
  int photo = 0;
  FaceBox box;
  float yaw = 0;  // degrees, positive faces image right
};

struct Photo {
  GrayPhoto gray;
  std::vector<uint32_t> integral;  // (width + 1) x (height + 1) sums
  std::vector<FaceBox> faces;      // every labelled face, kept out of negatives
  bool people = false;             // negatives only away from its faces

  void Integrate();
  float BoxMean(float x0, float y0, float x1, float y1) const;
};

struct Library {
  std::vector<Photo> photos;
  std::vector<SourceFace> faces;
  std::vector<int> negative_photos;  // photos to mine
};

// The training sets of data/train.
Library LoadLibrary(const std::filesystem::path& train);

// CASCADE_HELD_OUT_ROOMS=n keeps every n-th empty room (in name order) out of the mined ones, so that false
// faces can be counted on rooms the cascades never learnt from; 0, the default, mines them all.
int HeldOutRoomsEvery();
bool HeldOutRoom(size_t index_in_folder);

// How a positive window is cut: the face turned to `roll` in the window, optionally mirrored.
struct Jitter {
  float roll = 0;
  float scale = 1;
  int dx = 0, dy = 0;
  float detail = 1.5f;  // how much finer than the window the picture was before the nearest-neighbour step
  float blur = 1;
  float noise = 2;  // standard deviation, in grey levels
  bool mirror = false;
};

Sample CutPositive(const Photo& photo, const FaceBox& box, const Jitter& jitter, std::mt19937& random);

}  // namespace training
