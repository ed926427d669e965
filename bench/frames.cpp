// What a frame costs through the C API: the plugin's own share, with the effects that are built.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bench/suite.h"
#include "tests/fixtures/portrait.h"
#include "zolt/zolt.h"

namespace bench {
namespace {

struct Case {
  const char* what;
  bool faces;
  bool watermark;
  bool beautify = false;
  const char* framing = nullptr;  // the zoom of face framing, or none
  bool super_resolution = false;  // on 8 threads, for the goal's
  float face = 0;                 // from the brows to the chin; 0 is a third of the frame
};

int Run(std::span<const std::string> /*arguments*/) {
  const Case cases[] = {
      {"every effect off", false, false},
      {"face detection", true, false},
      {"face detection and the watermark", true, true},
      {"face beautification", false, false, true},
      {"face detection and framing, crop mode", true, false, false, "1.5"},
      {"face detection and framing, region mode", true, false, false, "0"},
      // A face region of 208 x 200 camera pixels: 4.8 G multiply-adds a frame.
      {"framing with super resolution, 8 threads", true, false, false, "0", true, 250},
  };
  for (const auto& [width, height] : {std::pair{640, 480}, {1280, 720}, {1920, 1080}}) {
    for (const Case& c : cases) {
      setenv("Watermark", c.watermark ? "1" : "0", 1);
      setenv("Verbose", "3", 1);
      if (c.framing) setenv("FaceFramerCropSizeRatio", c.framing, 1);
      setenv("FaceFramerSR", c.super_resolution ? "1" : "0", 1);
      const char* threads = getenv("GKRT_THREADS");
      const std::string kept = threads ? threads : "";
      if (c.super_resolution) setenv("GKRT_THREADS", "8", 1);
      MediaDevice* device = media_create_device();
      ZoltContext* context = zolt_create_context(width, height, device, 1);
      if (!context) throw std::runtime_error("no context");
      zolt_toggle_face_detection(context, c.faces);
      zolt_toggle_face_beautify(context, c.beautify);
      if (c.framing) zolt_toggle_face_centering(context, 1);
      const std::vector<uint8_t> picture = fixtures::PortraitFrame(
          width, height,
          {{.center = {width / 2.0f, height / 2.0f}, .size = c.face > 0 ? c.face : height / 3.0f}});
      MediaSample* sample = media_create_memory_sample(width, height, width);
      void* data = nullptr;
      media_lock_sample(sample, &data, nullptr, nullptr);
      // The effects are ready, and the framing has settled, before the frames that are timed.
      context->waitMs = 600000;
      for (int i = 0; i < (c.super_resolution ? 40 : 1); ++i) {
        std::memcpy(data, picture.data(), picture.size());
        zolt_process_frame(&context, sample, sample);
      }
      context->waitMs = 0;
      const double seconds = MedianSeconds([&] {
        std::memcpy(data, picture.data(), picture.size());
        zolt_process_frame(&context, sample, sample);
      });
      std::printf("%4dx%-4d %-40s %7.3f ms\n", width, height, c.what, seconds * 1e3);
      media_release(sample);
      zolt_destroy_context(context);
      media_release(device);
      if (threads) {
        setenv("GKRT_THREADS", kept.c_str(), 1);
      } else {
        unsetenv("GKRT_THREADS");
      }
    }
  }
  unsetenv("Watermark");
  unsetenv("FaceFramerCropSizeRatio");
  unsetenv("FaceFramerSR");
  unsetenv("Verbose");
  return 0;
}

const Suite kSuite("frames", "a frame through the C API, with the effects that are built", Run);

}  // namespace
}  // namespace bench
