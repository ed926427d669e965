// Loads the photos and cuts windows of faces from them as the detector would see them.
#include "training/cascades/samples.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>

#include "face_library/detection/mlbp.h"

namespace training {
namespace {

// Codes are read from patch rows and columns 4 to 31, moved by the jitter's shift, so a shift of 2
// either way reads 2 to 33 and stays inside the 36.
constexpr int kPatch = 36;  // the window with room for shifts of two pixels
constexpr int kMargin = (kPatch - 32) / 2;

// Returns an index, not a pointer, because photos may move as the vector grows. A path met before
// yields its first entry, and `people` then keeps the value it was first loaded with.
int AddPhoto(Library* library, const std::filesystem::path& path, bool people,
             std::map<std::string, int>* index) {
  const std::string key = path.string();
  if (const auto found = index->find(key); found != index->end()) return found->second;
  Photo photo{.gray = LoadGrayJpeg(path), .people = people};
  photo.Integrate();
  library->photos.push_back(std::move(photo));
  return (*index)[key] = static_cast<int>(library->photos.size()) - 1;
}

void AddLabelledSet(Library* library, const std::filesystem::path& set, bool mine,
                    std::map<std::string, int>* index) {
  for (const FaceLabel& label : LoadFaceLabels(set)) {
    // The size tells whether AddPhoto loaded a new photo, so one with three labelled rows is
    // listed for mining once.
    const size_t before = library->photos.size();
    const int photo = AddPhoto(library, label.photo, true, index);
    if (mine && library->photos.size() > before) library->negative_photos.push_back(photo);
    const FaceBox box = BoxOfLandmarks(label.points, label.roll);
    library->photos[photo].faces.push_back(box);
    library->faces.push_back({.photo = photo, .box = box, .yaw = label.yaw});
  }
}

// Pan is positive towards image left there; the box is the face's, tight.
void AddPointingSet(Library* library, const std::filesystem::path& set, std::map<std::string, int>* index) {
  for (const PoseLabel& label : LoadPoseLabels(set)) {
    const int photo = AddPhoto(library, label.photo, true, index);
    library->negative_photos.push_back(photo);
    library->photos[photo].faces.push_back(label.box);
    library->faces.push_back({.photo = photo, .box = label.box, .yaw = -label.pan});
  }
}

void AddEmptySet(Library* library, const std::filesystem::path& folder, std::map<std::string, int>* index) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".jpg") paths.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting keeps the held-out choice the same between runs.
  // The index counts within this folder, and held-out photos are not loaded at all.
  std::sort(paths.begin(), paths.end());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!HeldOutRoom(i)) library->negative_photos.push_back(AddPhoto(library, paths[i], false, index));
  }
}

}  // namespace

int HeldOutRoomsEvery() {
  // The variable is read once, on the first call. Text that isn't a number gives 0, and so does a
  // negative value.
  static const int every = [] {
    const char* text = std::getenv("CASCADE_HELD_OUT_ROOMS");
    return text ? std::max(0, static_cast<int>(std::strtol(text, nullptr, 10))) : 0;
  }();
  return every;
}

bool HeldOutRoom(size_t index_in_folder) {
  const int every = HeldOutRoomsEvery();
  // With every = 5 this holds out indices 4, 9 and 14; with 1 it holds out all. The test for zero
  // must come first, as it guards the modulo.
  return every > 0 && index_in_folder % every == static_cast<size_t>(every - 1);
}

// Must run after `gray` is filled and before BoxMean. Row 0 and column 0 stay zero, so boxes
// touching the top or left edge need no special case.
void Photo::Integrate() {
  const int w = gray.width, h = gray.height;
  integral.assign(size_t(w + 1) * (h + 1), 0);
  for (int y = 0; y < h; ++y) {
    uint32_t row = 0;
    for (int x = 0; x < w; ++x) {
      row += gray.pixels[size_t(y) * w + x];
      integral[size_t(y + 1) * (w + 1) + x + 1] = integral[size_t(y) * (w + 1) + x + 1] + row;
    }
  }
}

float Photo::BoxMean(float x0, float y0, float x1, float y1) const {
  const int w = gray.width, h = gray.height;
  const auto clampi = [](float v, int high) { return std::clamp(static_cast<int>(std::lround(v)), 0, high); };
  // Left and top stop one short of the far edge, so widening an empty box below stays within the
  // picture. From 10.3 to 10.4 both ends round to 10 and pixel 10 alone is read; a box wholly
  // outside reads edge pixels.
  int l = clampi(x0, w - 1), t = clampi(y0, h - 1), r = clampi(x1, w), b = clampi(y1, h);
  if (r <= l) r = l + 1;
  if (b <= t) b = t + 1;
  const size_t pitch = w + 1;
  const uint32_t sum =
      integral[b * pitch + r] - integral[t * pitch + r] - integral[b * pitch + l] + integral[t * pitch + l];
  return static_cast<float>(sum) / ((r - l) * (b - t));
}

Library LoadLibrary(const std::filesystem::path& train) {
  Library library;
  std::map<std::string, int> index;
  AddLabelledSet(&library, train / "fairface_wide", false, &index);  // bystanders may be unlabelled
  AddLabelledSet(&library, train / "fairface_tight", true, &index);
  AddLabelledSet(&library, train / "uk_portraits", true, &index);
  AddLabelledSet(&library, train / "ai_portraits", true, &index);
  AddLabelledSet(&library, train / "london", true, &index);
  AddPointingSet(&library, train / "pointing04", &index);
  AddEmptySet(&library, train / "backgrounds" / "img", &index);
  AddEmptySet(&library, train / "indoor_panoramas", &index);
  return library;
}

Sample CutPositive(const Photo& photo, const FaceBox& box, const Jitter& jitter, std::mt19937& random) {
  // Window coordinates (0 to 32 over the face box) to photo coordinates.
  const float radians = (box.roll - jitter.roll) * std::numbers::pi_v<float> / 180;
  const float c = std::cos(radians), s = std::sin(radians);
  // Photo pixels per window pixel: a box of 64 at scale 1 gives 2. A larger scale takes in more of
  // the photo, so the face comes out smaller.
  const float unit = box.size * jitter.scale / 32;
  const float detail = jitter.detail;
  std::uniform_real_distribution<float> phase(0, 1);
  const float phase_x = phase(random), phase_y = phase(random);
  // Half the side of one pixel of the finer picture, in photo pixels: unit 2, detail 1.5 and blur
  // 1 give about 0.67.
  const float half = 0.5f * unit / detail * jitter.blur;
  // A normal distribution needs a deviation above zero, hence the floor when the jitter asks for
  // no noise.
  std::normal_distribution<float> noise(0, std::max(jitter.noise, 0.01f));

  uint8_t patch[kPatch * kPatch];
  for (int v = 0; v < kPatch; ++v) {
    // Snaps to a pixel centre of the finer picture, measured from the window's middle. At detail
    // 1.5 and phase 0, window rows 0 to 3 take its rows 0, 1, 3 and 4.
    const float wy = (std::floor((v - kMargin) * detail + phase_y) + 0.5f) / detail - 16;
    for (int u = 0; u < kPatch; ++u) {
      const float wx = (std::floor((u - kMargin) * detail + phase_x) + 0.5f) / detail - 16;
      const float px = box.center.x + unit * (wx * c - wy * s), py = box.center.y + unit * (wx * s + wy * c);
      const float value = photo.BoxMean(px - half, py - half, px + half, py + half) + noise(random);
      // Mirroring comes after the turn, so a roll of 5 ends up as -5, while dx and dy apply to the
      // mirrored patch.
      patch[v * kPatch + (jitter.mirror ? kPatch - 1 - u : u)] =
          static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
    }
  }
  constexpr int kMapStride = kPatch + 2 * kvo::kMlbpPad;
  uint8_t map[kMapStride * kMapStride];
  uint8_t* const origin = map + kvo::kMlbpPad * kMapStride + kvo::kMlbpPad;
  kvo::GenerateMlbp(patch, kPatch, kPatch, kPatch, origin, kMapStride);
  Sample sample;
  sample.shift = static_cast<int8_t>(std::max(std::abs(jitter.dx), std::abs(jitter.dy)));
  for (int y = 0; y < kCodeSide; ++y) {
    std::copy_n(origin + (kMargin + 2 + jitter.dy + y) * kMapStride + kMargin + 2 + jitter.dx, kCodeSide,
                sample.codes.begin() + y * kCodeSide);
  }
  return sample;
}

}  // namespace training
