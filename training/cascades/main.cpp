// Trains the nine cascades of the face detector, stage by stage, with negatives mined by the cascade itself.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "face_library/common/kvo_types.h"
#include "face_library/detection/cascade_classifier.h"
#include "face_library/detection/face_detector.h"
#include "training/cascades/boost.h"

namespace training {
namespace {

using kvo::CascadeVariant;

constexpr int kThreads = 2;
// Values from the environment variable `name`, separated by commas; those it leaves out keep their defaults.
template <class T, size_t N>
std::array<T, N> FromEnvironment(const char* name, std::array<T, N> values) {
  if (const char* text = std::getenv(name)) {
    std::istringstream list(text);
    for (T& v : values) {
      std::string value;
      if (std::getline(list, value, ',')) v = static_cast<T>(std::stod(value));
    }
  }
  return values;
}

// Of the fitted positives; the held-out ones tell how well a stage carries over to faces it has not seen.
// CASCADE_RECALL="a,b,c,d,e" sets other shares.
const std::array<double, kvo::kNumStages> kRecall =
    FromEnvironment("CASCADE_RECALL", std::array<double, kvo::kNumStages>{0.999, 0.998, 0.997, 0.996, 0.993});
constexpr int kHeldOutEvery = 10;
// Rounds of fresh hard negatives per stage; CASCADE_ROUNDS="a,b,c,d,e" sets others.
const std::array<int, kvo::kNumStages> kRounds = [] {
  std::array<int, kvo::kNumStages> rounds =
      FromEnvironment("CASCADE_ROUNDS", std::array<int, kvo::kNumStages>{1, 1, 2, 4, 5});
  for (int& r : rounds) r = std::max(1, r);
  return rounds;
}();
// CASCADE_STAGES=n stops after the first n stages, to try new early stages in front of trained later ones.
const int kStages = [] {
  const char* text = std::getenv("CASCADE_STAGES");
  return text ? std::clamp(static_cast<int>(std::strtol(text, nullptr, 10)), 1, kvo::kNumStages)
              : kvo::kNumStages;
}();
// Or cut on the held-out positives, at these shares.
const bool kCutOnHeldOut = std::getenv("CASCADE_CUT_ON_HELD_OUT") != nullptr;
constexpr double kHeldOutRecall[kvo::kNumStages] = {0.998, 0.997, 0.995, 0.99, 0.98};
constexpr float kPyramidStep = 1.259921f;

float RollOf(CascadeVariant variant) {
  return variant == CascadeVariant::kRip00 ? 0 : variant == CascadeVariant::kRip30l ? -30 : 30;
}

struct ModelSpec {
  int rop;
  CascadeVariant variant;
  const ModelSpec* mirror_of = nullptr;  // shares the features of that model, mirrored
};

// The trained stages of a model, which also serve as a cascade whose later stages pass everything.
struct Model {
  int rop = 0;
  CascadeVariant variant = CascadeVariant::kRip00;
  std::vector<IntegerStage> stages;

  std::vector<uint8_t> Bytes() const {
    const kvo::CascadeModel layout = kvo::CascadeLayout(rop, variant);
    int n = 0;
    for (const IntegerStage& s : stages) n += static_cast<int>(s.positions.size());
    std::vector<uint8_t> bytes(kvo::CascadeModel::Bytes(n));
    int f = 0;
    for (const IntegerStage& s : stages) {
      for (size_t i = 0; i < s.positions.size(); ++i, ++f) {
        bytes[f] = static_cast<uint8_t>(s.positions[i] % kCodeSide + 2);
        bytes[n + f] = static_cast<uint8_t>(s.positions[i] / kCodeSide + 2);
        std::copy(s.costs[i].begin(), s.costs[i].end(), bytes.begin() + 2 * n + f * 256);
      }
    }
    (void)layout;
    return bytes;
  }

  kvo::CascadeModel Layout(const std::vector<uint8_t>& bytes) const {
    kvo::CascadeModel model = kvo::CascadeLayout(rop, variant);
    model.num_features = 0;
    for (int k = 0; k < kvo::kNumStages; ++k) {
      const bool trained = k < static_cast<int>(stages.size());
      model.stage_features[k] = trained ? static_cast<int>(stages[k].positions.size()) : 0;
      model.stage_thresholds[k] = trained ? stages[k].threshold : 1;
      model.num_features += model.stage_features[k];
    }
    model.data = bytes;
    return model;
  }

  bool Passes(const Codes& codes) const {
    return std::all_of(stages.begin(), stages.end(), [&](const IntegerStage& s) { return s.Passes(codes); });
  }
};

void Save(const Model& model, const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  const std::vector<uint8_t> bytes = model.Bytes();
  std::ofstream file(path, std::ios::binary);
  const int32_t count = static_cast<int32_t>(model.stages.size());
  file.write(reinterpret_cast<const char*>(&count), 4);
  for (const IntegerStage& s : model.stages) {
    const int32_t features = static_cast<int32_t>(s.positions.size());
    file.write(reinterpret_cast<const char*>(&features), 4);
    file.write(reinterpret_cast<const char*>(&s.threshold), 4);
    file.write(reinterpret_cast<const char*>(s.positions.data()), features * 4);
    for (const auto& costs : s.costs) file.write(reinterpret_cast<const char*>(costs.data()), 256);
  }
}

bool Load(Model* model, const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  int32_t count = 0;
  if (!file.read(reinterpret_cast<char*>(&count), 4)) return false;
  model->stages.resize(count);
  for (IntegerStage& s : model->stages) {
    int32_t features = 0;
    file.read(reinterpret_cast<char*>(&features), 4);
    file.read(reinterpret_cast<char*>(&s.threshold), 4);
    s.positions.resize(features);
    s.costs.resize(features);
    file.read(reinterpret_cast<char*>(s.positions.data()), features * 4);
    for (auto& costs : s.costs) file.read(reinterpret_cast<char*>(costs.data()), 256);
  }
  return static_cast<bool>(file);
}

// The positives of a view: faces turned to its roll, looking its way; the other way's faces mirrored. Or,
// when `turned`, the same faces turned a quarter to three quarters of a circle further, in windows of half to
// five thirds of their size and up to half of it off them: the view turned that far from this one finds an
// upright face there, so this one must take them for no face, or an upright face is also found lying on its
// side or standing on its head.
std::vector<Sample> Positives(const Library& library, int rop, CascadeVariant variant, std::mt19937& random,
                              bool turned = false) {
  const float roll = RollOf(variant);
  std::vector<Sample> samples;
  std::uniform_real_distribution<float> unit(0, 1);
  std::uniform_int_distribution<int> wide(-2, 2), narrow(-1, 1);
  for (const SourceFace& face : library.faces) {
    const float yaw = face.yaw;
    bool direct = false, mirrored = false;
    if (rop == 0) {
      direct = mirrored = std::abs(yaw) <= 40;
    } else {
      direct = rop * yaw >= 35 * 90;
      mirrored = -rop * yaw >= 35 * 90;
    }
    const int copies = (rop == 0 ? 3 : 6) * (turned ? 2 : 3) / 3;
    for (const bool mirror : {false, true}) {
      if (mirror ? !mirrored : !direct) continue;
      for (int c = 0; c < copies; ++c) {
        const bool far = unit(random) < 0.5f;
        const float in_window = roll + (unit(random) * 2 - 1) * 15 + (turned ? 75 + unit(random) * 210 : 0);
        Jitter jitter{.roll = mirror ? -in_window : in_window,
                      .scale = std::exp((unit(random) * 2 - 1) * 0.12f),
                      .dx = far ? wide(random) : narrow(random),
                      .dy = far ? wide(random) : narrow(random),
                      .detail = 1.1f + unit(random) * 2.4f,
                      .blur = 1 + unit(random) * 0.6f,
                      .noise = unit(random) * 3.5f,
                      .mirror = mirror};
        FaceBox box = face.box;
        if (turned) {  // anywhere that a scanned window still holds part of the face
          box.center.x += (unit(random) * 2 - 1) * 0.5f * box.size;
          box.center.y += (unit(random) * 2 - 1) * 0.5f * box.size;
          box.size *= std::exp(unit(random) * 1.2f - 0.7f);
        }
        samples.push_back(CutPositive(library.photos[face.photo], box, jitter, random));
        samples.back().held_out = (&face - library.faces.data()) % kHeldOutEvery == 0;
      }
    }
  }
  return samples;
}

// Turned faces wanted as negatives, as a share of the mined windows; CASCADE_TURNED=share sets it. At 0 no
// turned face is taught: the faces of turned photos are then kept out of the mined windows as well.
const float kTurnedShare = [] {
  const char* text = std::getenv("CASCADE_TURNED");
  return text ? std::max(0.0f, std::strtof(text, nullptr)) : 0.25f;
}();

// A photo turned by quarter turns and maybe mirrored, with its upright faces.
struct Turned {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  std::vector<FaceBox> faces;
};

Turned Turn(const Photo& photo, int turns, bool mirror) {
  const GrayPhoto& g = photo.gray;
  Turned out;
  out.width = turns % 2 ? g.height : g.width;
  out.height = turns % 2 ? g.width : g.height;
  out.pixels.resize(size_t(out.width) * out.height);
  const auto map = [&](float x, float y) {  // source to turned, clockwise turns
    for (int t = 0; t < turns; ++t) {
      const float h = t % 2 ? g.width : g.height;
      const float nx = h - y, ny = x;
      x = nx, y = ny;
    }
    if (mirror) x = out.width - x;
    return Point{x, y};
  };
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      const Point p = map(x + 0.5f, y + 0.5f);
      out.pixels[size_t(p.y) * out.width + size_t(p.x)] = g.pixels[size_t(y) * g.width + x];
    }
  }
  // A face turned a quarter or half a circle is no face for any view: every view is near upright, and one
  // that accepts a turned face reports an upright face upside down.
  if (turns % 4 == 0 || kTurnedShare == 0) {
    for (const FaceBox& face : photo.faces)
      out.faces.push_back({map(face.center.x, face.center.y), face.size, 0});
  }
  return out;
}

// The share of mined photos first made into camera frames: enlarged by 1 to 2.6 with bilinear sampling, then
// halved by 2 x 2 means, as a room photo becomes a 1280 x 720 frame and the adapter's 640 x 360 image.
// Scanned only as they are, the photos never show the cascades their textures smoothed at the finest levels,
// where slats, brickwork and cloth then pass as small faces. CASCADE_FRAMES=share sets it.
const float kFrameShare = [] {
  const char* text = std::getenv("CASCADE_FRAMES");
  return text ? std::clamp(std::strtof(text, nullptr), 0.0f, 1.0f) : 0.0f;
}();

Turned AsFrame(const Turned& photo, float enlarge) {
  GrayPhoto source(photo.width, photo.height);
  source.pixels = photo.pixels;
  const int big_width = std::max(2, static_cast<int>(photo.width * enlarge)) & ~1;
  const int big_height = std::max(2, static_cast<int>(photo.height * enlarge)) & ~1;
  const float sx = float(photo.width) / big_width, sy = float(photo.height) / big_height;
  const auto big = [&](int x, int y) {
    return static_cast<int>(source.Sample((x + 0.5f) * sx, (y + 0.5f) * sy) + 0.5f);
  };
  Turned out;
  out.width = big_width / 2;
  out.height = big_height / 2;
  out.pixels.resize(size_t(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const int sum =
          big(2 * x, 2 * y) + big(2 * x + 1, 2 * y) + big(2 * x, 2 * y + 1) + big(2 * x + 1, 2 * y + 1);
      out.pixels[size_t(y) * out.width + x] = static_cast<uint8_t>((sum + 2) / 4);
    }
  }
  const float to_out = float(out.width) / photo.width;
  for (const FaceBox& face : photo.faces)
    out.faces.push_back({{face.center.x * to_out, face.center.y * to_out}, face.size * to_out, face.roll});
  return out;
}

// How far from a face a window must be to count as no face: its size off by more than this factor, or its
// centre by more than this share of the face. Windows just beyond a face's jitter, taught as negatives, keep
// the early stages from passing every window around a face. CASCADE_NEAR_FACE="factor,share" sets others.
const std::array<float, 2> kNearFace = FromEnvironment("CASCADE_NEAR_FACE", std::array<float, 2>{1.8f, 0.5f});

// A window on a face, or too near one to call it no face.
bool NearFace(const Turned& turned, float cx, float cy, float size) {
  for (const FaceBox& face : turned.faces) {
    const float ratio = size / face.size;
    if (ratio > 1 / kNearFace[0] && ratio < kNearFace[0] &&
        std::abs(cx - face.center.x) < kNearFace[1] * face.size &&
        std::abs(cy - face.center.y) < kNearFace[1] * face.size) {
      return true;
    }
  }
  return false;
}

// Windows that the cascade so far takes for faces, at every scale, from photos turned every way.
std::vector<Codes> Mine(const Library& library, const Model& model, size_t wanted, std::mt19937& random) {
  const std::vector<uint8_t> bytes = model.Bytes();
  const kvo::CascadeModel layout = model.Layout(bytes);
  std::vector<int> order = library.negative_photos;
  std::vector<Codes> found;
  std::mutex lock;
  std::atomic<size_t> next{0};
  const size_t per_photo = std::max<size_t>(8, 3 * wanted / order.size());
  constexpr size_t kPasses = 8;
  std::vector<uint32_t> seeds(order.size() * kPasses);
  for (auto& seed : seeds) seed = random();
  const bool random_windows = model.stages.empty();

  const auto work = [&] {
    auto classifier = kvo::CascadeClassifier::Create(layout, model.rop, 0);
    std::vector<kvo::CascadeClassifier::Window> windows;
    for (;;) {
      const size_t job = next++;
      {
        std::lock_guard guard(lock);
        if (job >= kPasses * order.size() || found.size() >= wanted) return;
      }
      std::mt19937 rng(seeds[job]);
      const Photo& photo = library.photos[order[job % order.size()]];
      const size_t pass = job / order.size();
      Turned turned = Turn(photo, (pass + rng()) % 4, rng() % 2);
      if (kFrameShare > 0 && std::uniform_real_distribution<float>(0, 1)(rng) < kFrameShare)
        turned = AsFrame(turned, std::uniform_real_distribution<float>(1, 2.6f)(rng));
      const kvo_image image = {.data = const_cast<uint8_t*>(turned.pixels.data()),
                               .size = static_cast<int32_t>(turned.pixels.size()),
                               .width = turned.width,
                               .height = turned.height,
                               .format = kvo_format_gray,
                               .stride = turned.width};
      auto pyramid = kvo::FaceDetector::ImagePyramid::Create(turned.width, turned.height);
      std::vector<Codes> mine;
      size_t seen = 0;
      std::uniform_real_distribution<float> unit(0, 1);
      for (float scale = 1 + unit(rng) * (kPyramidStep - 1);; scale *= kPyramidStep) {
        const int w = static_cast<int>(turned.width / scale), h = static_cast<int>(turned.height / scale);
        if (w < 34 || h < 34) break;
        pyramid->SetSize(w, h);
        pyramid->ResizeAndGenerateMlbp(image);
        const uint8_t* const map = pyramid->GetMlbp();
        const int stride = pyramid->GetStride();
        windows.clear();
        if (random_windows) {
          for (int i = 0; i < 6; ++i) windows.push_back({int(rng() % (w - 31)), int(rng() % (h - 31)), 0});
        } else {
          classifier->Run(map, w, h, stride, &windows);
        }
        for (const auto& window : windows) {
          const float size = 32 * float(turned.width) / w;
          const float cx = (window.x + 16) * float(turned.width) / w,
                      cy = (window.y + 16) * float(turned.height) / h;
          if (NearFace(turned, cx, cy, size)) continue;
          Codes codes;
          for (int y = 0; y < kCodeSide; ++y) {
            std::copy_n(map + ptrdiff_t(window.y + 2 + y) * stride + window.x + 2, kCodeSide,
                        codes.begin() + y * kCodeSide);
          }
          if (!model.Passes(codes)) continue;  // the scan's refinements may differ at borders
          ++seen;
          if (mine.size() < per_photo) {
            mine.push_back(codes);
          } else if (const size_t at = rng() % seen; at < per_photo) {
            mine[at] = codes;
          }
        }
      }
      std::lock_guard guard(lock);
      found.insert(found.end(), mine.begin(), mine.end());
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) workers.emplace_back(work);
  for (auto& worker : workers) worker.join();
  std::shuffle(found.begin(), found.end(), random);
  if (found.size() > wanted) found.resize(wanted);
  return found;
}

// Faces turned away from the view (see Positives) that the cascade so far takes for faces, from fresh draws.
std::vector<Codes> MineTurned(const Library& library, const Model& model, size_t wanted,
                              std::mt19937& random) {
  constexpr int kDraws = 16;
  std::vector<Codes> found;
  for (int draw = 0; draw < kDraws && found.size() < wanted; ++draw) {
    for (const Sample& s : Positives(library, model.rop, model.variant, random, true)) {
      if (found.size() < wanted && model.Passes(s.codes)) found.push_back(s.codes);
    }
  }
  return found;
}

std::vector<int> MirroredPositions(const IntegerStage& stage) {
  std::vector<int> positions;
  for (const int p : stage.positions) {
    const int x = p % kCodeSide + 2, y = p / kCodeSide + 2;
    positions.push_back((y - 2) * kCodeSide + (31 - x) - 2);
  }
  return positions;
}

void Write(const Model& model, const std::filesystem::path& output) {
  const std::vector<uint8_t> bytes = model.Bytes();
  std::ofstream(output / kvo::CascadeFileName(model.rop, model.variant), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string Name(int rop, CascadeVariant variant) {
  std::string name = kvo::CascadeFileName(rop, variant);
  return name.substr(0, name.size() - 4);
}

Model Train(const Library& library, int rop, CascadeVariant variant, const Model* mirror_of,
            const std::filesystem::path& checkpoints, const std::filesystem::path& output, uint32_t seed) {
  std::mt19937 random(seed);
  const std::string name = Name(rop, variant);
  const kvo::CascadeModel layout = kvo::CascadeLayout(rop, variant);
  std::vector<Sample> positives = Positives(library, rop, variant, random);
  std::printf("%s: %zu positives\n", name.c_str(), positives.size());
  std::fflush(stdout);

  Model model{.rop = rop, .variant = variant};
  const std::filesystem::path checkpoint = checkpoints / (name + ".stages");
  if (Load(&model, checkpoint))
    std::printf("%s: resumed after %zu stages\n", name.c_str(), model.stages.size());
  for (int k = static_cast<int>(model.stages.size()); k < kStages; ++k) {
    std::vector<const Codes*> pos, held_out;
    size_t total = 0;
    for (const Sample& s : positives) {
      if (k > 0 && s.shift > 1) continue;
      ++total;
      if (model.Passes(s.codes)) (s.held_out ? held_out : pos).push_back(&s.codes);
    }
    const size_t wanted = std::min<size_t>(5 * pos.size() / 2, 80000);
    std::vector<Codes> mined = Mine(library, model, wanted, random);
    std::vector<Codes> turned = MineTurned(library, model, size_t(kTurnedShare * wanted), random);
    const std::vector<int> fixed = mirror_of ? MirroredPositions(mirror_of->stages[k]) : std::vector<int>{};
    // Later stages learn in rounds: what a round's stage still takes for faces joins the negatives of the
    // next.
    IntegerStage stage;
    std::vector<const Codes*> neg;
    for (int round = 0;; ++round) {
      neg.clear();
      for (const std::vector<Codes>* set : {&mined, &turned}) {
        for (const Codes& c : *set) neg.push_back(&c);
      }
      const RealStage real = BoostStage(pos, neg, layout.stage_features[k], fixed, kThreads);
      stage = Quantize(real, kCutOnHeldOut ? held_out : pos, layout.stage_thresholds[k],
                       kCutOnHeldOut ? kHeldOutRecall[k] : kRecall[k]);
      if (round + 1 >= kRounds[k]) break;
      Model trial = model;
      trial.stages.push_back(stage);
      const std::vector<Codes> more = Mine(library, trial, wanted / 2, random);
      const std::vector<Codes> more_turned =
          MineTurned(library, trial, size_t(kTurnedShare * wanted / 2), random);
      std::printf("%s stage %d round %d: %zu more negatives, %zu turned faces\n", name.c_str(), k, round,
                  more.size(), more_turned.size());
      std::fflush(stdout);
      if (more.empty() && more_turned.empty()) break;
      mined.insert(mined.end(), more.begin(), more.end());
      turned.insert(turned.end(), more_turned.begin(), more_turned.end());
    }
    size_t false_pass = 0;
    for (const Codes* c : neg) false_pass += stage.Passes(*c);
    size_t held_out_pass = 0;
    for (const Codes* c : held_out) held_out_pass += stage.Passes(*c);
    model.stages.push_back(std::move(stage));
    // Turned faces never learnt from tell how well the stages keep them out.
    size_t fresh_pass = 0;
    const std::vector<Sample> fresh = Positives(library, rop, variant, random, true);
    for (const Sample& s : fresh) fresh_pass += model.Passes(s.codes);
    std::printf(
        "%s stage %d: %zu of %zu positives kept before, %zu negatives mined (%zu turned faces), %.4f of them "
        "pass, %.4f of the held-out positives, %.5f of new turned faces\n",
        name.c_str(), k, pos.size() + held_out.size(), total, neg.size(), turned.size(),
        neg.empty() ? 0.0 : double(false_pass) / neg.size(),
        double(held_out_pass) / std::max<size_t>(1, held_out.size()),
        double(fresh_pass) / std::max<size_t>(1, fresh.size()));
    std::fflush(stdout);
    Save(model, checkpoint);
  }
  Write(model, output);
  return model;
}

// The code of a mirrored picture: the ring's left and right neighbours change places (bits 0 and 2, 3 and 7,
// 4 and 6).
uint8_t MirroredCode(int code) {
  const auto bit = [&](int i) { return (code >> i) & 1; };
  return static_cast<uint8_t>(bit(2) | bit(1) << 1 | bit(0) << 2 | bit(7) << 3 | bit(6) << 4 | bit(5) << 5 |
                              bit(4) << 6 | bit(3) << 7);
}

// The mirror image of a cascade: on a mirrored picture it takes exactly the decisions `source` takes on the
// picture itself. The upright frontal views turned either way are such a pair, and training data that holds
// every face also mirrored make the two equally good; fitting the second on features chosen for the first
// only makes it weaker.
Model Mirrored(const Model& source, int rop, CascadeVariant variant) {
  Model model{.rop = rop, .variant = variant};
  for (const IntegerStage& s : source.stages) {
    IntegerStage stage{.positions = MirroredPositions(s), .threshold = s.threshold};
    for (const auto& costs : s.costs) {
      std::array<uint8_t, 256> mirrored;
      for (int v = 0; v < 256; ++v) mirrored[MirroredCode(v)] = costs[v];
      stage.costs.push_back(mirrored);
    }
    model.stages.push_back(std::move(stage));
  }
  return model;
}

}  // namespace
}  // namespace training

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DATA/train CHECKPOINTS OUTPUT [MODEL...]\n", argv[0]);
    return 2;
  }
  using kvo::CascadeVariant;
  const training::Library library = training::LoadLibrary(argv[1]);
  std::printf("%zu photos, %zu faces, %zu to mine\n", library.photos.size(), library.faces.size(),
              library.negative_photos.size());
  std::vector<std::string> only(argv + 4, argv + argc);
  const auto wanted = [&](int rop, CascadeVariant v) {
    return only.empty() || std::find(only.begin(), only.end(), training::Name(rop, v)) != only.end();
  };
  // Pairs of mirror images share features; each fits its costs on its own samples.
  struct Pair {
    int rop;
    CascadeVariant variant;
    int partner_rop;
    CascadeVariant partner_variant;
  };
  const Pair pairs[] = {{0, CascadeVariant::kRip00, 0, CascadeVariant::kRip00},
                        {0, CascadeVariant::kRip30l, 0, CascadeVariant::kRip30r},
                        {-90, CascadeVariant::kRip00, 90, CascadeVariant::kRip00},
                        {-90, CascadeVariant::kRip30l, 90, CascadeVariant::kRip30l},
                        {-90, CascadeVariant::kRip30r, 90, CascadeVariant::kRip30r}};
  uint32_t seed = 1;
  for (const auto& pair : pairs) {
    ++seed;
    if (!wanted(pair.rop, pair.variant) && !wanted(pair.partner_rop, pair.partner_variant)) continue;
    const training::Model first =
        training::Train(library, pair.rop, pair.variant, nullptr, argv[2], argv[3], seed);
    if (pair.partner_rop == pair.rop && pair.partner_variant == pair.variant) continue;
    if (pair.partner_rop == pair.rop) {  // a true mirror pair
      const training::Model partner = training::Mirrored(first, pair.partner_rop, pair.partner_variant);
      training::Save(partner, std::filesystem::path(argv[2]) /
                                  (training::Name(pair.partner_rop, pair.partner_variant) + ".stages"));
      training::Write(partner, argv[3]);
      std::printf("%s: the mirror image of %s\n",
                  training::Name(pair.partner_rop, pair.partner_variant).c_str(),
                  training::Name(pair.rop, pair.variant).c_str());
      continue;
    }
    training::Train(library, pair.partner_rop, pair.partner_variant, &first, argv[2], argv[3], seed + 100);
  }
}
