// Sequences of C API calls with the values that a careless or hostile host might pass (not-a-number,
// infinities, negative and huge numbers, surfaces and samples of other sizes) between frames of black, white,
// noise and a moving pattern. After every frame each result is a number within its range.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "tests/fuzz/frames.h"
#include "zolt/zolt.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

using fuzz::Check;
using fuzz::FrameBytes;

// One context for the whole run: making one builds every effect anew, which takes too long for each input.
struct Session {
  MediaDevice* device = media_create_device();
  ZoltContext* context = zolt_create_context(kWidth, kHeight, device, 1);
  GkSurface2D* surface = context ? media_create_surface(context->deviceHandle, kWidth, kHeight) : nullptr;
  std::vector<uint8_t> frame = std::vector<uint8_t>(FrameBytes(kWidth, kHeight));

  // At exit, so that the effects' builders are joined.
  ~Session() {
    if (context) media_destroy_surface(context->deviceHandle, surface);
    zolt_destroy_context(context);
    media_release(device);
  }
};

// Back to the settings of a new context, so that each input starts from the same ones.
void Restore(ZoltContext* c) {
  c->waitMs = 0;
  for (auto toggle : {zolt_toggle_background_concealment, zolt_toggle_background_replacement, zolt_toggle_ecc,
                      zolt_toggle_face_beautify, zolt_toggle_face_centering, zolt_toggle_face_detection,
                      zolt_toggle_face_framer_blur, zolt_toggle_privacy_mode, zolt_toggle_face_framer_sr})
    toggle(c, 0);
  zolt_toggle_face_framer_smooth(c, 1);
  zolt_toggle_refinerynet(c, 0);
  zolt_set_background_url(c, "");
  zolt_set_bbexp_background_div(c, 1);
  zolt_set_bbexp_image_level(c, 0, 255);
  zolt_set_bbexp_interval(c, 10);
  zolt_set_bbexp_matte_round(c, 0);
  zolt_set_bbexp_threshold(c, 0.95f, 0.95f, 4, 4);
  zolt_set_bc_test_mode(c, false);
  zolt_set_ecc_gradual_mask(c, true);
  zolt_set_face_framer_smooth_control(c, 0.05f, 0.001f);
  zolt_set_face_framer_smooth_thresh(c, 96);
  zolt_set_face_framer_trigger_dist(c, 0.5f);
  for (auto strength : {zolt_set_fb_circles_removal, zolt_set_fb_eye_bags_removal,
                        zolt_set_fb_eye_wrinkles_removal, zolt_set_fb_skin_smooth})
    strength(c, 80);
  zolt_set_fld_filter(c, 0.03f, 0.0001f, 1);
  zolt_set_gxr_turbo(c, false);
  zolt_set_manual_weight(c, 1, 1);
  zolt_set_mv_filter(c, 0.25f, 0.002f, 1);
  zolt_set_ng_net(c, true);
  zolt_set_power_saving_mode(c, true);
  zolt_set_sr_control(c, 1.2f, 0, 0.02f);
  zolt_set_sr_feathering(c, 0.3f);
  zolt_set_sr_trigger_scale(c, 1);
  zolt_set_verbose(c, 5);
}

using Call = std::function<int(ZoltContext*, fuzz::Input&)>;

// Every setter and switch, each with values from the input.
const std::vector<Call>& Setters() {
  using I = fuzz::Input;
  static const std::vector<Call> calls = {
      [](ZoltContext* c, I& in) { return zolt_toggle_background_concealment(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_toggle_background_replacement(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_toggle_ecc(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_toggle_face_beautify(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_toggle_face_centering(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_toggle_face_detection(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_toggle_face_framer_blur(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_toggle_face_framer_smooth(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_toggle_face_framer_sr(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_toggle_privacy_mode(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_toggle_refinerynet(c, in.Int()) < 0 ? -1 : 0; },
      [](ZoltContext* c, I& in) {
        static const char* const kPaths[] = {"",
                                             "/",
                                             "/nonexistent/beach_640x360.nv12",
                                             "/dev/null",
                                             "/dev/zero_1x1",
                                             "/proc/self/maps_4294967295x2",
                                             "relative_-1x-1"};
        return zolt_set_background_url(c, kPaths[in.Below(std::size(kPaths))]);
      },
      [](ZoltContext* c, I& in) { return zolt_set_bbexp_background_div(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_set_bbexp_image_level(c, in.Int(), in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_set_bbexp_interval(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_set_bbexp_matte_round(c, in.Int()); },
      [](ZoltContext* c, I& in) {
        return zolt_set_bbexp_threshold(c, in.Float(), in.Float(), in.Float(), in.Float());
      },
      [](ZoltContext* c, I& in) { return zolt_set_bc_test_mode(c, in.Flag()); },
      [](ZoltContext* c, I& in) { return zolt_set_blending_factor(c, in.Float()); },
      [](ZoltContext* c, I& in) { return zolt_set_ecc_gradual_mask(c, in.Flag()); },
      [](ZoltContext* c, I& in) { return zolt_set_face_framer_smooth_control(c, in.Float(), in.Float()); },
      [](ZoltContext* c, I& in) { return zolt_set_face_framer_smooth_thresh(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_set_face_framer_trigger_dist(c, in.Float()); },
      [](ZoltContext* c, I& in) { return zolt_set_fb_circles_removal(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_set_fb_eye_bags_removal(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_set_fb_eye_wrinkles_removal(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_set_fb_skin_smooth(c, in.Int()); },
      [](ZoltContext* c, I& in) { return zolt_set_fld_filter(c, in.Float(), in.Float(), in.Float()); },
      [](ZoltContext* c, I& in) { return zolt_set_gxr_turbo(c, in.Flag()); },
      [](ZoltContext* c, I& in) { return zolt_set_manual_weight(c, in.Float(), in.Float()); },
      [](ZoltContext* c, I& in) { return zolt_set_mv_filter(c, in.Float(), in.Float(), in.Float()); },
      [](ZoltContext* c, I& in) { return zolt_set_ng_net(c, in.Flag()); },
      [](ZoltContext* c, I& in) { return zolt_set_power_saving_mode(c, in.Flag()); },
      [](ZoltContext* c, I& in) { return zolt_set_refinery_net(c, in.Flag()); },
      [](ZoltContext* c, I& in) { return zolt_set_sr_control(c, in.Float(), in.Float(), in.Float()); },
      [](ZoltContext* c, I& in) { return zolt_set_sr_feathering(c, in.Float()); },
      [](ZoltContext* c, I& in) { return zolt_set_sr_trigger_scale(c, in.Float()); },
      // Above 4 every frame would log; the levels below 2 are covered by the settings' own tests.
      [](ZoltContext* c, I& in) { return zolt_set_verbose(c, std::max(in.Int(), 4)); },
  };
  return calls;
}

// Processes one frame through one of the entries, on buffers of the context's size or of another.
void Frame(Session& s, fuzz::Input& in, int number) {
  const uint8_t kind = in.Byte();
  fuzz::Paint(s.frame, kWidth, kHeight, kind, in.Byte(), number);
  ZoltContext* c = s.context;
  switch (in.Byte() % 4) {
    case 0:
      media_write_surface(s.surface, s.frame.data(), s.frame.size());
      Check(zolt_process_frame2(&s.context, s.surface, s.surface) == 0);
      break;
    case 1: {
      // A surface over host memory; a host may get its size wrong.
      const int width = in.Flag() ? kWidth : static_cast<int>(2 + in.Below(kWidth * 2));
      const int height = in.Flag() ? kHeight : static_cast<int>(2 + in.Below(kHeight * 2));
      std::vector<uint8_t> memory(std::max(FrameBytes(width, height), s.frame.size()));
      std::copy(s.frame.begin(), s.frame.end(), memory.begin());
      memory.resize(FrameBytes(width, height));
      GkSurface2DUP* surface = media_create_memory_surface(c->deviceHandle, width, height, memory.data());
      Check(zolt_process_frame3(&s.context, surface, surface) == (surface ? 0 : -1));
      media_destroy_memory_surface(c->deviceHandle, surface);
      break;
    }
    case 2: {
      // A sample in system memory, of the context's size or of another.
      const int width = in.Flag() ? kWidth : static_cast<int>(2 + in.Below(kWidth * 2));
      const int height = in.Flag() ? kHeight : static_cast<int>(2 + in.Below(kHeight * 2));
      const int pitch = width + width % 2 + 2 * static_cast<int>(in.Below(4));
      MediaSample* sample = media_create_memory_sample(width, height, pitch);
      Check(zolt_process_frame(&s.context, sample, sample) == (sample ? 0 : -1));
      media_release(sample);
      break;
    }
    default: {
      MediaTexture* texture = media_create_texture(s.device, kWidth, kHeight, MEDIA_FORMAT_NV12);
      MediaSample* sample = media_create_texture_sample(texture);
      Check(zolt_process_frame(&s.context, sample, sample) == 0);
      media_release(sample);
      media_release(texture);
    }
  }
  Check(s.context == c);
}

// A host's mistakes that must be refused: no context, null frames, a second context.
void Refusals(Session& s, fuzz::Input& in) {
  fuzz::Input copy = in;
  for (const Call& call : Setters()) Check(call(nullptr, copy) == -1);
  ZoltContext* none = nullptr;
  Check(zolt_process_frame2(&none, s.surface, s.surface) == -1);
  Check(zolt_process_frame2(&s.context, nullptr, s.surface) == -1);
  Check(zolt_process_frame3(&s.context, nullptr, nullptr) == -1);
  Check(zolt_process_frame(&s.context, nullptr, nullptr) == -1);
  Check(zolt_get_eye_gaze(nullptr, nullptr, nullptr) == -1);
  Check(zolt_get_face_number(nullptr) == 0 && zolt_get_weights(nullptr) == 0);
  Check(zolt_create_context(in.Int(), in.Int(), nullptr, static_cast<unsigned>(in.Int())) == nullptr);
  zolt_destroy_context(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Session session;
  Check(session.context != nullptr && session.surface != nullptr);
  Restore(session.context);
  fuzz::Input in(data, size);
  // Frames with every effect are slow under the sanitizers: a few per input, between many settings.
  int frames = 0;
  for (int step = 0; step < 64 && !in.empty(); ++step) {
    const uint32_t op = in.Byte();
    const std::vector<Call>& setters = Setters();
    if (op < setters.size()) {
      Check(setters[op](session.context, in) == 0);
    } else if (op < 80) {
      if (++frames > 6) continue;
      Frame(session, in, step);
      fuzz::CheckResults(session.context);
    } else if (op < 90) {
      // Lets the effects that are being built finish before the next frame, as a host may.
      static const int kWaits[] = {0, 1, 50, 5000};
      session.context->waitMs = kWaits[in.Below(4)];
    } else if (op < 100) {
      Refusals(session, in);
    } else {
      Check(setters[op % setters.size()](session.context, in) == 0);
    }
  }
  return 0;
}
