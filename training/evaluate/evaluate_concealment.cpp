// Scores background concealment through the library's C interface on validation/: people cut out of their
// photos and placed in rooms (standing on the bottom edge, and again at varied places and sizes, some behind
// furniture), stills of real calls, and empty rooms. Besides the means: the share of scenes under 0.8 IoU and
// of empty rooms with more than 1% of the frame shown as person.
//
//   evaluate_concealment DATA/validation [--pictures DIR] [--limit N] [--scores FILE]
//
// --scores writes each scene's name and IoU (or, for an empty room, the share shown as person), one a line.
//
// The matte is read back from the output: each frame is concealed once over a dark and once over a light
// replacement, and out = m * frame + (1 - m) * replacement gives m from the two outputs' luma. The edge error
// is the mean |m - person| within 8 pixels of the person's outline.
#include <lodepng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "training/common/gray_photo.h"
#include "zolt/media.h"
#include "zolt/zolt.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kFramesPerImage = 5;  // the network may skip the first and must settle within three
constexpr int kRecoveryFrame = 3;   // the frame after a change of scene that is scored as its recovery
constexpr uint8_t kDark = 16, kLight = 235;

namespace fs = std::filesystem;

struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // R, G, B

  const uint8_t* At(int x, int y) const { return &pixels[(size_t(y) * width + x) * 3]; }
};

Rgb LoadJpeg(const fs::path& path) {
  Rgb image;
  image.pixels = training::LoadJpeg(path, training::JpegColours::kRgb, image.width, image.height);
  return image;
}

// A grey PNG as values in [0, 1]; empty when missing.
std::vector<float> LoadMask(const fs::path& path, int& width, int& height) {
  unsigned char* data = nullptr;
  unsigned w = 0, h = 0;
  if (!fs::exists(path) || lodepng_decode_file(&data, &w, &h, path.c_str(), LCT_GREY, 8)) return {};
  std::vector<float> mask(size_t(w) * h);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = data[i] / 255.0f;
  free(data);
  width = int(w), height = int(h);
  return mask;
}

// The mask without the parts of other people that the photo's left, right or top border cuts off: a separate
// region (of alpha over 24/255, eight-connected) touching one of those borders, other than the largest, with
// its soft edge three pixels round it, where that is not part of a kept region. Pasted into a room, half a
// head cut straight by the border is nothing a camera sees; the training's cut-outs drop the same.
void DropCutOffParts(std::vector<float>& mask, int width, int height) {
  std::vector<int> label(mask.size(), 0);
  std::vector<size_t> area{0};
  std::vector<bool> at_border{false};
  std::vector<size_t> stack;
  for (size_t start = 0; start < mask.size(); ++start) {
    if (label[start] || mask[start] <= 24 / 255.0f) continue;
    const int id = int(area.size());
    area.push_back(0), at_border.push_back(false);
    label[start] = id, stack.push_back(start);
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      const int x = int(i % width), y = int(i / width);
      ++area[id];
      if (x <= 1 || y <= 1 || x >= width - 2) at_border[id] = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int u = x + dx, v = y + dy;
          if (u < 0 || v < 0 || u >= width || v >= height) continue;
          const size_t j = size_t(v) * width + u;
          if (!label[j] && mask[j] > 24 / 255.0f) label[j] = id, stack.push_back(j);
        }
    }
  }
  if (area.size() <= 2) return;
  const int main = int(std::max_element(area.begin(), area.end()) - area.begin());
  const auto dropped = [&](int id) { return id != 0 && id != main && at_border[id]; };
  std::vector<float> out = mask;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int own = label[size_t(y) * width + x];
      if (own != 0 && !dropped(own)) continue;
      bool near = false;
      for (int v = std::max(0, y - 3); v <= std::min(height - 1, y + 3) && !near; ++v)
        for (int u = std::max(0, x - 3); u <= std::min(width - 1, x + 3) && !near; ++u)
          near = dropped(label[size_t(v) * width + u]);
      if (near) out[size_t(y) * width + x] = 0;
    }
  mask.swap(out);
}

// Bilinear sample with half-pixel centres, clamped.
template <class Get>
float Sample(int width, int height, float x, float y, const Get& get) {
  x = std::clamp(x - 0.5f, 0.0f, float(width - 1));
  y = std::clamp(y - 0.5f, 0.0f, float(height - 1));
  const int x0 = int(x), y0 = int(y), x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const float fx = x - x0, fy = y - y0;
  return (get(x0, y0) * (1 - fx) + get(x1, y0) * fx) * (1 - fy) +
         (get(x0, y1) * (1 - fx) + get(x1, y1) * fx) * fy;
}

// A frame in R, G, B floats while it is composed, then in NV12, and where the person is.
struct Scene {
  std::string name;
  std::vector<float> rgb = std::vector<float>(size_t(kWidth) * kHeight * 3);
  std::vector<uint8_t> nv12;
  std::vector<uint8_t> person = std::vector<uint8_t>(size_t(kWidth) * kHeight);
};

// The room, scaled to cover the frame.
void DrawRoom(const Rgb& room, Scene& scene) {
  const float s = std::min(float(room.width) / kWidth, float(room.height) / kHeight);
  const float ox = (room.width - kWidth * s) / 2, oy = (room.height - kHeight * s) / 2;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c)
        scene.rgb[(size_t(y) * kWidth + x) * 3 + c] =
            Sample(room.width, room.height, ox + (x + 0.5f) * s, oy + (y + 0.5f) * s,
                   [&](int u, int v) { return float(room.At(u, v)[c]); });
}

// The photo's person, `scale` of the frame's height tall, the photo's lower edge at row `bottom` (the frame's
// bottom edge unless given), centred at `centre`.
void PlacePerson(const Rgb& photo, const std::vector<float>& mask, int mw, int mh, float scale, float centre,
                 Scene& scene, float bottom = kHeight) {
  const float s = float(photo.height) / (kHeight * scale);  // photo pixels per frame pixel
  const float left = centre * kWidth - photo.width / s / 2, top = bottom - photo.height / s;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float u = (x + 0.5f - left) * s, v = (y + 0.5f - top) * s;
      if (u < 0 || v < 0 || u >= photo.width || v >= photo.height) continue;
      const float a = Sample(mw, mh, u * mw / photo.width, v * mh / photo.height,
                             [&](int i, int j) { return mask[size_t(j) * mw + i]; });
      for (int c = 0; c < 3; ++c) {
        float& value = scene.rgb[(size_t(y) * kWidth + x) * 3 + c];
        value = a * Sample(photo.width, photo.height, u, v,
                           [&](int i, int j) { return float(photo.At(i, j)[c]); }) +
                (1 - a) * value;
      }
      scene.person[size_t(y) * kWidth + x] = a > 0.5f;
    }
  }
}

// Furniture in front of the people from row `top` to the bottom edge, between columns x0 and x1: the lower
// part of a room photo (floor, table, cupboards), stretched over the strip.
void DrawDesk(const Rgb& room, int top, int x0, int x1, Scene& scene) {
  top = std::clamp(top, 0, kHeight), x0 = std::clamp(x0, 0, kWidth), x1 = std::clamp(x1, 0, kWidth);
  for (int y = top; y < kHeight; ++y) {
    for (int x = x0; x < x1; ++x) {
      const float u = (x - x0 + 0.5f) * room.width / float(x1 - x0);
      const float v = room.height * (0.6f + 0.4f * (y - top + 0.5f) / float(kHeight - top));
      for (int c = 0; c < 3; ++c)
        scene.rgb[(size_t(y) * kWidth + x) * 3 + c] =
            Sample(room.width, room.height, u, v, [&](int i, int j) { return float(room.At(i, j)[c]); });
      scene.person[size_t(y) * kWidth + x] = false;
    }
  }
}

uint8_t Byte(float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// BT.601 limited range, chroma from the mean of each 2 x 2 block.
std::vector<uint8_t> ToNv12(const std::vector<float>& rgb) {
  std::vector<uint8_t> nv12(size_t(kWidth) * kHeight * 3 / 2);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float* p = &rgb[(size_t(y) * kWidth + x) * 3];
      nv12[size_t(y) * kWidth + x] = Byte(16 + 0.256788f * p[0] + 0.504129f * p[1] + 0.097906f * p[2]);
    }
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      float r = 0, g = 0, b = 0;
      for (int d = 0; d < 4; ++d) {
        const float* p = &rgb[(size_t(2 * y + d / 2) * kWidth + 2 * x + d % 2) * 3];
        r += p[0] / 4, g += p[1] / 4, b += p[2] / 4;
      }
      uint8_t* uv = &nv12[size_t(kHeight + y) * kWidth + 2 * x];
      uv[0] = Byte(128 - 0.148223f * r - 0.290993f * g + 0.439216f * b);
      uv[1] = Byte(128 + 0.439216f * r - 0.367788f * g - 0.071427f * b);
    }
  }
  return nv12;
}

// The composed frame to NV12, its floats let go.
void Finish(Scene& scene) {
  scene.nv12 = ToNv12(scene.rgb);
  std::vector<float>().swap(scene.rgb);
}

void WritePng(const fs::path& path, const std::vector<uint8_t>& nv12) {
  std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float l = 1.164384f * (nv12[size_t(y) * kWidth + x] - 16);
      const uint8_t* uv = &nv12[size_t(kHeight + y / 2) * kWidth + x / 2 * 2];
      const float u = uv[0] - 128.0f, v = uv[1] - 128.0f;
      uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
      p[0] = Byte(l + 1.596027f * v), p[1] = Byte(l - 0.391762f * u - 0.812968f * v),
      p[2] = Byte(l + 2.017232f * u);
    }
  }
  lodepng_encode24_file(path.c_str(), rgb.data(), kWidth, kHeight);
}

// Concealment over a plain replacement of one luma, a scene at a time: the output's luma on its third frame,
// then on its last.
class Concealer {
 public:
  explicit Concealer(uint8_t luma)
      : image_(fs::temp_directory_path() /
               ("evaluate_concealment_" + std::to_string(luma) + "_" + std::to_string(kWidth) + "x" +
                std::to_string(kHeight) + ".nv12")) {
    std::vector<uint8_t> plain(size_t(kWidth) * kHeight * 3 / 2, 128);
    std::fill_n(plain.begin(), size_t(kWidth) * kHeight, luma);
    std::ofstream(image_, std::ios::binary)
        .write(reinterpret_cast<const char*>(plain.data()), std::streamsize(plain.size()));
    device_ = media_create_device();
    context_ = zolt_create_context(kWidth, kHeight, device_, 1);
    if (!context_) throw std::runtime_error("no context");
    zolt_set_background_url(context_, image_.c_str());
    zolt_toggle_background_replacement(context_, 1);
    zolt_toggle_background_concealment(context_, 1);
    sample_ = media_create_memory_sample(kWidth, kHeight, kWidth);
    media_lock_sample(sample_, reinterpret_cast<void**>(&nv12_), &pitch_, nullptr);
  }
  Concealer(const Concealer&) = delete;
  Concealer& operator=(const Concealer&) = delete;
  ~Concealer() {
    media_release(sample_);
    zolt_destroy_context(context_);
    media_release(device_);
    fs::remove(image_);
  }

  // Shows the scene kFramesPerImage times; the whole last output frame into `whole` when given.
  std::array<std::vector<uint8_t>, 2> Run(const std::vector<uint8_t>& in,
                                          std::vector<uint8_t>* whole = nullptr) {
    std::array<std::vector<uint8_t>, 2> out;
    for (int i = 0; i < kFramesPerImage; ++i) {
      for (int row = 0; row < kHeight * 3 / 2; ++row)
        std::memcpy(nv12_ + size_t(row) * pitch_, &in[size_t(row) * kWidth], kWidth);
      context_->waitMs = frame_++ == 0 ? 600000 : 0;
      zolt_process_frame(&context_, sample_, sample_);
      if (i + 1 != kRecoveryFrame && i + 1 != kFramesPerImage) continue;
      std::vector<uint8_t>& luma = out[i + 1 == kFramesPerImage];
      luma.resize(kWidth * size_t(kHeight));
      for (int row = 0; row < kHeight; ++row)
        std::memcpy(&luma[size_t(row) * kWidth], nv12_ + size_t(row) * pitch_, kWidth);
    }
    if (whole) {
      whole->resize(in.size());
      for (int row = 0; row < kHeight * 3 / 2; ++row)
        std::memcpy(&(*whole)[size_t(row) * kWidth], nv12_ + size_t(row) * pitch_, kWidth);
    }
    return out;
  }

 private:
  fs::path image_;
  MediaDevice* device_ = nullptr;
  ZoltContext* context_ = nullptr;
  MediaSample* sample_ = nullptr;
  uint8_t* nv12_ = nullptr;
  int pitch_ = 0;
  int frame_ = 0;
};

struct Score {
  double iou = 0, concealed = 0, recovered_iou = 0, edge_error = 0;
  size_t edge_pixels = 0;
  int count = 0;
  int failed = 0;  // scenes of IoU under 0.8; empty rooms: with more than 1% of the frame shown as person
};

// The IoU with the scene's person, and the share of the frame shown as person.
std::pair<double, double> Measure(const Scene& scene, const std::vector<uint8_t>& dark,
                                  const std::vector<uint8_t>& light) {
  size_t both = 0, either = 0, shown = 0;
  for (size_t i = 0; i < scene.person.size(); ++i) {
    // 1 - m = (light - dark) / (kLight - kDark).
    const bool person = (light[i] - dark[i]) < (kLight - kDark) / 2;
    both += person && scene.person[i];
    either += person || scene.person[i];
    shown += person;
  }
  return {either ? double(both) / either : 1.0, double(shown) / scene.person.size()};
}

// The mean of |m - person| over the pixels within kBand of the person's outline, m read back as above.
constexpr int kBand = 8;
std::pair<double, size_t> EdgeError(const Scene& scene, const std::vector<uint8_t>& dark,
                                    const std::vector<uint8_t>& light) {
  // Sums of the person over every rectangle from the corner, to count it in the box around each pixel.
  std::vector<uint32_t> sums(size_t(kWidth + 1) * (kHeight + 1), 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      sums[size_t(y + 1) * (kWidth + 1) + x + 1] =
          scene.person[size_t(y) * kWidth + x] + sums[size_t(y) * (kWidth + 1) + x + 1] +
          sums[size_t(y + 1) * (kWidth + 1) + x] - sums[size_t(y) * (kWidth + 1) + x];
  double error = 0;
  size_t count = 0;
  for (int y = 0; y < kHeight; ++y) {
    const int y0 = std::max(y - kBand, 0), y1 = std::min(y + kBand + 1, kHeight);
    for (int x = 0; x < kWidth; ++x) {
      const int x0 = std::max(x - kBand, 0), x1 = std::min(x + kBand + 1, kWidth);
      const uint32_t inside = sums[size_t(y1) * (kWidth + 1) + x1] - sums[size_t(y0) * (kWidth + 1) + x1] -
                              sums[size_t(y1) * (kWidth + 1) + x0] + sums[size_t(y0) * (kWidth + 1) + x0];
      if (inside == 0 || inside == uint32_t(y1 - y0) * (x1 - x0)) continue;
      const size_t i = size_t(y) * kWidth + x;
      const float m = std::clamp(1 - float(light[i] - dark[i]) / (kLight - kDark), 0.0f, 1.0f);
      error += std::abs(m - scene.person[i]);
      ++count;
    }
  }
  return {error, count};
}

int Evaluate(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr, "usage: evaluate_concealment DATA/validation [--pictures DIR] [--limit N] [--scores FILE]\n");
    return 2;
  }
  const fs::path data = argv[1];
  fs::path pictures, scores_path;
  size_t limit = 1000000;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--pictures") pictures = argv[i + 1];
    if (std::string(argv[i]) == "--limit") limit = std::stoul(argv[i + 1]);
    if (std::string(argv[i]) == "--scores") scores_path = argv[i + 1];
  }
  std::vector<fs::path> rooms, people, calls;
  for (const auto& e : fs::directory_iterator(data / "backgrounds/img")) rooms.push_back(e.path());
  for (const auto& e : fs::directory_iterator(data / "fairface_wide/masks")) people.push_back(e.path());
  for (const auto& e : fs::directory_iterator(data / "calls/masks")) calls.push_back(e.path());
  for (auto* list : {&rooms, &people, &calls}) std::sort(list->begin(), list->end());
  people.resize(std::min(people.size(), limit));

  // Scenes: people in rooms (none, one or two), stills of calls, empty rooms.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<Scene> scenes;
  std::vector<int> kinds;  // 0 people in rooms, 1 calls, 2 empty rooms
  for (size_t i = 0; i < people.size(); ++i) {
    Scene& scene = scenes.emplace_back();
    scene.name = people[i].stem().string();
    DrawRoom(LoadJpeg(rooms[i % rooms.size()]), scene);
    const int count = unit(random) < 0.8f ? 1 : 2;
    for (int p = 0; p < count; ++p) {
      const fs::path path = people[(i + p * 7) % people.size()];
      int mw = 0, mh = 0;
      std::vector<float> mask = LoadMask(path, mw, mh);
      DropCutOffParts(mask, mw, mh);
      const float centre =
          count == 1 ? 0.3f + 0.4f * unit(random) : (p == 0 ? 0.28f : 0.72f) + 0.06f * (unit(random) - 0.5f);
      PlacePerson(LoadJpeg(data / "fairface_wide/img" / (path.stem().string() + ".jpg")), mask, mw, mh,
                  0.75f + 0.35f * unit(random), centre, scene);
    }
    Finish(scene);
    kinds.push_back(0);
  }
  // The same people at the places and sizes a camera sees them: close and cut by the frame's bottom edge,
  // behind a desk or table with room below them, or small and further back, off-centre, one or two.
  std::mt19937 varied(11);
  const auto within = [&](float lo, float hi) { return lo + (hi - lo) * unit(varied); };
  for (size_t i = 0; i < people.size(); ++i) {
    Scene& scene = scenes.emplace_back();
    scene.name = "varied_" + people[i].stem().string();
    DrawRoom(LoadJpeg(rooms[(i * 5 + 3) % rooms.size()]), scene);
    const int count = unit(varied) < 0.7f ? 1 : 2;
    for (int p = 0; p < count; ++p) {
      const fs::path path = people[(i + p * 11) % people.size()];
      int mw = 0, mh = 0;
      std::vector<float> mask = LoadMask(path, mw, mh);
      DropCutOffParts(mask, mw, mh);
      const Rgb photo = LoadJpeg(data / "fairface_wide/img" / (path.stem().string() + ".jpg"));
      const float mode = unit(varied);
      float scale = 0, bottom = 0;
      if (mode < 0.45f) {
        scale = within(0.5f, 1.0f), bottom = kHeight * (1 + within(0, 0.2f));
      } else if (mode < 0.8f) {
        scale = within(0.3f, 0.8f), bottom = kHeight * within(0.65f, 1.0f);
      } else {
        scale = within(0.22f, 0.45f), bottom = kHeight * within(0.5f, 0.95f);
      }
      const float centre = count == 1 ? within(0.2f, 0.8f) : (p == 0 ? 0.28f : 0.72f) + within(-0.08f, 0.08f);
      PlacePerson(photo, mask, mw, mh, scale, centre, scene, bottom);
      if (mode >= 0.45f) {
        const int top = int(bottom - within(0.03f, 0.15f) * scale * kHeight);
        const Rgb room = LoadJpeg(rooms[(i * 7 + 1 + p) % rooms.size()]);
        if (unit(varied) < 0.5f) {
          DrawDesk(room, top, 0, kWidth, scene);
        } else {
          const float width =
              photo.width * kHeight * scale / photo.height * within(1.2f, 2.0f) + kHeight * 0.1f;
          DrawDesk(room, top, int(centre * kWidth - width / 2), int(centre * kWidth + width / 2), scene);
        }
      }
    }
    Finish(scene);
    kinds.push_back(3);
  }
  for (const fs::path& path : calls) {
    Scene& scene = scenes.emplace_back();
    scene.name = "call_" + path.stem().string();
    const Rgb photo = LoadJpeg(data / "calls/img" / (path.stem().string() + ".jpg"));
    int mw = 0, mh = 0;
    const std::vector<float> mask = LoadMask(path, mw, mh);
    DrawRoom(photo, scene);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        scene.person[size_t(y) * kWidth + x] =
            Sample(mw, mh, (x + 0.5f) * mw / kWidth, (y + 0.5f) * mh / kHeight,
                   [&](int i, int j) { return mask[size_t(j) * mw + i]; }) > 0.5f;
    Finish(scene);
    kinds.push_back(1);
  }
  for (const fs::path& path : rooms) {
    Scene& scene = scenes.emplace_back();
    scene.name = "room_" + path.stem().string();
    DrawRoom(LoadJpeg(path), scene);
    Finish(scene);
    kinds.push_back(2);
  }

  // The library runs one context at a time: the dark replacement over every scene first, kept, then the
  // light one, scored as it goes.
  std::vector<std::array<std::vector<uint8_t>, 2>> darks;
  {
    Concealer dark_replacement(kDark);
    for (size_t s = 0; s < scenes.size(); ++s) {
      std::vector<uint8_t> whole;
      darks.push_back(dark_replacement.Run(scenes[s].nv12, pictures.empty() || s % 25 ? nullptr : &whole));
      if (whole.empty()) continue;
      fs::create_directories(pictures);
      WritePng(pictures / (scenes[s].name + ".png"), whole);
    }
  }
  Concealer light_replacement(kLight);
  Score scores[4];
  std::ofstream each;
  if (!scores_path.empty()) each.open(scores_path);
  for (size_t s = 0; s < scenes.size(); ++s) {
    const auto& dark = darks[s];
    const auto light = light_replacement.Run(scenes[s].nv12);
    const auto [iou, shown] = Measure(scenes[s], dark[1], light[1]);
    Score& score = scores[kinds[s]];
    score.iou += iou;
    if (each) each << scenes[s].name << ' ' << (kinds[s] == 2 ? shown : iou) << '\n';
    score.concealed += 1.0 - shown;
    score.recovered_iou += Measure(scenes[s], dark[0], light[0]).first;
    score.failed += kinds[s] == 2 ? shown > 0.01 : iou < 0.8;
    const auto [error, pixels] = EdgeError(scenes[s], dark[1], light[1]);
    score.edge_error += error;
    score.edge_pixels += pixels;
    ++score.count;
  }
  const auto mean = [&](int kind, double Score::*field) {
    return scores[kind].*field / std::max(scores[kind].count, 1);
  };
  const auto share = [&](int kind) { return scores[kind].failed / double(std::max(scores[kind].count, 1)); };
  const auto edge = [&](int kind) {
    return scores[kind].edge_error / double(std::max<size_t>(scores[kind].edge_pixels, 1));
  };
  std::printf(
      "{\"people_in_rooms_iou\": %.4f, \"varied_people_in_rooms_iou\": %.4f, \"calls_iou\": %.4f, "
      "\"empty_rooms_concealed\": %.4f, "
      "\"under_0.8\": {\"people_in_rooms\": %.4f, \"varied\": %.4f, \"calls\": %.4f}, "
      "\"empty_rooms_over_1pct\": %.4f, "
      "\"third_frame_after_a_change\": {\"people_in_rooms_iou\": %.4f, \"varied\": %.4f, \"calls_iou\": "
      "%.4f}, "
      "\"edge_error\": {\"people_in_rooms\": %.4f, \"varied\": %.4f, \"calls\": %.4f}, "
      "\"counts\": [%d, %d, %d, %d]}\n",
      mean(0, &Score::iou), mean(3, &Score::iou), mean(1, &Score::iou), mean(2, &Score::concealed), share(0),
      share(3), share(1), share(2), mean(0, &Score::recovered_iou), mean(3, &Score::recovered_iou),
      mean(1, &Score::recovered_iou), edge(0), edge(3), edge(1), scores[0].count, scores[3].count,
      scores[1].count, scores[2].count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Evaluate(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "evaluate_concealment: %s\n", error.what());
    return 1;
  }
}
