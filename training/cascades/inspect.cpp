// Finds faces in empty rooms as the library's single-image search does, with cascade files from a folder, and
// shows where each false face comes from: its views, the windows' stage sums and pictures of them.
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "face_library/common/angles.h"
#include "face_library/detection/cascade_classifier.h"
#include "face_library/detection/face_candidates.h"
#include "face_library/detection/face_detector.h"
#include "training/cascades/samples.h"

namespace training {
namespace {

using kvo::CascadeVariant;

// The evaluation's frames: a room covering 1280 x 720, halved as the adapter does.
constexpr int kWidth = 640, kHeight = 360;
constexpr int kMinFace = 36;  // the minimum face ratio of 0.1
// Three steps double the size, since the cube of this factor is 2.
constexpr float kResizeScale = 1.259921f;
constexpr int kRipOrder[] = {0, 30, -30, 60, -60, 90, -90};
constexpr int kRopOrder[] = {0, 90, -90};

GrayPhoto Frame(const GrayPhoto& room) {
  GrayPhoto cover(2 * kWidth, 2 * kHeight);
  // The smaller ratio gives the largest 16:9 area that fits, and the offsets centre it. A 1920 x
  // 1440 room gets scale 1.5 and loses 180 rows at the top and 180 at the bottom.
  const float scale = std::min(float(room.width) / cover.width, float(room.height) / cover.height);
  const float ox = (room.width - cover.width * scale) / 2, oy = (room.height - cover.height * scale) / 2;
  for (int y = 0; y < cover.height; ++y) {
    for (int x = 0; x < cover.width; ++x) {
      cover.At(x, y) =
          static_cast<uint8_t>(room.Sample(ox + (x + 0.5f) * scale, oy + (y + 0.5f) * scale) + 0.5f);
    }
  }
  GrayPhoto out(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int sum = cover.At(2 * x, 2 * y) + cover.At(2 * x + 1, 2 * y) + cover.At(2 * x, 2 * y + 1) +
                      cover.At(2 * x + 1, 2 * y + 1);
      // Adding 2 rounds the mean to the nearest value, halves upwards: a sum of 10 gives 3.
      out.At(x, y) = static_cast<uint8_t>((sum + 2) / 4);
    }
  }
  return out;
}

// The levels of the search, smallest first, as the scheduler makes them.
std::vector<std::pair<int, int>> Levels() {
  std::vector<std::pair<int, int>> levels;
  // The aspect ratio is a fixed-point number with 15 fractional bits, here 18432 for 0.5625.
  const int64_t aspect = int64_t{kHeight} * 32768 / kWidth;
  // The first level shrinks a face of kMinFace pixels to the 32-pixel window: 640 * 32 / 36 gives
  // a width of 568 and a height of 319. The next is 451 x 253, and the last that still holds a
  // window is 71 x 39.
  for (int64_t l = int64_t{kWidth} * 32 / kMinFace;; l = static_cast<int64_t>(l / kResizeScale + 0.5f)) {
    const int64_t s = aspect * l >> 15;
    if (l < 32 || s < 32) break;
    levels.emplace_back(static_cast<int>(l), static_cast<int>(s));
  }
  // Inspect relies on this order when it takes the last level as the largest.
  std::reverse(levels.begin(), levels.end());
  return levels;
}

// Quarter turns are left to the rotation in StageSums, so three variants serve all seven roll
// angles: 0, 90 and 270 use kRip00, 60 and 330 use kRip30l, 30 and 300 use kRip30r.
CascadeVariant VariantOf(int rip) {
  if (rip % 90 == 0) return CascadeVariant::kRip00;
  return (rip + 30) % 90 == 0 ? CascadeVariant::kRip30l : CascadeVariant::kRip30r;
}

struct Cascade {
  kvo::CascadeModel model;
  std::vector<uint8_t> bytes;
};

struct View {
  int rop, rip;  // rip 0 to 359
  // Points into the cascade array in Inspect; views that differ by quarter turns share an entry.
  Cascade* cascade;
  kvo::Owned<kvo::CascadeClassifier> classifier;
};

uint8_t RotateLeft(uint8_t v, int bits) {
  bits &= 7;
  // The mask on the right shift turns 8 into 0, so a rotation by 0 returns v unchanged. Rotating
  // 0x81 by 2 gives 0x06.
  return static_cast<uint8_t>((v << bits) | (v >> ((8 - bits) & 7)));
}

// Each stage's sum of the window at (x, y) of a map, as the view's classifier adds it up.
std::vector<int> StageSums(const View& view, const uint8_t* map, int stride, int x, int y) {
  const kvo::CascadeModel& m = view.cascade->model;
  // The nearest quarter turn: 330, 0 and 30 give 0, 60 and 90 give 1, 270 and 300 give 3. What
  // remains is the roll of at most 30 degrees that VariantOf picks the cascade for.
  const int rotation = ((view.rip + 30) / 90) % 4;
  constexpr int kLast = kvo::kWindowSize - 1;
  std::vector<int> sums;
  // Not reset between stages, because the features of all stages are stored one after another.
  int f = 0;
  for (int k = 0; k < kvo::kNumStages; ++k) {
    int sum = 0;
    for (int i = 0; i < m.stage_features[k]; ++i, ++f) {
      const int fx = m.X()[f], fy = m.Y()[f];
      // The feature's place is turned with the view, while the map itself stays as it is.
      const int column = rotation == 0 ? fx : rotation == 1 ? kLast - fy : rotation == 2 ? kLast - fx : fy;
      const int row = rotation == 0 ? fy : rotation == 1 ? fx : rotation == 2 ? kLast - fy : kLast - fx;
      // A code's bits run around the ring of neighbours, so a quarter turn of the picture shifts
      // them by two places. This turns the code back to what the upright cascade was trained on;
      // at rotation 0 the shift is 8, which RotateLeft treats as none.
      const uint8_t code = RotateLeft(map[ptrdiff_t(y + row) * stride + x + column], 2 * (4 - rotation));
      sum += m.Costs()[f * kvo::kNumElementsForOneFeature + code];
    }
    sums.push_back(sum);
  }
  return sums;
}

struct Hit {
  // Points to an element of the views vector, which must not grow once scanning has begun.
  const View* view;
  // The level is an index into both the level sizes and the saved level images. A lower score is a
  // better one.
  int level, x, y, score;
  std::vector<int> sums;
};

void Paint(std::vector<uint8_t>* rgb, int width, int height, int x0, int y0, int x1, int y1,
           std::array<uint8_t, 3> colour) {
  const auto dot = [&](int x, int y) {
    // Points outside the picture are dropped, so a box may reach over the edge.
    if (x >= 0 && y >= 0 && x < width && y < height)
      std::copy_n(colour.begin(), 3, rgb->begin() + (y * width + x) * 3);
  };
  for (int x = x0; x <= x1; ++x) dot(x, y0), dot(x, y1);
  for (int y = y0; y <= y1; ++y) dot(x0, y), dot(x1, y);
}

// The room with the false face's box, and beside it each view's best window at its level, upright, enlarged.
void Picture(const std::filesystem::path& file, const GrayPhoto& frame, const kvo::DetectedFace& face,
             const std::vector<Hit>& hits, const std::vector<std::vector<uint8_t>>& level_images,
             const std::vector<std::pair<int, int>>& levels) {
  constexpr int kZoom = 6, kTile = 32 * kZoom;
  // Shows at most the first six hits. Inspect sorts them by score beforehand, so these are the
  // best ones, and several may come from the same view.
  const int tiles = static_cast<int>(std::min<size_t>(hits.size(), 6));
  const int width = kWidth + tiles * (kTile + 4), height = std::max(kHeight, kTile);
  std::vector<uint8_t> rgb(size_t(width) * height * 3, 40);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      std::fill_n(rgb.begin() + (size_t(y) * width + x) * 3, 3, frame.pixels[y * kWidth + x]);
  }
  // Drawn before the tiles, so a box that reaches past the frame cannot cover their pixels.
  Paint(&rgb, width, height, face.rect.left, face.rect.top, face.rect.right, face.rect.bottom, {255, 0, 0});
  for (int t = 0; t < tiles; ++t) {
    const Hit& h = hits[t];
    const auto [lw, lh] = levels[h.level];
    const int rotation = ((h.view->rip + 30) / 90) % 4;
    for (int v = 0; v < kTile; ++v) {
      for (int u = 0; u < kTile; ++u) {
        const int fx = u / kZoom, fy = v / kZoom, last = 31;
        // The same turn as in StageSums, so that every tile shows its window upright: at rotation
        // 1, window pixel (2, 5) of the tile is read from column 26, row 2.
        const int column = rotation == 0 ? fx : rotation == 1 ? last - fy : rotation == 2 ? last - fx : fy;
        const int row = rotation == 0 ? fy : rotation == 1 ? fx : rotation == 2 ? last - fy : last - fx;
        const int sx = std::clamp(h.x + column, 0, lw - 1), sy = std::clamp(h.y + row, 0, lh - 1);
        std::fill_n(rgb.begin() + (size_t(v) * width + kWidth + 4 + t * (kTile + 4) + u) * 3, 3,
                    level_images[h.level][size_t(sy) * lw + sx]);
      }
    }
  }
  lodepng_encode24_file(file.c_str(), rgb.data(), width, height);
}

bool LoadCascade(const std::filesystem::path& folder, int rop, CascadeVariant variant, Cascade* cascade) {
  // The layout must be set first: it replaces the whole model, including the data pointed to
  // below.
  cascade->model = kvo::CascadeLayout(rop, variant);
  std::ifstream file(folder / kvo::CascadeFileName(rop, variant), std::ios::binary);
  cascade->bytes.assign(std::istreambuf_iterator<char>(file), {});
  cascade->model.data = cascade->bytes;
  // A missing file reads as zero bytes, so this size check reports it just like a file of the
  // wrong length.
  return cascade->bytes.size() == kvo::CascadeModel::Bytes(cascade->model.num_features);
}

int Inspect(const std::filesystem::path& rooms, const std::filesystem::path& models,
            const std::filesystem::path& pictures) {
  Cascade cascades[3][3];
  std::vector<View> views;
  for (const int rip : kRipOrder) {
    for (const int rop : kRopOrder) {
      const int rip360 = kvo::NormalizeAngle360(rip);
      // The first index is the yaw (left, frontal, right), the second the variant's enum value.
      // The 21 views share nine entries, and each is loaded when the first view needs it.
      Cascade& c = cascades[rop < 0 ? 0 : rop == 0 ? 1 : 2][static_cast<int>(VariantOf(rip360))];
      if (c.bytes.empty() && !LoadCascade(models, rop, VariantOf(rip360), &c)) {
        std::fprintf(stderr, "no cascade %s in %s\n", kvo::CascadeFileName(rop, VariantOf(rip360)),
                     models.c_str());
        return 1;
      }
      views.push_back({rop, rip360, &c, kvo::CascadeClassifier::Create(c.model, rop, rip360)});
    }
  }
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(rooms)) {
    if (entry.path().extension() == ".jpg") paths.push_back(entry.path());
  }
  // Directory order is unspecified, while HeldOutRoom goes by index. The index is therefore taken
  // in the sorted list, before any room is removed.
  std::sort(paths.begin(), paths.end());
  if (HeldOutRoomsEvery() > 0) {  // only the rooms that training left out
    std::vector<std::filesystem::path> held_out;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (HeldOutRoom(i)) held_out.push_back(paths[i]);
    }
    paths = held_out;
  }
  if (!pictures.empty()) std::filesystem::create_directories(pictures);
  const auto levels = Levels();
  // Created once at the largest level; SetSize then reuses it for the smaller ones in every room.
  auto pyramid = kvo::FaceDetector::ImagePyramid::Create(levels.back().first, levels.back().second);
  int total = 0, by_rop[3] = {};
  long good_windows[3] = {};  // windows scoring as well as a face's best must
  for (const auto& path : paths) {
    GrayPhoto frame = Frame(LoadGrayJpeg(path));
    const kvo_image image = {.data = frame.pixels.data(),
                             .size = int32_t(frame.pixels.size()),
                             .width = kWidth,
                             .height = kHeight,
                             .format = kvo_format_gray,
                             .stride = kWidth};
    kvo::ViewCandidates all;
    std::vector<Hit> hits;
    std::vector<std::vector<uint8_t>> level_images;
    for (size_t l = 0; l < levels.size(); ++l) {
      const auto [w, h] = levels[l];
      pyramid->SetSize(w, h);
      pyramid->ResizeAndGenerateMlbp(image);
      // The pyramid is refilled at the next level, so the picture is copied for Picture to use
      // later.
      level_images.emplace_back(pyramid->GetImage(), pyramid->GetImage() + size_t(w) * h);
      for (View& view : views) {
        std::vector<kvo::CascadeClassifier::Window> windows;
        view.classifier->Run(pyramid->GetMlbp(), w, h, pyramid->GetStride(), &windows);
        // Turns level pixels into frame pixels: at width 284 it is about 2.25, so a 32-pixel
        // window covers 72 pixels of the frame.
        const float scale = float(kWidth) / w;
        kvo::AddCandidates(windows, scale, view.rop, kvo::NormalizeAngle180(view.rip),
                           &all[kvo::ViewIndex(view.rop, view.rip)]);
        for (const auto& window : windows) {
          // The stage sums must be taken now, while the pyramid still holds this level's map.
          hits.push_back({&view, int(l), window.x, window.y, window.score,
                          StageSums(view, pyramid->GetMlbp(), pyramid->GetStride(), window.x, window.y)});
        }
      }
    }
    // Counts single windows before merging, so one false face can add many.
    for (const Hit& h : hits) good_windows[h.view->rop < 0 ? 0 : h.view->rop == 0 ? 1 : 2] += h.score <= 995;
    std::vector<kvo::DetectedFace> faces;
    // Runs once per room, after every level and view has added its candidates.
    kvo::MergeCandidates(&all, 8, &faces);
    total += static_cast<int>(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
      const kvo::DetectedFace& face = faces[i];
      // Both limits, -45 and 45, count as frontal.
      by_rop[face.rop_angle < -45 ? 0 : face.rop_angle <= 45 ? 1 : 2]++;
      std::printf("%s: face %d,%d %dx%d, rop %d rip %d score %d\n", path.filename().c_str(), face.rect.left,
                  face.rect.top, face.rect.right - face.rect.left, face.rect.bottom - face.rect.top,
                  face.rop_angle, face.rip_angle, face.score);
      // Its windows: those of every view whose box overlaps the face's by more than half.
      std::vector<Hit> mine;
      for (const Hit& h : hits) {
        const float scale = float(kWidth) / levels[h.level].first;
        const int x = int(h.x * scale), y = int(h.y * scale), s = int(32 * scale);
        const int ix = std::min(x + s, face.rect.right) - std::max(x, face.rect.left);
        const int iy = std::min(y + s, face.rect.bottom) - std::max(y, face.rect.top);
        const int fs = face.rect.right - face.rect.left;
        // Compares with half of the smaller box, so a small window inside a large face still
        // counts. A window at 225,90 of size 72 and a face at 240,100 of size 90 share 57 x 62 =
        // 3534; twice that exceeds 72 * 72 = 5184, so the hit is kept. Both sides are tested first
        // because two negative overlaps would multiply to a positive area.
        if (ix > 0 && iy > 0 && 2 * ix * iy > std::min(s * s, fs * fs)) mine.push_back(h);
      }
      // Best first, for the printout and for the choice of tiles.
      std::sort(mine.begin(), mine.end(), [](const Hit& a, const Hit& b) { return a.score < b.score; });
      for (const Hit& h : mine) {
        std::printf("  view %d/%d level %dx%d at %d,%d score %d, stage sums", h.view->rop,
                    kvo::NormalizeAngle180(h.view->rip), levels[h.level].first, levels[h.level].second, h.x,
                    h.y, h.score);
        // Each sum stands beside its stage's threshold, which shows how narrowly the window got
        // through.
        for (int k = 0; k < kvo::kNumStages; ++k)
          std::printf(" %d/%d", h.sums[k], h.view->cascade->model.stage_thresholds[k]);
        std::printf("\n");
      }
      if (!pictures.empty()) {
        // The face's index keeps several faces of one room from overwriting each other: room.jpg
        // gives room_0.png, room_1.png and so on.
        Picture(pictures / (path.stem().string() + "_" + std::to_string(i) + ".png"), frame, face, mine,
                level_images, levels);
      }
    }
  }
  std::printf("%d false faces on %zu rooms: %d looking left, %d frontal, %d looking right\n", total,
              paths.size(), by_rop[0], by_rop[1], by_rop[2]);
  std::printf("windows scoring 995 or better: %ld looking left, %ld frontal, %ld looking right\n",
              good_windows[0], good_windows[1], good_windows[2]);
  return 0;
}

}  // namespace
}  // namespace training

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROOMS CASCADE_FOLDER [PICTURES]\n", argv[0]);
    return 2;
  }
  // An empty third path turns the pictures off. The exit code is 1 when a cascade cannot be loaded
  // and 2 for wrong usage; false faces do not change it.
  return training::Inspect(argv[1], argv[2], argc > 3 ? argv[3] : "");
}
