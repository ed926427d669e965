// zolt-soak: a long run through the C API that shows whether the library holds its memory, threads and file
// descriptors flat. See scripts/soak.
//
//   zolt-soak contexts N   makes and destroys N contexts, each with other effects on, two frames each
//   zolt-soak frames N     processes N frames on one context while the settings change every 250 frames
//   zolt-soak once         one context with every effect on, a few frames (for scripts/allocation-faults)
//
// Every sample is printed as a line: what was done so far, resident memory, threads and descriptors.
#include <dirent.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/portrait.h"
#include "zolt/zolt.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

struct Sample {
  long residentKb = 0;
  long threads = 0;
  long descriptors = 0;
};

Sample Measure() {
  Sample sample;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) sample.residentKb = std::strtol(line.c_str() + 6, nullptr, 10);
    if (line.rfind("Threads:", 0) == 0) sample.threads = std::strtol(line.c_str() + 8, nullptr, 10);
  }
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(folder)) sample.descriptors += entry->d_name[0] != '.';
    closedir(folder);
    --sample.descriptors;  // the folder's own
  }
  return sample;
}

void Print(const char* phase, long done, const Sample& s) {
  std::printf("%-8s %8ld  %8.1f MB  %3ld threads  %3ld descriptors\n", phase, done, s.residentKb / 1024.0,
              s.threads, s.descriptors);
  std::fflush(stdout);
}

// A face that moves about, on frames of the runtime's layout.
std::vector<uint8_t> Picture(long number) {
  const float t = static_cast<float>(number % 400) / 400 * 6.2832f;
  return fixtures::PortraitFrame(
      kWidth, kHeight, {{.center = {160 + 60 * std::sin(t), 120 + 20 * std::cos(2 * t)}, .size = 70}});
}

using Toggle = int (*)(ZoltContext*, int);
constexpr Toggle kEffects[] = {zolt_toggle_background_concealment, zolt_toggle_ecc,
                               zolt_toggle_face_beautify,          zolt_toggle_face_centering,
                               zolt_toggle_privacy_mode,           zolt_toggle_face_detection};
constexpr int kEffectCount = static_cast<int>(std::size(kEffects));

struct Frames {
  GkSurface2D* surface = nullptr;
  std::vector<std::vector<uint8_t>> pictures;

  explicit Frames(ZoltContext* context)
      : surface(media_create_surface(context->deviceHandle, kWidth, kHeight)) {
    for (long i = 0; i < 40; ++i) pictures.push_back(Picture(10 * i));
  }
  bool Run(ZoltContext*& context, long number) {
    const std::vector<uint8_t>& picture = pictures[number % pictures.size()];
    return media_write_surface(surface, picture.data(), picture.size()) == 0 &&
           zolt_process_frame2(&context, surface, surface) == 0;
  }
  void Release(ZoltContext* context) { media_destroy_surface(context->deviceHandle, surface); }
};

// The effects of each round of settings, as bits of kEffects: each alone and in company, every other round
// none, so that a hundred thousand frames take about twenty minutes of one core.
constexpr int kRounds[] = {0, 0b000010, 0, 0b110000, 0, 0b001000, 0, 0b000100,
                           0, 0b011010, 0, 0b000001, 0, 0b100110, 0, 0b000001};

// Settings of the soak: effects on and off in turn, and their values swept, some beyond their ranges.
void ChangeSettings(ZoltContext* context, long round) {
  const int effects = kRounds[round % std::size(kRounds)];
  for (int e = 0; e < kEffectCount; ++e) kEffects[e](context, (effects >> e) & 1);
  zolt_toggle_background_replacement(context, round % 3 == 0);
  zolt_toggle_face_framer_sr(context, round % 4 == 1);
  const float x = static_cast<float>(round % 7) / 3;
  zolt_set_manual_weight(context, x, 1 - x);
  zolt_set_mv_filter(context, 0.25f * x, 0.002f, 1);
  zolt_set_fb_skin_smooth(context, static_cast<int>(round * 37 % 140) - 20);
  zolt_set_bbexp_interval(context, static_cast<int>(round % 12) - 1);
  zolt_set_power_saving_mode(context, round % 2 == 0);
  zolt_set_face_framer_trigger_dist(context, round % 9 == 0 ? NAN : x);
}

int Contexts(MediaDevice* device, long count) {
  Print("contexts", 0, Measure());
  for (long i = 1; i <= count; ++i) {
    ZoltContext* context = zolt_create_context(kWidth, kHeight, device, 1);
    if (!context) {
      std::fprintf(stderr, "zolt-soak: context %ld was not made\n", i);
      return 1;
    }
    kEffects[i % kEffectCount](context, 1);
    kEffects[(i / kEffectCount) % kEffectCount](context, 1);
    context->waitMs = 10000;
    Frames frames(context);
    for (int f = 0; f < 2; ++f) frames.Run(context, f);
    frames.Release(context);
    zolt_destroy_context(context);
    if (i % 20 == 0) Print("contexts", i, Measure());
  }
  return 0;
}

int FramesOnOneContext(MediaDevice* device, long count) {
  ZoltContext* context = zolt_create_context(kWidth, kHeight, device, 1);
  if (!context) return 1;
  context->waitMs = 10000;
  Frames frames(context);
  Print("frames", 0, Measure());
  for (long i = 1; i <= count; ++i) {
    if (i % 250 == 1) ChangeSettings(context, i / 250);
    if (!frames.Run(context, i)) {
      std::fprintf(stderr, "zolt-soak: frame %ld failed\n", i);
      return 1;
    }
    if (i % 5000 == 0) Print("frames", i, Measure());
  }
  frames.Release(context);
  zolt_destroy_context(context);
  Print("frames", count, Measure());
  return 0;
}

// Every effect on, a few frames; any failure is the library's to report, and the process must not crash.
int Once(MediaDevice* device) {
  ZoltContext* context = zolt_create_context(kWidth, kHeight, device, 1);
  if (!context) {
    std::printf("zolt-soak: no context\n");
    return 0;
  }
  for (const Toggle toggle : kEffects) toggle(context, 1);
  zolt_toggle_face_framer_sr(context, 1);
  zolt_toggle_background_replacement(context, 1);
  context->waitMs = 10000;
  Frames frames(context);
  if (!frames.surface) std::printf("zolt-soak: [ERROR] the frames' surface was not made\n");
  for (int f = 0; f < 4; ++f) frames.Run(context, f);
  float x = 0, y = 0;
  zolt_get_eye_gaze(context, &x, &y);
  ZoltFaceResult faces[ZOLT_MAX_FACES];
  zolt_get_face_result(context, faces);
  frames.Release(context);
  zolt_destroy_context(context);
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(zolt_get_weights(nullptr)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  MediaDevice* device = media_create_device();
  int status = 2;
  if (mode == "contexts" && count > 0) status = Contexts(device, count);
  if (mode == "frames" && count > 0) status = FramesOnOneContext(device, count);
  if (mode == "once") status = Once(device);
  if (status == 2) std::fprintf(stderr, "usage: zolt-soak contexts N | frames N | once\n");
  media_release(device);
  return status;
}
