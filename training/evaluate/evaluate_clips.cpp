// Follows the face of a decoded validation clip through the library's C interface: how often it is held, and
// how far its points move from one frame to the next.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <cstdlib>
#include <cstring>

#include "face_library/kvo_face_detection.h"
#include "face_library/kvo_facial_landmark_detection.h"
#include "zolt/media.h"
#include "zolt/zolt.h"

namespace {

// Brows, eyes and nose: they stay put while a speaker talks. Among the 40 points of the system they are the
// first 23.
constexpr int kStill[] = {0, 1, 2, 3, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 27, 28, 29, 30, 31, 32};
// Must equal the length of kStill. The plugin delivers the 40 points already picked, so its first
// 23 are compared by position, while the library's 78 are picked through kStill.
constexpr int kStillOfForty = 23;

// moves comes by value because the median needs it sorted. The held rate is taken against the
// count asked for, not the frames actually read.
void Report(int held, int count, std::vector<float> moves, int crowded) {
  std::sort(moves.begin(), moves.end());
  // An even number of moves gives the upper of the middle two: 1, 2, 3, 4 gives 3.
  const float median = moves.empty() ? 0 : moves[moves.size() / 2];
  float mean = 0;
  for (const float m : moves) mean += m / std::max<size_t>(1, moves.size());
  std::printf(
      "face held on %d of %d frames (%.1f%%); points of brows, eyes and nose move %.2f px a frame (median "
      "%.2f)\n",
      held, count, 100.0 * held / count, mean, median);
  std::printf("more than one face on %d frames\n", crowded);
}

// Where the faces beyond the first lie, when the clip holds one person.
void ReportCrowded(int frame, const char* what, int x, int y, int width, int height) {
  if (std::getenv("EVALUATE_VERBOSE"))
    std::printf("frame %d: %s at %d, %d, %d x %d\n", frame, what, x, y, width, height);
}

// The frames on which the face is not held, to be looked at.
void ReportLost(int frame) {
  if (std::getenv("EVALUATE_VERBOSE")) std::printf("frame %d: no face\n", frame);
}

// The same through the plugin's C interface, with the face back end that "FldImpl" names.
int FollowThroughPlugin(std::ifstream& file, int width, int height, int count, float scale,
                        const char* back_end) {
  setenv("FldImpl", back_end, 1);
  MediaDevice* device = media_create_device();
  ZoltContext* context = zolt_create_context(width, height, device, 1);
  if (!context) return 1;
  zolt_toggle_face_detection(context, 1);
  MediaSample* sample = media_create_memory_sample(width, height, width);
  uint8_t* nv12 = nullptr;
  int pitch = 0;
  media_lock_sample(sample, reinterpret_cast<void**>(&nv12), &pitch, nullptr);
  // Neutral chroma, written once. Rounding up covers the last chroma row of an odd height.
  for (int row = 0; row < (height + 1) / 2; ++row)
    std::memset(nv12 + size_t(height + row) * pitch, 128, width);
  std::vector<uint8_t> frame(size_t(width) * height);
  int held = 0, crowded = 0;
  std::vector<float> moves, last;
  // Frames are bare luma, width x height bytes without padding or header. The loop ends at count
  // or at the first incomplete frame.
  for (int i = 0; i < count && file.read(reinterpret_cast<char*>(frame.data()), frame.size()); ++i) {
    for (int row = 0; row < height; ++row)
      std::memcpy(nv12 + size_t(row) * pitch, &frame[size_t(row) * width], width);
    context->waitMs = i == 0 ? 600000 : 0;
    // The sample is input and output in one, so the luma is copied in anew for each frame.
    zolt_process_frame(&context, sample, sample);
    ZoltFaceResult results[ZOLT_MAX_FACES] = {};
    const int faces = zolt_get_face_number(context);
    zolt_get_face_result(context, results);
    crowded += faces > 1;
    for (int k = 1; k < std::min(faces, ZOLT_MAX_FACES); ++k)
      ReportCrowded(i, "another face", results[k].x, results[k].y, results[k].width, results[k].height);
    if (faces < 1 || !results[0].valid) {
      ReportLost(i);
      // Forgetting the last points keeps a gap from being measured as one large move: held, lost,
      // held, held yields a single move.
      last.clear();
      continue;
    }
    ++held;
    const std::vector<float> now(&results[0].landmarks[0][0], &results[0].landmarks[0][0] + 80);
    if (!last.empty()) {
      float sum = 0;
      for (int k = 0; k < kStillOfForty; ++k)
        sum += std::hypot(now[2 * k] - last[2 * k], now[2 * k + 1] - last[2 * k + 1]);
      // The mean distance over the still points, one entry for each pair of successive held
      // frames.
      moves.push_back(scale * sum / kStillOfForty);
    }
    last = now;
  }
  Report(held, count, moves, crowded);
  media_release(sample);
  zolt_destroy_context(context);
  media_release(device);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: %s FRAMES.raw WIDTH HEIGHT COUNT CLIP_HEIGHT [FLD_IMPL]\n", argv[0]);
    return 2;
  }
  const int width = std::stoi(argv[2]), height = std::stoi(argv[3]), count = std::stoi(argv[4]);
  // A clip of 1080 rows decoded at 360 gives 3, so a move of 0.5 pixels is reported as 1.5.
  const float scale = std::stof(argv[5]) / height;  // to the clip's own pixels
  std::ifstream file(argv[1], std::ios::binary);
  // The plugin has its own context and loop, so the library handles below are not created for it.
  if (argc == 7) return FollowThroughPlugin(file, width, height, count, scale, argv[6]);
  std::vector<uint8_t> frame(size_t(width) * height);

  kvo_face_detection* fd = nullptr;
  kvo_face_detection_create(nullptr, &fd);
  kvo_face_detection_parameters params;
  kvo_face_detection_default_parameters(0, &params);
  params = {
      .max_num_faces = 8, .min_face_ratio = 0.1f, .rip_range = 90, .rop_range = 90, .num_rollover_frames = 5};
  kvo_face_detection_set_parameters(fd, &params);
  kvo_facial_landmark_detection* fld = nullptr;
  kvo_facial_landmark_detection_create(nullptr, &fld, 78);

  int held = 0, crowded = 0;
  std::vector<float> moves;
  std::vector<float> last;
  for (int i = 0; i < count && file.read(reinterpret_cast<char*>(frame.data()), frame.size()); ++i) {
    // Only points at frame, whose buffer is refilled in place; the last width is the stride, as
    // the rows are packed.
    const kvo_image image = {frame.data(), int32_t(frame.size()), width, height, kvo_format_gray, width};
    kvo_face_detection_result results[8];
    // The preview call tracks from frame to frame, so the frames must pass through this one handle
    // in order.
    const int faces = kvo_face_detection_run_in_preview(fd, &image, results, 8);
    crowded += faces > 1;
    for (int k = 1; k < faces; ++k) {
      const kvo_rect& r = results[k].rect;
      ReportCrowded(i, "another face", r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    kvo_facial_landmark_detection_result points;
    // The test for a face comes first, so results[0] is not read when there is none. A face whose
    // points fail counts as lost.
    if (faces < 1 ||
        kvo_facial_landmark_detection_run(fld, &image, results[0].rect, results[0].rip_angle, &points) != 0) {
      ReportLost(i);
      last.clear();
      continue;
    }
    ++held;
    // Copies the 78 pairs out, since points is a new variable in each round and last must survive
    // into the next.
    std::vector<float> now(points.points, points.points + 2 * 78);
    if (!last.empty()) {
      float sum = 0;
      for (const int k : kStill)
        sum += std::hypot(now[2 * k] - last[2 * k], now[2 * k + 1] - last[2 * k + 1]);
      moves.push_back(scale * sum / std::size(kStill));
    }
    last = now;
  }
  Report(held, count, moves, crowded);
  kvo_facial_landmark_detection_destroy(fld);
  kvo_face_detection_destroy(fd);
}
