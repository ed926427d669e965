// The pattern map, the cascades' scans, the merging of windows and the detector on a real face.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "face_library/common/parallel.h"
#include "face_library/common/rect.h"
#include "face_library/detection/cascade_classifier.h"
#include "face_library/detection/face_candidates.h"
#include "face_library/detection/face_detector.h"
#include "face_library/detection/mlbp.h"
#include "tests/fixtures/portrait.h"

namespace kvo {
namespace {

// The definition: the ring at distance 2 against its rounded mean.
uint8_t PlainCode(const std::vector<uint8_t>& image, int width, int height, int x, int y) {
  // Within two pixels of the edge the ring would leave the image, so the code is 0. A 5 x 5 image
  // has a single code computed, at (2, 2).
  if (x < 2 || y < 2 || x >= width - 2 || y >= height - 2) return 0;
  // The ring runs clockwise from the top left, and point i sets bit i. Turning the picture
  // clockwise by a quarter therefore moves each bit up by two places, which the turned cascades
  // rely on.
  const int ring[8][2] = {{-2, -2}, {0, -2}, {2, -2}, {2, 0}, {2, 2}, {0, 2}, {-2, 2}, {-2, 0}};
  int sum = 0, values[8];
  for (int i = 0; i < 8; ++i) sum += values[i] = image[(y + ring[i][1]) * width + x + ring[i][0]];
  // Adding 1 lifts just the sums that are one short of a multiple of 8: 799 gives 100, while 798
  // gives 99.
  const int mean = (sum + 1) >> 3;
  int code = 0;
  // The comparison is strict, so a flat area gives 0: eight values of 100 have the mean 100 and
  // none lies above it.
  for (int i = 0; i < 8; ++i) code |= (values[i] > mean) << i;
  return static_cast<uint8_t>(code);
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same image on every
// platform and a failure can be repeated.
std::vector<uint8_t> Noise(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> image(size_t(width) * height);
  for (uint8_t& v : image) v = static_cast<uint8_t>(random());
  return image;
}

// A map with its zero border, as the pyramid keeps it.
struct Map {
  // The buffer starts out as 0xAB so that a border byte left unwritten shows up; a zeroed buffer
  // would hide it.
  Map(int w, int h)
      : width(w), height(h), stride(w + 2 * kMlbpPad), bytes(size_t(stride) * (h + 2 * kMlbpPad), 0xAB) {}
  // Points at the code of pixel (0, 0), inside the buffer. Coordinates from -kMlbpPad up to the
  // size plus kMlbpPad - 1 are therefore valid.
  uint8_t* Origin() { return bytes.data() + kMlbpPad * stride + kMlbpPad; }
  uint8_t At(int x, int y) const { return bytes[(y + kMlbpPad) * stride + x + kMlbpPad]; }
  // The stride must stay declared before the bytes, because members are initialised in this order
  // and the buffer's size is computed from it.
  int width, height, stride;
  std::vector<uint8_t> bytes;
};

TEST(Mlbp, MatchesTheDefinitionAndClearsTheBorder) {
  for (const auto& [width, height] :
       {std::pair(37, 29), std::pair(64, 40), std::pair(5, 5), std::pair(3, 9)}) {
    const std::vector<uint8_t> image = Noise(width, height, width * 100 + height);
    Map map(width, height);
    GenerateMlbp(image.data(), width, height, width, map.Origin(), map.stride);
    // The loops take in the border, where zeros are expected. Of the sizes above, 3 x 9 has no
    // room for a ring at all, so its whole map must be zero.
    for (int y = -kMlbpPad; y < height + kMlbpPad; ++y) {
      for (int x = -kMlbpPad; x < width + kMlbpPad; ++x) {
        const bool inside = x >= 0 && y >= 0 && x < width && y < height;
        ASSERT_EQ(map.At(x, y), inside ? PlainCode(image, width, height, x, y) : 0)
            << width << "x" << height << " at " << x << "," << y;
      }
    }
  }
}

// One feature per stage at the window's centre; a code of 0 costs 0, every other code 255. The first two
// stages pass everything, so that the coarse steps of the scans reach every position.
struct PointModel {
  PointModel() {
    // The table holds the features' columns, then their rows, then 256 costs for each feature.
    // Everything starts at 255, and the loop below sets the positions to 16 and the cost of code 0
    // to 0.
    data.assign(CascadeModel::Bytes(kNumStages), 255);
    for (int f = 0; f < kNumStages; ++f) {
      data[f] = 16;
      data[kNumStages + f] = 16;
      data[2 * kNumStages + f * 256] = 0;
    }
    // A window passes when its cost is at most the threshold, so 255 lets everything through and 0
    // requires the code 0. The last threshold is 1 because the score is divided by it; a cost of
    // 255 still fails.
    model = {.num_features = kNumStages,
             .stage_features = {1, 1, 1, 1, 1},
             .stage_thresholds = {255, 255, 0, 0, 1}};
    model.data = data;
  }
  std::vector<uint8_t> data;
  CascadeModel model;
};

TEST(CascadeClassifier, EveryScanFindsTheOneWindowThatPasses) {
  const PointModel point;
  // Search sizes of 9 x 9, 9 x 3 and 3 x 3 take each of the three scans.
  for (const auto& [width, height] : {std::pair(40, 40), std::pair(40, 34), std::pair(34, 34)}) {
    // The first window, the last one that fits, and one off the coarse steps of 4 and 2, which the
    // finer steps have to reach.
    for (const auto& [wx, wy] : {std::pair(0, 0), std::pair(width - 32, height - 32), std::pair(1, 2)}) {
      Map map(width, height);
      std::fill(map.bytes.begin(), map.bytes.end(), 1);
      // The one code of 0 lies at column and row 16 of the wanted window, so a window shifted by
      // even one position reads a 1 there and fails.
      map.Origin()[(wy + 16) * map.stride + wx + 16] = 0;
      auto classifier = CascadeClassifier::Create(point.model, 0, 0);
      ASSERT_TRUE(classifier);
      std::vector<CascadeClassifier::Window> faces;
      ASSERT_EQ(classifier->Run(map.Origin(), width, height, map.stride, &faces), kvo_success);
      ASSERT_FALSE(faces.empty()) << width << "x" << height << " window " << wx << "," << wy;
      // The scan may list the window more than once, so each entry is checked instead of expecting
      // exactly one.
      for (const auto& face : faces) {
        EXPECT_EQ(face.x, wx);
        EXPECT_EQ(face.y, wy);
        EXPECT_EQ(face.score, 0);
      }
    }
  }
}

TEST(CascadeClassifier, TooSmallAMapHasNoWindowsAndBadArgumentsFail) {
  const PointModel point;
  auto classifier = CascadeClassifier::Create(point.model, 0, 0);
  // One column short of a window's 32, however high the map is.
  Map map(31, 100);
  // Holds a stale window, so the empty list below shows that the run cleared it.
  std::vector<CascadeClassifier::Window> faces = {{1, 2, 3}};
  EXPECT_EQ(classifier->Run(map.Origin(), 31, 100, map.stride, &faces), kvo_success);
  EXPECT_TRUE(faces.empty());
  EXPECT_EQ(classifier->Run(nullptr, 31, 100, map.stride, &faces), kvo_err_invalid_argument);
  // Views exist at certain angles alone: a rop angle of 45 or a tilt of 20 has no cascade, and
  // creation returns nothing.
  EXPECT_FALSE(CascadeClassifier::Create(point.model, 45, 0));
  EXPECT_FALSE(CascadeClassifier::Create(point.model, 0, 20));
}

// A view turned by quarter turns finds on a turned map what the upright view finds on the upright map.
TEST(CascadeClassifier, TurnedViewsSeeTurnedFaces) {
  constexpr int kSide = 48;
  const std::vector<uint8_t> image = Noise(kSide, kSide, 3);
  std::vector<uint8_t> turned(image.size());
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) turned[x * kSide + (kSide - 1 - y)] = image[y * kSide + x];  // clockwise
  }
  Map upright_map(kSide, kSide), turned_map(kSide, kSide);
  GenerateMlbp(image.data(), kSide, kSide, kSide, upright_map.Origin(), upright_map.stride);
  GenerateMlbp(turned.data(), kSide, kSide, kSide, turned_map.Origin(), turned_map.stride);
  for (const int rop : {0, -90}) {
    for (const int rip : {0, 30, 330}) {
      auto upright = CascadeClassifier::Create(rop, rip);
      // The tilt wraps at a full circle: 330 becomes 60.
      auto quarter = CascadeClassifier::Create(rop, (rip + 90) % 360);
      ASSERT_TRUE(upright && quarter);
      // Every window's stage-0 sum carries over: compare the windows that pass the whole cascade on a map
      // built to pass, the model's own best codes.
      std::vector<CascadeClassifier::Window> a, b;
      ASSERT_EQ(upright->Run(upright_map.Origin(), kSide, kSide, upright_map.stride, &a), kvo_success);
      ASSERT_EQ(quarter->Run(turned_map.Origin(), kSide, kSide, turned_map.stride, &b), kvo_success);
      std::vector<std::pair<int, int>> expected, found;
      // Turning clockwise takes the window's bottom left corner to the top left. With a side of
      // 48, the window at (3, 5) is expected at (11, 3).
      for (const auto& w : a) expected.emplace_back(kSide - 32 - w.y, w.x);
      for (const auto& w : b) found.emplace_back(w.x, w.y);
      // The two scans walk the picture in different directions, so their lists are sorted before
      // they are compared.
      std::sort(expected.begin(), expected.end());
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, expected) << rop << "/" << rip;
    }
  }
}

// A view's cascade as its definition reads: one window at a time, from the built-in model's own tables.
class PlainCascade {
 public:
  // Three stored variants and four quarter turns make up the 12 tilts. A multiple of 90 uses the
  // upright variant, tilts 30 below a multiple of 90 use one slanted variant, and those 30 above
  // use the other.
  PlainCascade(int rop, int rip) {
    const bool upright = rip % 90 == 0, against = (rip + 30) % 90 == 0;
    model_ = BuiltInCascade(rop, upright   ? CascadeVariant::kRip00
                                 : against ? CascadeVariant::kRip30l
                                           : CascadeVariant::kRip30r);
    // The number of quarter turns between the stored variant and the view. For 300 this is (300 -
    // 30) / 90 = 3, and for 330 it is 360 / 90 = 4, which wraps to 0.
    table_turn_ = (upright ? rip / 90 : against ? (rip + 30) / 90 : (rip - 30) / 90) % 4;
    position_turn_ = ((rip + 30) / 90) % 4;
  }

  int32_t Sum(int stage, const uint8_t* map, int stride, int x, int y) const {
    // The features of all stages lie one after another, so a stage starts after the features of
    // the stages before it.
    int first = 0;
    for (int k = 0; k < stage; ++k) first += model_.stage_features[k];
    int32_t sum = 0;
    for (int f = first; f < first + model_.stage_features[stage]; ++f) {
      const int fx = model_.X()[f], fy = model_.Y()[f], r = position_turn_;
      // Turns the feature's place inside the 32 x 32 window clockwise by r quarters. After one
      // quarter, the feature at column 3, row 5 is read at column 26, row 3.
      const int column = r == 0 ? fx : r == 1 ? 31 - fy : r == 2 ? 31 - fx : fy;
      const int row = r == 0 ? fy : r == 1 ? fx : r == 2 ? 31 - fy : 31 - fx;
      const int code = map[(y + row) * stride + x + column];
      // The cost tables belong to the unturned variant, so the code is turned back before the
      // lookup, two bits for each quarter. One quarter rotates left by 6, which takes bit 2 to bit
      // 0; no turn gives 0 bits, not 8.
      const int bits = 2 * (4 - table_turn_) % 8;
      const int turned = ((code << bits) | (code >> (8 - bits))) & 0xff;
      sum += model_.Costs()[f * 256 + turned];
    }
    return sum;
  }
  bool Passes(int stage, const uint8_t* map, int stride, int x, int y) const {
    // The sum is a cost, so lower is better and a sum equal to the threshold still passes.
    return Sum(stage, map, stride, x, y) <= model_.stage_thresholds[stage];
  }

  // The coarse-to-fine scan of maps at least 35 codes high and wide, in its order.
  std::vector<CascadeClassifier::Window> Scan(const uint8_t* map, int width, int height, int stride) const {
    // A window covers 32 codes, so a map of 96 columns has 65 starting positions.
    const int search_width = width - 31, search_height = height - 31;
    const auto pass = [&](int stage, int x, int y) { return Passes(stage, map, stride, x, y); };
    std::vector<std::pair<int, int>> c0, c1;
    // Stage 0 steps up to 2 positions outside the search area and stage 1 one further, so the
    // marks run from -3 to search_width + 2. Such windows read the map's zero border.
    std::vector<uint8_t> marks_a(search_width + 6), marks_b(search_width + 6);
    uint8_t* above = marks_a.data() + 3;
    uint8_t* below = marks_b.data() + 3;
    for (int y0 = 0; y0 < search_height; y0 += 4) {
      // The row below is marked afresh for each coarse row, while the row above keeps the marks
      // that were set as the previous row's lower neighbours.
      std::fill(below - 3, below + search_width + 3, 0);
      int last_above = -1, last_row = -1, last_below = -1;
      const auto test = [&](int x, int y) { return pass(0, x, y) ? (c0.emplace_back(x, y), true) : false; };
      for (int x0 = 0; x0 < search_width; x0 += 4) {
        if (!pass(0, x0, y0)) continue;
        // A coarse hit tests its neighbours 2 positions away. Hits next to each other share a
        // column: x0 = 4 ends at 6, and x0 = 8 starts at 6. The last_ variables keep such a shared
        // window from being listed twice.
        const int p = x0 - 2;
        if (!above[p] && p != last_above) test(p, y0 - 2);
        if (!above[p + 2]) test(p + 2, y0 - 2);
        if (!above[p + 4] && test(p + 4, y0 - 2)) last_above = p + 4;
        if (p != last_row) test(p, y0);
        // The centre passed at the top of the loop, so it is listed without a second test. Its
        // place between its neighbours is part of the order that the test compares.
        c0.emplace_back(p + 2, y0);
        if (test(p + 4, y0)) last_row = p + 4;
        for (const int x : {p, p + 2, p + 4}) {
          if (x == p && p == last_below) continue;
          if (test(x, y0 + 2)) below[x] = 1, last_below = x == p + 4 ? x : last_below;
        }
      }
      // Row y0 + 2 is the row above the next coarse row, since (y0 + 4) - 2 is the same row.
      std::swap(above, below);
    }
    std::fill(marks_a.begin(), marks_a.end(), 0);
    std::fill(marks_b.begin(), marks_b.end(), 0);
    // The smallest integer makes the first candidate start a new row, whatever its y is, even a
    // negative one.
    int row = INT32_MIN, last_above = -1, last_row = -1, last_below = -1;
    const auto test = [&](int x, int y) { return pass(1, x, y) ? (c1.emplace_back(x, y), true) : false; };
    for (const auto& [x, y] : c0) {
      // Candidates come in groups of three rows, so a later one may lie above the row reached. It
      // then uses the marks as they stand; they change over only when a new lowest row begins.
      if (y > row) {
        // Rows two apart share the row between them, so the marks set below the previous row serve
        // as those above this one. After a larger gap they describe some other row and are erased.
        if (y == row + 2) {
          std::swap(above, below);
        } else {
          std::fill(above - 3, above + search_width + 3, 0);
        }
        std::fill(below - 3, below + search_width + 3, 0);
        row = y;
        last_above = last_row = last_below = -1;
      }
      // Stage 1 repeats the neighbour search at a distance of 1 around the windows that stage 0
      // let through, so positions off the even grid are reached here.
      if (!pass(1, x, y)) continue;
      if (!above[x - 1] && x - 1 != last_above) test(x - 1, y - 1);
      if (!above[x]) test(x, y - 1);
      if (!above[x + 1] && test(x + 1, y - 1)) last_above = x + 1;
      if (x - 1 != last_row) test(x - 1, y);
      c1.emplace_back(x, y);
      if (test(x + 1, y)) last_row = x + 1;
      if (x - 1 != last_below && test(x - 1, y + 1)) below[x - 1] = 1;
      if (test(x, y + 1)) below[x] = 1;
      if (test(x + 1, y + 1)) below[x + 1] = 1, last_below = x + 1;
    }
    std::vector<CascadeClassifier::Window> faces;
    for (const auto& [x, y] : c1) {
      // The remaining stages run on single windows and stop at the first failure, without looking
      // at neighbours.
      if (!pass(2, x, y) || !pass(3, x, y) || !pass(4, x, y)) continue;
      // Scales the last stage's cost so that the threshold itself is 1024: a cost of half the
      // threshold scores 512. The last threshold must therefore not be 0.
      faces.push_back({x, y, Sum(4, map, stride, x, y) * 1024 / model_.stage_thresholds[4]});
    }
    return faces;
  }

 private:
  CascadeModel model_;
  // Quarter turns to take back from a code before its cost is looked up.
  int table_turn_ = 0;
  // Clockwise quarter turns of the feature positions. It equals the table's turn for each of the
  // 12 tilts, though it is computed by one formula for all variants.
  int position_turn_ = 0;
};

// The scan finds the windows of the plain one, in the same order and with the same scores, in every kind of
// view: on a face at the cascades' own size, where many windows reach the last stages, and on noise.
TEST(CascadeClassifier, ScanMatchesThePlainCascade) {
  constexpr int kWidth = 96, kHeight = 72;
  const std::vector<uint8_t> face =
      fixtures::PortraitFrame(kWidth, kHeight, {{.center = {45, 37}, .size = 30}});
  for (const bool on_face : {true, false}) {
    const std::vector<uint8_t> image = on_face ? face : Noise(kWidth, kHeight, 11);
    Map map(kWidth, kHeight);
    GenerateMlbp(image.data(), kWidth, kHeight, kWidth, map.Origin(), map.stride);
    size_t faces_found = 0;
    for (const auto& [rop, rip] : {std::pair(0, 0), std::pair(0, 30), std::pair(0, 330), std::pair(90, 0),
                                   std::pair(-90, 60), std::pair(90, 180), std::pair(-90, 300)}) {
      auto classifier = CascadeClassifier::Create(rop, rip);
      ASSERT_TRUE(classifier);
      std::vector<CascadeClassifier::Window> found;
      ASSERT_EQ(classifier->Run(map.Origin(), kWidth, kHeight, map.stride, &found), kvo_success);
      const std::vector<CascadeClassifier::Window> expected =
          PlainCascade(rop, rip).Scan(map.Origin(), kWidth, kHeight, map.stride);
      ASSERT_EQ(found.size(), expected.size()) << rop << "/" << rip;
      // Compared index by index, without sorting: the order of the windows is part of the result.
      for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].x, expected[i].x);
        EXPECT_EQ(found[i].y, expected[i].y);
        EXPECT_EQ(found[i].score, expected[i].score);
      }
      faces_found += found.size();
    }
    if (on_face) {
      EXPECT_GT(faces_found, 3u);  // the face is there to be found
    }
  }
}

// The windows lie one position apart in a row, so they overlap almost entirely and count as one
// face.
std::vector<CascadeClassifier::Window> WindowsAt(int x, int y, int count, int score) {
  std::vector<CascadeClassifier::Window> windows;
  for (int i = 0; i < count; ++i) windows.push_back({x + i, y, score});
  return windows;
}

// Each entry gives a view's rop angle, tilt, number of windows and their score. All windows lie at
// the same place on a level half the image's size, so whether they merge depends on the views and
// scores alone.
std::vector<DetectedFace> Merge(const std::vector<std::tuple<int, int, int, int>>& scans) {
  ViewCandidates all;
  for (const auto& [rop, rip, count, score] : scans) {
    AddCandidates(WindowsAt(10, 10, count, score), 2.0f, rop, rip, &all[ViewIndex(rop, rip)]);
  }
  std::vector<DetectedFace> faces;
  MergeCandidates(&all, kMaxNumSupportedFaces, &faces);
  return faces;
}

TEST(FaceCandidates, AFaceNeedsThreeWindowsAndAGoodEnoughScore) {
  EXPECT_TRUE(Merge({{0, 0, 2, 500}}).empty());
  ASSERT_EQ(Merge({{0, 0, 3, 500}}).size(), 1u);
  const DetectedFace face = Merge({{0, 0, 3, 500}})[0];
  EXPECT_EQ(face.rect, (kvo_rect{22, 20, 86, 84}));  // the mean of (20 + 2i, 20) to (84 + 2i, 84)
  EXPECT_EQ(face.score, 500);
  EXPECT_EQ(face.id, -1);
  // The score limit depends on the view: 1000 is too poor for a frontal face but is accepted at a
  // rop angle of 90.
  EXPECT_TRUE(Merge({{0, 0, 3, 1000}}).empty());
  EXPECT_EQ(Merge({{90, 0, 3, 1000}}).size(), 1u);
}

// Tilts are averaged as directions on a circle and reported as signed angles: 300 and 330 give
// 315, reported as -45. The best window is the one with the lowest score, so 3 windows at 500
// outweigh 5 at 600.
TEST(FaceCandidates, TheMeanTiltLiesBetweenTheWindows) {
  const struct {
    std::vector<std::tuple<int, int, int, int>> scans;
    int rip;
  } cases[] = {{{{0, 330, 2, 500}, {0, 30, 2, 500}}, 0},  // not 180, an upside-down face
               {{{0, 330, 2, 500}, {0, 30, 2, 500}, {0, 0, 2, 500}}, 0},
               {{{0, 0, 2, 500}, {0, 30, 2, 500}}, 15},
               {{{0, 150, 2, 500}, {0, 210, 2, 500}}, 180},
               {{{0, 300, 3, 500}, {0, 330, 3, 500}}, -45},
               // Views turned further from the best window's see the face lying on its side or on its head.
               {{{0, 330, 3, 500}, {0, 150, 5, 600}}, -30},
               {{{0, 0, 3, 500}, {0, 90, 5, 600}}, 0},
               {{{0, 30, 3, 500}, {0, 0, 3, 600}, {0, 210, 6, 600}}, 15}};
  for (const auto& c : cases) {
    const std::vector<DetectedFace> faces = Merge(c.scans);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].rip_angle, c.rip);
  }
}

TEST(FaceCandidates, TheFaceLimitKeepsTheFirstInViewOrder) {
  ViewCandidates all;
  // The side view is filled first and the frontal one second, yet the frontal face is kept: the
  // order of these calls does not decide.
  AddCandidates(WindowsAt(10, 10, 3, 600), 1.0f, 90, 0, &all[ViewIndex(90, 0)]);
  AddCandidates(WindowsAt(200, 10, 3, 500), 1.0f, 0, 0, &all[ViewIndex(0, 0)]);
  std::vector<DetectedFace> faces;
  MergeCandidates(&all, 1, &faces);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].rop_angle, 0);
}

struct Frame {
  // The image points into this object's own pixels, so a copy of a Frame would still refer to the
  // original's buffer.
  Frame(int width, int height, const fixtures::Portrait& face)
      : pixels(fixtures::PortraitFrame(width, height, {face})) {
    image = {pixels.data(), width * height, width, height, kvo_format_gray, width};
  }
  std::vector<uint8_t> pixels;
  kvo_image image;
};

std::vector<DetectionJob> FullSearch(int width, int height, int min_face,
                                     const std::vector<std::pair<int, int>>& views) {
  std::vector<DetectionJob> jobs;
  // Starts where the smallest face measures 32 pixels and shrinks by a fifth until a side falls
  // below 32. For 640 x 360 and a smallest face of 40, the levels go from 512 x 288 and 409 x 230
  // down to 67 x 37; the next, 53 x 29, is too low.
  for (int side = width * 32 / min_face; side >= 32 && side * height / width >= 32; side = side * 4 / 5) {
    DetectionJob& job = jobs.emplace_back(side, side * height / width);
    // Each view takes all rows of the level at once, unlike the scheduler's jobs, which may split
    // them between frames.
    for (const auto& [rop, rip] : views) job.AddView(rop, rip, 0, job.GetHeight());
  }
  return jobs;
}

TEST(FaceDetector, FindsARealFaceUprightAndTurned) {
  const struct {
    float degrees;
    int rotation;
    int rip;
  } cases[] = {{0, 0, 0}, {30, 0, 30}, {-30, 0, -30}, {90, 90, 0}};
  auto detector = FaceDetector::Create(kEntireRopRipFlags, kMaxNumSupportedFaces);
  ASSERT_TRUE(detector);
  for (const auto& c : cases) {
    const fixtures::Portrait face{.center = {300, 180}, .size = 100, .degrees = c.degrees};
    Frame frame(640, 360, face);
    frame.image.rotation = c.rotation;
    std::vector<DetectedFace> faces;
    ASSERT_EQ(detector->Detect(FullSearch(640, 360, 40, {{0, c.rip}, {0, c.rip - 30}, {0, c.rip + 30}}),
                               frame.image, &faces),
              kvo_success);
    ASSERT_EQ(faces.size(), 1u) << c.degrees;
    const kvo_rect& r = faces[0].rect;
    EXPECT_NEAR((r.left + r.right) / 2, 300, 15) << c.degrees;
    EXPECT_NEAR((r.top + r.bottom) / 2, 180, 15) << c.degrees;
    EXPECT_NEAR(Width(r), 100, 25) << c.degrees;
    EXPECT_EQ(faces[0].rop_angle, 0);
  }
}

// The levels and views of a search run on worker threads; what they find is gathered in the jobs' order.
TEST(FaceDetector, FindsTheSameOnAnyNumberOfThreads) {
  const std::vector<uint8_t> pixels =
      fixtures::PortraitFrame(640, 360,
                              {{.center = {150, 180}, .size = 110},
                               {.center = {400, 150}, .size = 70, .degrees = 30},
                               {.center = {540, 260}, .size = 90, .degrees = -90}});
  const kvo_image image = {const_cast<uint8_t*>(pixels.data()), 640 * 360, 640, 360, kvo_format_gray, 640};
  std::vector<std::pair<int, int>> views;
  for (const int rop : {-90, 0, 90}) {
    for (int rip = 0; rip < 360; rip += 30) views.emplace_back(rop, rip);
  }
  const std::vector<DetectionJob> jobs = FullSearch(640, 360, 36, views);
  // Each run builds its own detector after setting the thread count, so nothing found by one run
  // can carry over to the next.
  const auto detect = [&](int threads) {
    SetWorkerThreads(threads);
    auto detector = FaceDetector::Create(kEntireRopRipFlags, kMaxNumSupportedFaces);
    std::vector<DetectedFace> faces;
    EXPECT_EQ(detector->Detect(jobs, image, &faces), kvo_success);
    // The faces are turned into tuples so that whole lists compare with one ==, in order and with
    // every coordinate, angle and score.
    std::vector<std::tuple<int, int, int, int, int, int, int>> found;
    for (const DetectedFace& f : faces) {
      found.emplace_back(f.rect.left, f.rect.top, f.rect.right, f.rect.bottom, f.rop_angle, f.rip_angle,
                         f.score);
    }
    return found;
  };
  const auto alone = detect(1);
  // Guards the comparisons below, which would also hold if every run found nothing.
  EXPECT_GE(alone.size(), 2u);
  EXPECT_EQ(detect(8), alone);
  EXPECT_EQ(detect(3), alone);
  // The thread count is not tied to a detector, so the limit is raised again for whatever runs
  // after this test.
  SetWorkerThreads(std::numeric_limits<int>::max());
}

TEST(FaceDetector, RefusesJobsLargerThanTheImageAndSkipsSmallOnes) {
  auto detector = FaceDetector::Create(ViewFlag(0, 0), 4);
  Frame frame(200, 200, {.center = {100, 100}, .size = 60});
  // Starts with a face in the list, so the empty list below proves that the call cleared it.
  std::vector<DetectedFace> faces = {DetectedFace{}};
  // One column too narrow for a window: such a level is skipped and the call still succeeds.
  DetectionJob small(31, 200);
  small.AddView(0, 0, 0, 200);
  EXPECT_EQ(detector->Detect({small}, frame.image, &faces), kvo_success);
  EXPECT_TRUE(faces.empty());
  // One column wider than the image. Levels are made by scaling down, so this is an error and not
  // a level to skip.
  DetectionJob large(201, 100);
  large.AddView(0, 0, 0, 100);
  EXPECT_EQ(detector->Detect({large}, frame.image, &faces), kvo_err_general);
  faces = {DetectedFace{}};
  EXPECT_EQ(detector->Detect({}, frame.image, &faces), kvo_success);
  EXPECT_TRUE(faces.empty());  // no stale results
  // One more than the largest number of faces supported; the next line refuses a set of views with
  // none in it.
  EXPECT_EQ(detector->SetMaxNumFaces(33), kvo_err_invalid_argument);
  EXPECT_EQ(detector->SetRopRip(0), kvo_err_invalid_argument);
}

}  // namespace
}  // namespace kvo
