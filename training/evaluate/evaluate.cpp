// Scores the built face library through its C interface on validation faces placed in 1280 x 720 frames.
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>

#include "face_library/kvo_face_detection.h"
#include "face_library/kvo_facial_landmark_detection.h"
#include "training/common/face_labels.h"
#include "training/common/gray_photo.h"
#include "zolt/media.h"
#include "zolt/zolt.h"

namespace training {
namespace {

// Evaluate gathers the room photos and the labelled faces and hands them, with one of two back
// ends, to Score. For each face Score crops a room to the frame, pastes the face in through a
// Placement, runs the back end and compares what it found with the labels carried through the same
// Placement. PluginFaces and LibraryFaces share no base class: Score is a template that needs Run,
// FalseFaces and kFalseFaces from them. Both report in frame pixels, whatever size they work at.
constexpr int kWidth = 1280, kHeight = 720;
// The 40 points of the system, among the 78.
constexpr int kReduced[40] = {0,  1,  2,  3,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 27, 28, 29,
                              30, 31, 32, 33, 35, 37, 39, 41, 43, 46, 47, 48, 50, 51, 52, 53, 56, 61, 66, 69};

// One validation face, in its photo's own pixels. Where a set lacks the data, mask and groups stay
// empty and has_points stays false; points then mean nothing.
struct Face {
  std::filesystem::path photo, mask;
  FaceBox box;
  float yaw = 0;
  bool has_points = false;
  Landmarks points;
  std::string groups[3];  // age, gender, race
};

struct Frame {
  GrayPhoto pixels{kWidth, kHeight};
};

// Resamples the largest centred part of the room that has the frame's shape. A 1600 x 1200 room
// gives scale 1.25, so 1600 x 900 of it is used, from row 150 on.
GrayPhoto Cover(const GrayPhoto& background) {
  GrayPhoto out(kWidth, kHeight);
  // The smaller ratio keeps the crop inside the room on both axes; the larger would run over an
  // edge, where Sample repeats the border pixels.
  const float scale = std::min(float(background.width) / kWidth, float(background.height) / kHeight);
  const float ox = (background.width - kWidth * scale) / 2, oy = (background.height - kHeight * scale) / 2;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      out.At(x, y) =
          static_cast<uint8_t>(background.Sample(ox + (x + 0.5f) * scale, oy + (y + 0.5f) * scale) + 0.5f);
    }
  }
  return out;
}

// An empty mask stands for no path, no such file or a failed decode, and makes Compose paste the
// photo whole.
GrayPhoto LoadMask(const std::filesystem::path& path) {
  GrayPhoto mask;
  unsigned char* data = nullptr;
  unsigned w = 0, h = 0;
  if (path.empty() || !std::filesystem::exists(path) ||
      lodepng_decode_file(&data, &w, &h, path.c_str(), LCT_GREY, 8)) {
    return mask;
  }
  mask = GrayPhoto(w, h);
  std::copy_n(data, size_t(w) * h, mask.pixels.begin());
  // lodepng hands over a buffer, from malloc by default, that the caller must free; the pixels
  // have been copied out by now.
  free(data);
  return mask;
}

// Where the face lies in the frame: photo to frame is scale, turn and move.
struct Placement {
  // tilt is in degrees, clockwise on screen because y runs down; (cx, cy) is where the box's
  // centre lands in the frame.
  float scale = 1, tilt = 0, cx = 0, cy = 0;
  // With scale 2 and tilt 90, a point 10 pixels right of the box's centre lands 20 pixels below
  // (cx, cy). Compose applies the inverse to the pixels, so the two must change together or the
  // labels drift off the picture.
  Point ToFrame(Point p, const FaceBox& box) const {
    const float r = tilt * std::numbers::pi_v<float> / 180, c = std::cos(r), s = std::sin(r);
    const float x = (p.x - box.center.x) * scale, y = (p.y - box.center.y) * scale;
    return {cx + x * c - y * s, cy + x * s + y * c};
  }
};

// Walks the frame rather than the photo and looks up where each pixel comes from, so an enlarged
// face has no holes. The box's own roll is not undone: the tilt comes on top of it.
void Compose(GrayPhoto* frame, const GrayPhoto& photo, const GrayPhoto& mask, const FaceBox& box,
             const Placement& at) {
  const float r = at.tilt * std::numbers::pi_v<float> / 180, c = std::cos(r), s = std::sin(r);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float dx = x + 0.5f - at.cx, dy = y + 0.5f - at.cy;
      // The inverse of ToFrame: the offset is turned back by the tilt, then divided by the scale.
      const float px = box.center.x + (dx * c + dy * s) / at.scale,
                  py = box.center.y + (-dx * s + dy * c) / at.scale;
      // Beyond the photo the room stays as it is; without this test Sample would smear the photo's
      // border across the frame.
      if (px < 0 || py < 0 || px >= photo.width || py >= photo.height) continue;
      float alpha = 1;
      // The mask may have another size than the photo, so the position is rescaled: in a mask half
      // as wide, photo column 300 reads column 150.
      if (!mask.pixels.empty())
        alpha = mask.Sample(px * mask.width / photo.width, py * mask.height / photo.height) / 255;
      // A mask value of 51 gives alpha 0.2, so room 200 and photo 100 blend to 180.
      const float v = frame->At(x, y) * (1 - alpha) + photo.Sample(px, py) * alpha;
      frame->At(x, y) = static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
    }
  }
}

// Averages blocks of 2 x 2 pixels. The last row or column of an odd size is dropped.
GrayPhoto Half(const GrayPhoto& frame) {
  GrayPhoto out(frame.width / 2, frame.height / 2);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const int sum = frame.pixels[size_t(2 * y) * frame.width + 2 * x] +
                      frame.pixels[size_t(2 * y) * frame.width + 2 * x + 1] +
                      frame.pixels[size_t(2 * y + 1) * frame.width + 2 * x] +
                      frame.pixels[size_t(2 * y + 1) * frame.width + 2 * x + 1];
      // Adding 2 rounds to nearest: 10, 10, 11 and 11 sum to 42 and give 11, where plain integer
      // division gives 10.
      out.At(x, y) = static_cast<uint8_t>((sum + 2) / 4);
    }
  }
  return out;
}

// The result points into gray's pixels without owning them, so gray must outlive it and must not
// be resized meanwhile.
kvo_image AsImage(GrayPhoto& gray) {
  return {.data = gray.pixels.data(),
          .size = int32_t(gray.pixels.size()),
          .width = gray.width,
          .height = gray.height,
          .format = kvo_format_gray,
          .stride = gray.width};
}

// Joins the group table of a set to its face labels by file name. fairface_wide brings points,
// masks and groups, london only points, and pointing04 just a box and an angle.
std::vector<Face> LoadFaces(const std::filesystem::path& validation) {
  std::vector<Face> faces;
  for (const char* set : {"fairface_wide", "london"}) {
    std::map<std::string, std::array<std::string, 3>> groups;
    std::ifstream labels(validation / set / "labels.csv");
    std::string line;
    // Drops the first line, so that it does not become a key of groups.
    std::getline(labels, line);
    while (std::getline(labels, line)) {
      std::istringstream fields(line);
      std::string file, age, gender, race;
      // Splits at commas alone, without regard to quotes, so the fields themselves must hold none.
      std::getline(fields, file, ',');
      std::getline(fields, age, ',');
      std::getline(fields, gender, ',');
      std::getline(fields, race, ',');
      groups[file] = {age, gender, race};
    }
    std::map<std::string, int> per_photo;
    // A separate first pass, because whether a photo holds one face is known only once the last
    // row has been read.
    for (const FaceLabel& label : LoadFaceLabels(validation / set)) ++per_photo[label.photo.string()];
    for (const FaceLabel& label : LoadFaceLabels(validation / set)) {
      if (per_photo[label.photo.string()] != 1) continue;  // one face a frame: others would be unlabelled
      Face face{.photo = label.photo,
                .box = BoxOfLandmarks(label.points, label.roll),
                .yaw = label.yaw,
                .has_points = true,
                .points = label.points};
      // groups is keyed by the file column as written, so that column has to equal the photo's
      // path relative to the set's folder.
      const std::string name = std::filesystem::relative(label.photo, validation / set).string();
      if (std::string(set) == "fairface_wide") {
        // Photo 12.jpg takes masks/12.png. The file need not exist, as LoadMask then returns an
        // empty mask.
        face.mask = validation / set / "masks" / (label.photo.stem().string() + ".png");
        const auto g = groups.find(name);
        // A face without a row keeps empty groups and counts in the pose rates only.
        if (g != groups.end()) std::copy(g->second.begin(), g->second.end(), face.groups);
      }
      faces.push_back(face);
    }
  }
  // pan and yaw have opposite signs: a pan of 60, towards image left, becomes a yaw of -60. With
  // no mask, these photos are pasted background and all.
  for (const training::PoseLabel& label : training::LoadPoseLabels(validation / "pointing04"))
    faces.push_back({.photo = label.photo, .box = label.box, .yaw = -label.pan});
  return faces;
}

// Outlines a rectangle, corners included, two pixels thick and growing inward. image is used only
// for its size; the colour goes into rgb.
void Draw(GrayPhoto* image, std::vector<uint8_t>* rgb, int x0, int y0, int x1, int y1,
          std::array<uint8_t, 3> color) {
  const auto put = [&](int x, int y) {
    // Boxes may reach past the image, so the test is made per pixel and the visible part is still
    // drawn.
    if (x < 0 || y < 0 || x >= image->width || y >= image->height) return;
    std::copy(color.begin(), color.end(), rgb->begin() + (size_t(y) * image->width + x) * 3);
  };
  for (int x = x0; x <= x1; ++x) put(x, y0), put(x, y1), put(x, y0 + 1), put(x, y1 - 1);
  for (int y = y0; y <= y1; ++y) put(x0, y), put(x1, y), put(x0 + 1, y), put(x1 - 1, y);
}

// Hits out of tries. Rate is a percentage, 3 of 4 giving 75, and is 0 when nothing was tried.
struct Tally {
  int found = 0, total = 0;
  void Add(bool hit) { found += hit, ++total; }
  double Rate() const { return total ? 100.0 * found / total : 0; }
};

// A face as a back end reports it, in frame pixels: its box and, when measured, the 40 points.
struct Found {
  float left, top, right, bottom;
  bool has_points = false;
  // x and y alternate, point j at 2j and 2j + 1, in the order of kReduced; Score compares by that
  // order.
  std::array<float, 80> points{};
};

// The library seen through the plugin's C interface: each picture is a still that the camera shows for a few
// frames, as when someone sits down in front of it; the faces are those of its last frame.
class PluginFaces {
 public:
  // The sample stays locked for the object's whole life, so that Run can write straight into its
  // memory through nv12_.
  explicit PluginFaces(int frames_per_picture) : frames_per_picture_(frames_per_picture) {
    device_ = media_create_device();
    context_ = zolt_create_context(kWidth, kHeight, device_, 1);
    if (!context_) throw std::runtime_error("no context");
    zolt_toggle_face_detection(context_, 1);
    sample_ = media_create_memory_sample(kWidth, kHeight, kWidth);
    media_lock_sample(sample_, reinterpret_cast<void**>(&nv12_), &pitch_, nullptr);
    // The chroma plane follows the luma rows at the same pitch. 128 is neutral, which makes the
    // picture grey; Run writes only the luma.
    for (int row = 0; row < kHeight / 2; ++row)
      std::memset(nv12_ + size_t(kHeight + row) * pitch_, 128, kWidth);
  }
  // Releases in reverse order of creation, so the device outlasts the context made from it.
  ~PluginFaces() {
    media_release(sample_);
    zolt_destroy_context(context_);
    media_release(device_);
  }

  // Score gives this text to printf with two ints, so the format of a back end must hold exactly
  // two %d.
  static constexpr const char* kFalseFaces = "%d on the still's last frame, %d after ten frames";

  // frames of 0 stands for frames_per_picture_. One context sees the pictures one after the other,
  // with no reset between them.
  std::vector<Found> Run(const GrayPhoto& frame, int frames = 0) {
    if (frames == 0) frames = frames_per_picture_;
    for (int row = 0; row < kHeight; ++row)
      std::memcpy(nv12_ + size_t(row) * pitch_, &frame.pixels[size_t(row) * kWidth], kWidth);
    // The luma is filled once for the whole loop although the sample is also the output, so the
    // picture remains a still only as long as processing leaves it unchanged.
    for (int i = 0; i < frames; ++i) {
      // The long wait goes to the very first frame of this object, not to the first of each
      // picture.
      context_->waitMs = first_ ? 600000 : 0;
      first_ = false;
      zolt_process_frame(&context_, sample_, sample_);
    }
    std::vector<Found> found;
    ZoltFaceResult results[ZOLT_MAX_FACES] = {};
    // Capped, so that the loop stays inside results whatever number is reported.
    const int count = std::min(zolt_get_face_number(context_), ZOLT_MAX_FACES);
    zolt_get_face_result(context_, results);
    for (int k = 0; k < count; ++k) {
      const ZoltFaceResult& r = results[k];
      // Entries that are not valid are left out, so found can be shorter than count.
      if (!r.valid) continue;
      Found f{.left = float(r.x),
              .top = float(r.y),
              .right = float(r.x + r.width),
              .bottom = float(r.y + r.height),
              .has_points = true};
      std::copy_n(&r.landmarks[0][0], 80, f.points.begin());
      found.push_back(f);
    }
    return found;
  }

  // The faces in an empty room: on the still's last frame, and after ten frames of it.
  std::pair<int, int> FalseFaces(const GrayPhoto& room, const std::filesystem::path& name) {
    const int first = static_cast<int>(Run(room).size());
    // Carries on with the same still: after 3 frames, 7 more make ten. The floor of 1 matters
    // because Run takes 0 as a request for the default number.
    const int tracked = static_cast<int>(Run(room, std::max(1, 10 - frames_per_picture_)).size());
    if (first > 0) std::printf("false face in %s\n", name.filename().c_str());
    return {first, tracked};
  }

 private:
  MediaDevice* device_ = nullptr;
  ZoltContext* context_ = nullptr;
  MediaSample* sample_ = nullptr;
  uint8_t* nv12_ = nullptr;
  int pitch_ = 0;
  bool first_ = true;
  int frames_per_picture_;
};

// The face library itself, on frames halved to 640 x 360: single images for the faces, and for the empty
// rooms also a video of ten frames, where the tracker keeps what re-detection confirms.
class LibraryFaces {
 public:
  static constexpr const char* kFalseFaces = "%d in single images, %d tracked after ten frames";

  explicit LibraryFaces(int rip_range) {
    kvo_face_detection_create(nullptr, &fd_);
    kvo_face_detection_parameters params;
    // Filling in the defaults first gives the fields not set below a value.
    kvo_face_detection_default_parameters(0, &params);
    params.max_num_faces = 8;
    params.min_face_ratio = 0.1f;
    params.num_rollover_frames = 5;
    params.rip_range = static_cast<uint16_t>(rip_range);
    params.rop_range = 90;
    kvo_face_detection_set_parameters(fd_, &params);
    // The number of points has to fit kReduced, whose entries are indices into the 78.
    kvo_facial_landmark_detection_create(nullptr, &fld_, 78);
  }
  ~LibraryFaces() {
    kvo_facial_landmark_detection_destroy(fld_);
    kvo_face_detection_destroy(fd_);
  }
  // A copy would hold the same two handles and destroy them a second time.
  LibraryFaces(const LibraryFaces&) = delete;
  LibraryFaces& operator=(const LibraryFaces&) = delete;

  // Detects on the halved frame, measures points inside each box found and doubles the
  // coordinates, so an edge at 150 becomes 300. A face whose points fail is still reported,
  // without them, and a negative count gives an empty list.
  std::vector<Found> Run(const GrayPhoto& frame) {
    // Must live as long as image, which points into its pixels.
    GrayPhoto small = Half(frame);
    const kvo_image image = AsImage(small);
    kvo_face_detection_result results[8];
    const int count = kvo_face_detection_run_in_image(fd_, &image, results, 8);
    std::vector<Found> found;
    for (int k = 0; k < count; ++k) {
      const kvo_rect& r = results[k].rect;
      Found f{.left = 2.0f * r.left, .top = 2.0f * r.top, .right = 2.0f * r.right, .bottom = 2.0f * r.bottom};
      kvo_facial_landmark_detection_result points;
      if (kvo_facial_landmark_detection_run(fld_, &image, r, results[k].rip_angle, &points) == 0) {
        f.has_points = true;
        for (int j = 0; j < 40; ++j) {
          // Picks the 40 out of the 78: j = 4 reads point 5, whose x is at index 10.
          f.points[2 * j] = 2 * points.points[2 * kReduced[j]];
          f.points[2 * j + 1] = 2 * points.points[2 * kReduced[j] + 1];
        }
      }
      found.push_back(f);
    }
    return found;
  }

  std::pair<int, int> FalseFaces(const GrayPhoto& room, const std::filesystem::path& name) {
    GrayPhoto small = Half(room);
    const kvo_image image = AsImage(small);
    kvo_face_detection_result results[8];
    const int count = kvo_face_detection_run_in_image(fd_, &image, results, 8);
    // Lets the ten preview frames start afresh, so that tracking from one room does not carry over
    // into the next.
    kvo_face_detection_reset(fd_);
    int tracked = 0;
    for (int step = 0; step < 10; ++step)
      tracked = kvo_face_detection_run_in_preview(fd_, &image, results, 8);
    if (count > 0)
      std::printf("false face in %s: score confidence %d view %d/%d\n", name.filename().c_str(),
                  results[0].confidence, results[0].rop_angle, results[0].rip_angle);
    // A negative return counts as no face; added as it is, it would lower the sums in Score.
    return {std::max(count, 0), std::max(tracked, 0)};
  }

 private:
  kvo_face_detection* fd_ = nullptr;
  kvo_facial_landmark_detection* fld_ = nullptr;
};

// Contact sheet of a frame at half size: the labelled face in blue, the found faces in green (the hit) or
// red, and their points in yellow.
void DrawSheet(const std::filesystem::path& pictures, size_t index, const GrayPhoto& frame,
               const Placement& at, float height, const std::vector<Found>& found, int hit_index) {
  GrayPhoto small = Half(frame);
  std::vector<uint8_t> rgb(size_t(small.width) * small.height * 3);
  for (size_t p = 0; p < small.pixels.size(); ++p) std::fill_n(rgb.begin() + p * 3, 3, small.pixels[p]);
  // The frame is drawn at half size, so lengths and positions are halved too. The labelled square
  // is drawn upright even when the face is tilted.
  const float h = height / 2, cx = at.cx / 2, cy = at.cy / 2;
  Draw(&small, &rgb, int(cx - h / 2), int(cy - h / 2), int(cx + h / 2), int(cy + h / 2), {0, 0, 255});
  for (size_t k = 0; k < found.size(); ++k) {
    const Found& r = found[k];
    Draw(&small, &rgb, int(r.left / 2), int(r.top / 2), int(r.right / 2), int(r.bottom / 2),
         int(k) == hit_index ? std::array<uint8_t, 3>{0, 255, 0} : std::array<uint8_t, 3>{255, 0, 0});
    if (!r.has_points) continue;
    for (int j = 0; j < 40; ++j) {
      const int x = int(r.points[2 * j] / 2), y = int(r.points[2 * j + 1] / 2);
      // On a box this small the two-pixel outline fills it, which makes a dot of 3 x 3 pixels.
      Draw(&small, &rgb, x - 1, y - 1, x + 1, y + 1, {255, 255, 0});
    }
  }
  const std::string name =
      (pictures / ("face_" + std::to_string(index) + (hit_index >= 0 ? "_found" : "_missed") + ".png"))
          .string();
  lodepng_encode24_file(name.c_str(), rgb.data(), small.width, small.height);
}

// Places each validation face in a room at a random size, place and tilt, and scores what the back end finds:
// by pose and group, the landmarks' error, and the false faces in the empty rooms.
template <class BackEnd>
int Score(BackEnd& back_end, const std::vector<Face>& faces, const std::vector<std::filesystem::path>& rooms,
          const std::filesystem::path& pictures, bool verbose) {
  // The fixed seed gives each back end the same placements. The order of the draws counts as well:
  // one more draw in the loop would move the faces after it.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0, 1);
  Tally frontal, profile, middle;
  std::map<std::string, Tally> groups;
  double error_sum = 0;
  int error_count = 0, drawn = 0;
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face& face = faces[i];
    // Rooms are reused in turn when the faces outnumber them; there must be at least one.
    GrayPhoto frame = Cover(LoadGrayJpeg(rooms[i % rooms.size()]));
    const GrayPhoto photo = LoadGrayJpeg(face.photo);
    // Spreads the heights evenly on a logarithmic scale from 100 to 360 pixels: a draw of 0.5
    // gives about 190, not 230.
    const float height = 100 * std::exp(unit(random) * std::log(3.6f));
    Placement at{.scale = height / face.box.size, .tilt = (unit(random) * 2 - 1) * 45};
    // Leaves a full face height on either side, room for hair and shoulders beyond the box: at
    // height 360, cx runs from 360 to 920.
    at.cx = height + unit(random) * (kWidth - 2 * height);
    // At height 360, cy runs from 216 to 504. The floor of 1 would matter only for heights near
    // 600 and above, where the range would turn negative.
    at.cy = height * 0.6f + unit(random) * std::max(1.0f, kHeight - 1.2f * height);
    Compose(&frame, photo, LoadMask(face.mask), face.box, at);
    const std::vector<Found> found = back_end.Run(frame);
    int hit_index = -1;
    for (size_t k = 0; k < found.size(); ++k) {
      const Found& r = found[k];
      const float cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2, size = r.right - r.left;
      // For a height of 200 the centre must lie less than 100 pixels off and the width between 100
      // and 400. If several faces qualify, the last one is taken.
      if (std::hypot(cx - at.cx, cy - at.cy) < 0.5f * height && size > 0.5f * height && size < 2 * height) {
        hit_index = static_cast<int>(k);
      }
    }
    const bool hit = hit_index >= 0;
    const float yaw = std::abs(face.yaw);
    if (!hit && verbose) {
      std::printf("missed %s: yaw %.0f tilt %.0f height %.0f, %zu other faces\n",
                  face.photo.filename().c_str(), face.yaw, at.tilt, height, found.size());
    }
    if (yaw <= 30) {
      frontal.Add(hit);
      // A face counts once under each of its age, gender and race, so the group totals overlap and
      // do not add up to the frontal total.
      for (int g = 0; g < 3; ++g) {
        if (!face.groups[g].empty()) groups[face.groups[g]].Add(hit);
      }
    } else if (yaw >= 60) {
      profile.Add(hit);
    } else {
      middle.Add(hit);
    }
    if (hit && face.has_points && yaw <= 30 && found[hit_index].has_points) {
      // The outer eye corners used as the yardstick, placed as Compose placed the pixels.
      const Point a = at.ToFrame(face.points[14], face.box), b = at.ToFrame(face.points[22], face.box);
      const float eyes = std::hypot(a.x - b.x, a.y - b.y);
      double sum = 0;
      for (int j = 0; j < 40; ++j) {
        const Point t = at.ToFrame(face.points[kReduced[j]], face.box);
        // Dividing by the eye distance makes small and large faces comparable: 4 pixels off with
        // the eyes 80 apart adds 0.05.
        sum +=
            std::hypot(found[hit_index].points[2 * j] - t.x, found[hit_index].points[2 * j + 1] - t.y) / eyes;
      }
      error_sum += sum / 40;
      ++error_count;
      if (verbose && sum / 40 > 0.15) {
        // The found eye line's turn against the placed face's tells a face reported upside down.
        const auto& q = found[hit_index].points;
        // Points 10 and 14 of the 40 are points 14 and 22 of the 78, the same pair as a and b.
        const float turn = std::atan2(q[29] - q[21], q[28] - q[20]) * 180 / std::numbers::pi_v<float>;
        std::printf("points astray on %s: error %.0f%%, tilt %.0f, found eye line at %.0f degrees\n",
                    face.photo.filename().c_str(), 100 * sum / 40, at.tilt, turn);
      }
    }
    // Every 37th face is drawn, hit or missed. Near-frontal misses are added only while fewer than
    // 8 sheets exist, which keeps places among the 12 for the regular ones.
    if (drawn < 12 && (i % 37 == 0 || (!hit && yaw <= 30 && drawn < 8))) {
      ++drawn;
      DrawSheet(pictures, i, frame, at, height, found, hit_index);
    }
  }
  int false_faces = 0, tracked_false_faces = 0;
  for (const auto& room : rooms) {
    const auto [first, tracked] = back_end.FalseFaces(Cover(LoadGrayJpeg(room)), room);
    false_faces += first;
    tracked_false_faces += tracked;
  }
  std::printf("frontal (within 30 degrees, 100 px or more, tilt up to 45): %.1f%% of %d\n", frontal.Rate(),
              frontal.total);
  std::printf("between 30 and 60 degrees: %.1f%% of %d\n", middle.Rate(), middle.total);
  std::printf("profiles (60 degrees or more): %.1f%% of %d\n", profile.Rate(), profile.total);
  for (const auto& [name, tally] : groups)
    std::printf("  group %-16s %.1f%% of %d\n", name.c_str(), tally.Rate(), tally.total);
  std::printf("false faces on %zu empty rooms: ", rooms.size());
  std::printf(BackEnd::kFalseFaces, false_faces, tracked_false_faces);
  std::printf("\nlandmarks: mean error of the 40 points %.2f%% of the outer eye distance over %d faces\n",
              error_count ? 100 * error_sum / error_count : 0.0, error_count);
  return 0;
}

}  // namespace
}  // namespace training

int Evaluate(int argc, char** argv) {
  using namespace training;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DATA/validation PICTURE_FOLDER [RIP_RANGE [FLD_IMPL [STILL_FRAMES]]]\n",
                 argv[0]);
    return 2;
  }
  const std::filesystem::path validation = argv[1], pictures = argv[2];
  std::filesystem::create_directories(pictures);
  // Reaches only LibraryFaces; when FLD_IMPL is given, this argument merely holds its place.
  const int rip_range = argc > 3 ? std::stoi(argv[3]) : 90;
  const bool verbose = std::getenv("EVALUATE_VERBOSE") != nullptr;
  std::vector<std::filesystem::path> rooms;
  for (const auto& entry : std::filesystem::directory_iterator(validation / "backgrounds" / "img"))
    rooms.push_back(entry.path());
  // A directory is listed in no fixed order; sorting gives face i the same room on each run.
  std::sort(rooms.begin(), rooms.end());
  const std::vector<Face> faces = LoadFaces(validation);
  // With a back end named, the figures come through the plugin with the face back end that "FldImpl" names.
  if (argc > 4) {
    const int frames_per_picture = argc > 5 ? std::stoi(argv[5]) : 3;
    // Set before PluginFaces is built, so that it is in place from the first call into the plugin.
    setenv("FldImpl", argv[4], 1);
    std::printf("through the plugin's C interface, FldImpl %s, each picture a still of %d frames\n", argv[4],
                frames_per_picture);
    PluginFaces plugin(frames_per_picture);
    return Score(plugin, faces, rooms, pictures, verbose);
  }
  LibraryFaces library(rip_range);
  return Score(library, faces, rooms, pictures, verbose);
}

int main(int argc, char** argv) {
  // Unreadable photos and arguments that std::stoi rejects arrive here as exceptions and end in
  // exit code 1; wrong usage returns 2.
  try {
    return Evaluate(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "evaluate_face: %s\n", error.what());
    return 1;
  }
}
