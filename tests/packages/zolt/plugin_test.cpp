// The plugin through the C API: contexts, settings, the frame entries and the road through the effects.
#include <gmock/gmock.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "failing_allocation.h"
#include "fake_effects.h"
#include "packages/privacy_mode/zolt_privacy_mode.h"
#include "packages/zolt/config/config_store.h"
#include "packages/zolt/zolt_implement.h"
#include "zolt/zolt.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr int kWidth = 640, kHeight = 480;
// A full-size luma plane and a chroma plane of half its rows: 640 * 480 * 3 / 2 = 460800 bytes.
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

// The period of 251 does not divide the row width, so neighbouring rows differ and a shifted row
// shows. Patterns of seeds 1 and 99 differ in every byte, which tells an untouched output from a
// copied input.
std::vector<uint8_t> Pattern(uint8_t seed, size_t bytes = kFrameBytes) {
  std::vector<uint8_t> frame(bytes);
  for (size_t i = 0; i < bytes; ++i) frame[i] = static_cast<uint8_t>(seed + i % 251);
  return frame;
}

std::vector<uint8_t> Plus(const std::vector<uint8_t>& frame, int add) {
  std::vector<uint8_t> result(frame);
  for (uint8_t& byte : result) byte = static_cast<uint8_t>(byte + add);
  return result;
}

ZoltPlugin* PluginOf(ZoltContext* context) { return static_cast<ZoltPlugin*>(context->plugin); }

// Captures cannot be nested, so the action must not start one of its own. Output of other threads
// is caught as well, as long as it comes before the action returns.
std::string Captured(const std::function<void()>& action) {
  testing::internal::CaptureStderr();
  action();
  return testing::internal::GetCapturedStderr();
}

// A context of kWidth x kHeight over a device of its own; effects are stand-ins.
class PluginTest : public testing::Test {
 protected:
  void SetUp() override {
    zolt::UseEffectFactories(&factories);
    device = media_create_device();
    context = zolt_create_context(kWidth, kHeight, device, 1);
    ASSERT_NE(context, nullptr);
  }
  void TearDown() override {
    // A construction still held at the gate would never end, and destroying the context could wait
    // for it. The factories are taken back last, when no context is left to use them. A test may
    // leave `context` null.
    gate.Open();
    zolt_destroy_context(context);
    media_release(device);
    zolt::UseEffectFactories(nullptr);
  }

  // Runs a frame through surfaces of the runtime; the output starts as another pattern.
  std::vector<uint8_t> RunSurfaces(const std::vector<uint8_t>& input) {
    GkSurface2D* in = media_create_surface(context->deviceHandle, kWidth, kHeight);
    GkSurface2D* out = media_create_surface(context->deviceHandle, kWidth, kHeight);
    media_write_surface(in, input.data(), input.size());
    const std::vector<uint8_t> before = Pattern(99);
    media_write_surface(out, before.data(), before.size());
    // The result tells what happened: Pattern(99) if no step wrote the output, otherwise the input
    // plus the marks of the steps that did.
    EXPECT_EQ(zolt_process_frame2(&context, in, out), 0);
    std::vector<uint8_t> result(kFrameBytes), kept(kFrameBytes);
    media_read_surface(out, result.data(), result.size());
    media_read_surface(in, kept.data(), kept.size());
    // The input surface must come out of a frame as it went in; this is checked for every frame
    // that a test runs through here.
    EXPECT_EQ(kept, input);
    media_destroy_surface(context->deviceHandle, in);
    media_destroy_surface(context->deviceHandle, out);
    return result;
  }
  // False when the features are not ready within the time, as while a construction waits at the
  // gate.
  bool Ready(int ms = 5000) { return PluginOf(context)->WaitFeaturesReady(ms); }

  // The journal and the gate stand before the factories that refer to them, so they are made first
  // and destroyed last.
  fakes::Journal journal;
  fakes::Gate gate;
  zolt::EffectFactories factories = fakes::Factories(journal, gate);
  MediaDevice* device = nullptr;
  ZoltContext* context = nullptr;
  ConfigStore& store = ConfigStore::Instance();
};

MediaSample* MemorySample(const std::vector<uint8_t>& frame, int width, int height, int pitch) {
  MediaSample* sample = media_create_memory_sample(width, height, pitch);
  uint8_t* data = nullptr;
  media_lock_sample(sample, reinterpret_cast<void**>(&data), nullptr, nullptr);
  // NV12 keeps its chroma in half as many rows of the same pitch, right below the luma: 480 rows
  // of one and 240 of the other.
  const int rows = height * 3 / 2;
  // The frame is packed and the sample may not be: with width 640 and pitch 704, row 1 is taken
  // from byte 640 and put at byte 704.
  for (int row = 0; row < rows; ++row) std::memcpy(data + row * pitch, &frame[size_t(row) * width], width);
  return sample;
}

std::vector<uint8_t> SampleFrame(MediaSample* sample, int width, int height) {
  uint8_t* data = nullptr;
  int pitch = 0;
  // The pitch comes from the lock, so samples of memory and of textures are read alike, and the
  // padding is left out of the result.
  media_lock_sample(sample, reinterpret_cast<void**>(&data), &pitch, nullptr);
  std::vector<uint8_t> frame(size_t(width) * height * 3 / 2);
  for (int row = 0; row < height * 3 / 2; ++row)
    std::memcpy(&frame[size_t(row) * width], data + row * pitch, width);
  return frame;
}

MediaSample* TextureSample(MediaDevice* device, const std::vector<uint8_t>& frame, int width, int height,
                           int format = MEDIA_FORMAT_NV12) {
  MediaTexture* texture = media_create_texture(device, width, height, format);
  void* data = nullptr;
  size_t bytes = 0;
  media_map_texture(texture, &data, nullptr, &bytes);
  // The frame is always of NV12 size, while the texture may have another format or size; the
  // smaller of the two bounds the copy.
  std::memcpy(data, frame.data(), std::min(bytes, frame.size()));
  MediaSample* sample = media_create_texture_sample(texture);
  // The sample keeps the texture in use, so the caller has only the sample to release.
  media_release(texture);
  return sample;
}

TEST(Context, SizesAndOneAtATime) {
  const struct {
    int width, height;
    bool made;
  } cases[] = {
      {319, 240, false}, {320, 239, false}, {320, 240, true}, {3840, 2160, true}, {3841, 2160, false}};
  for (const auto& c : cases) {
    ZoltContext* context = zolt_create_context(c.width, c.height, nullptr, 1);
    EXPECT_EQ(context != nullptr, c.made) << c.width << "x" << c.height;
    if (!context) continue;
    EXPECT_NE(context->deviceHandle, nullptr);
    EXPECT_EQ(context->waitMs, 0);
    // Asked for while the first context still lives. Once that is destroyed, the next round of the
    // loop can make another.
    std::string log = Captured([] { EXPECT_EQ(zolt_create_context(640, 480, nullptr, 1), nullptr); });
    EXPECT_THAT(log, HasSubstr("Current ZOLT only support 1 inst, creat failed!"));
    zolt_destroy_context(context);
  }
  // Destroying no context is allowed, and TearDown relies on it.
  zolt_destroy_context(nullptr);
}

// From the first line on, the log keeps to the level that "Verbose" gives.
TEST(Context, LogsAtTheLevelOfVerboseFromTheStart) {
  // The level has to be in the store before the context is made, since making it already logs.
  setenv("Verbose", "4", 1);
  ConfigStore::Instance().Load();
  const std::string log = Captured([] {
    ZoltContext* context = zolt_create_context(320, 240, nullptr, 1);
    EXPECT_NE(context, nullptr);
    zolt_destroy_context(context);
  });
  unsetenv("Verbose");
  ConfigStore::Instance().Load();
  EXPECT_THAT(log, Not(HasSubstr("[INFO]")));
}

TEST(Context, NoContextIsRefused) {
  ZoltContext* none = nullptr;
  ZoltContext empty{};
  // Two ways to have no context: a null pointer, and a zeroed structure whose plugin is null.
  // Calls that set something answer -1, while queries for a number answer 0.
  for (ZoltContext* context : {none, &empty}) {
    EXPECT_EQ(zolt_toggle_ecc(context, 1), -1);
    EXPECT_EQ(zolt_set_background_url(context, "x"), -1);
    EXPECT_EQ(zolt_set_manual_weight(context, 1, 1), -1);
    EXPECT_EQ(zolt_toggle_refinerynet(context, 1), -1);
    EXPECT_EQ(zolt_toggle_refinerynet(context, 0), -1);
    float x = 5, y = 5;
    EXPECT_EQ(zolt_get_eye_gaze(context, &x, &y), -1);
    EXPECT_EQ(zolt_get_face_number(context), 0);
    EXPECT_EQ(zolt_get_privacy_mode_status(context), 0);
    EXPECT_EQ(zolt_get_weights(context), 0.0f);
    uint8_t records[340] = {};
    EXPECT_EQ(zolt_get_face_result(context, records), 0);
    // The frame entries take the address of the pointer. Without surfaces to read a size from,
    // this one makes no context of its own.
    EXPECT_EQ(zolt_process_frame2(&context, nullptr, nullptr), -1);
    EXPECT_EQ(zolt_process_frame3(&context, nullptr, nullptr), -1);
  }
  // Here even the place for a context is missing.
  EXPECT_EQ(zolt_process_frame(nullptr, nullptr, nullptr), -1);
}

TEST_F(PluginTest, SettersStoreTheirValues) {
  using Floats = std::vector<float>;
  // A row holds a call, the key it must reach and the value expected there. The type counts as
  // well: a bool arrives as an int and a single float as a vector of one. A setter that writes two
  // keys has a row for each.
  const struct {
    std::function<int(ZoltContext*)> set;
    const char* key;
    std::any value;
  } cases[] = {
      {[](ZoltContext* c) { return zolt_set_background_url(c, "/tmp/bg_64x48.nv12"); }, "BackgroundUrl",
       std::string("/tmp/bg_64x48.nv12")},
      {[](ZoltContext* c) { return zolt_set_bbexp_background_div(c, 3); }, "bbexpBackgroundDiv", 3},
      {[](ZoltContext* c) { return zolt_set_bbexp_image_level(c, 16, 235); }, "bbexpImageLevel",
       std::vector<int>{16, 235}},
      {[](ZoltContext* c) { return zolt_set_bbexp_interval(c, -7); }, "bbexpInterval", -7},
      {[](ZoltContext* c) { return zolt_set_bbexp_matte_round(c, 1); }, "bbexpMatteRound", 1},
      {[](ZoltContext* c) { return zolt_set_bbexp_threshold(c, 1, 2, 3, 4); }, "bbexpMatteThreshold",
       Floats{1, 2, 3, 4}},
      {[](ZoltContext* c) { return zolt_set_bc_test_mode(c, true); }, "BcTestMode", 1},
      {[](ZoltContext* c) { return zolt_set_ecc_gradual_mask(c, false); }, "EccGradualMaskEnabled", 0},
      {[](ZoltContext* c) { return zolt_set_face_framer_smooth_control(c, 0.5f, 0.25f); }, "FaceFramerFilter",
       Floats{0.5f, 0.25f}},
      {[](ZoltContext* c) { return zolt_set_face_framer_smooth_thresh(c, 12); }, "FaceFramerSmoothThresh",
       12},
      {[](ZoltContext* c) { return zolt_set_face_framer_trigger_dist(c, 0.75f); }, "FaceFramerTriggerDist",
       Floats{0.75f}},
      {[](ZoltContext* c) { return zolt_set_fb_circles_removal(c, 11); }, "CirclesRemoval", 11},
      {[](ZoltContext* c) { return zolt_set_fb_eye_bags_removal(c, 12); }, "EyeBagsRemoval", 12},
      {[](ZoltContext* c) { return zolt_set_fb_eye_wrinkles_removal(c, 13); }, "EyeWrinklesRemoval", 13},
      {[](ZoltContext* c) { return zolt_set_fb_skin_smooth(c, 14); }, "SkinSmooth", 14},
      {[](ZoltContext* c) { return zolt_set_fld_filter(c, 0.1f, 0.2f, 0.3f); }, "fldFilter",
       Floats{0.1f, 0.2f, 0.3f}},
      {[](ZoltContext* c) { return zolt_set_gxr_turbo(c, true); }, "VexTurboHint", 1},
      {[](ZoltContext* c) { return zolt_set_manual_weight(c, 0.5f, 0.25f); }, "manualWeightX", Floats{0.5f}},
      {[](ZoltContext* c) { return zolt_set_manual_weight(c, 0.5f, 0.25f); }, "manualWeightY", Floats{0.25f}},
      {[](ZoltContext* c) { return zolt_set_mv_filter(c, 0.3f, 0.002f, 1); }, "mvFilter",
       Floats{0.3f, 0.002f, 1}},
      {[](ZoltContext* c) { return zolt_set_ng_net(c, false); }, "EccNgEnabled", 0},
      {[](ZoltContext* c) { return zolt_set_power_saving_mode(c, false); }, "PowerSave", 0},
      {[](ZoltContext* c) { return zolt_set_refinery_net(c, true); }, "EccRefineryNetEnabled", 1},
      {[](ZoltContext* c) { return zolt_set_sr_control(c, 1, 2, 3); }, "FaceFramerSrCtrl", Floats{1, 2, 3}},
      {[](ZoltContext* c) { return zolt_set_sr_feathering(c, 0.5f); }, "SrFeathering", Floats{0.5f}},
      {[](ZoltContext* c) { return zolt_set_sr_trigger_scale(c, 2); }, "SrTriggerScale", Floats{2}},
      {[](ZoltContext* c) { return zolt_set_verbose(c, 3); }, "Verbose", 3},
      {[](ZoltContext* c) { return zolt_toggle_background_replacement(c, 5); }, "BackgroundReplacement", 5},
      {[](ZoltContext* c) { return zolt_toggle_face_framer_blur(c, 1); }, "FaceFramerBlurEnabled", 1},
      {[](ZoltContext* c) { return zolt_toggle_face_framer_smooth(c, 0); }, "FaceFramerSmoothEnabled", 0},
      {[](ZoltContext* c) { return zolt_toggle_face_framer_sr(c, 1); }, "FaceFramerSR", 1},
      {[](ZoltContext* c) { return zolt_toggle_face_detection(c, 1); }, "FaceDetectionEnabled", 1},
      {[](ZoltContext* c) { return zolt_toggle_privacy_mode(c, 1); }, "PrivacyEnabled", 1},
      {[](ZoltContext* c) { return zolt_toggle_ecc(c, 1); }, "EccEnabled", 1},
      {[](ZoltContext* c) { return zolt_toggle_background_concealment(c, 1); }, "BackgroundBlurEnabled", 1},
      {[](ZoltContext* c) { return zolt_toggle_face_beautify(c, 1); }, "FaceBeautifierEnabled", 1},
      {[](ZoltContext* c) { return zolt_toggle_face_centering(c, 1); }, "FaceFramerEnabled", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.set(context), 0) << c.key;
    const std::any stored = store.Get(c.key);
    // Ends the test on a mismatch, because the casts below would throw on a value of another type.
    ASSERT_EQ(stored.type(), c.value.type()) << c.key;
    if (const int* number = std::any_cast<int>(&stored)) {
      EXPECT_EQ(*number, std::any_cast<int>(c.value)) << c.key;
    } else if (const auto* text = std::any_cast<std::string>(&stored)) {
      EXPECT_EQ(*text, std::any_cast<std::string>(c.value)) << c.key;
    } else if (const auto* floats = std::any_cast<Floats>(&stored)) {
      EXPECT_EQ(*floats, std::any_cast<Floats>(c.value)) << c.key;
    } else {
      // The only type left in the table, after int, string and vector of floats.
      EXPECT_EQ(std::any_cast<std::vector<int>>(stored), std::any_cast<std::vector<int>>(c.value)) << c.key;
    }
  }
  // No key of that name: nothing changes, and the call still succeeds.
  EXPECT_EQ(zolt_set_blending_factor(context, 0.5f), 0);
  // By now the table has switched every effect on, so this also shows that all of them can be
  // built together.
  EXPECT_TRUE(Ready());
}

TEST_F(PluginTest, HostileValues) {
  // Only the null text is refused. Numbers out of any sensible range are accepted with 0, and the
  // frame at the end shows that the plugin still works with them.
  EXPECT_EQ(zolt_set_background_url(context, nullptr), -1);
  EXPECT_EQ(zolt_set_mv_filter(context, NAN, INFINITY, -INFINITY), 0);
  EXPECT_EQ(zolt_set_verbose(context, INT32_MIN), 0);
  // Gives the log an ordinary level again for the rest of the test.
  EXPECT_EQ(zolt_set_verbose(context, 2), 0);
  EXPECT_EQ(zolt_set_sr_trigger_scale(context, -1e30f), 0);
  EXPECT_EQ(zolt_set_bbexp_interval(context, INT32_MIN), 0);
  EXPECT_EQ(zolt_toggle_face_detection(context, -1), 0);
  EXPECT_EQ(zolt_process_frame(&context, nullptr, nullptr), -1);
  EXPECT_EQ(zolt_process_frame2(&context, nullptr, nullptr), -1);
  EXPECT_EQ(PluginOf(context)->Get(nullptr, nullptr), GK_INVALID_ARGUMENTS);
  // Names are case sensitive: "facenumber" is unknown and refused, while "faceNumber" is known and
  // succeeds even without a place for the value.
  EXPECT_EQ(PluginOf(context)->Get("facenumber", nullptr), GK_INVALID_ARGUMENTS);
  EXPECT_EQ(PluginOf(context)->Get("faceNumber", nullptr), 0);
  EXPECT_EQ(RunSurfaces(Pattern(1)), Pattern(99));  // face detection alone writes no output
}

TEST_F(PluginTest, ToggleRefinerynet) {
  EXPECT_EQ(zolt_toggle_refinerynet(context, 1), 0);
  EXPECT_EQ(store.GetAs<std::string>("EccTaskOverwhelm"), "1 6");
  // The number is stored as given, so 2 stays 2 in both keys and is not reduced to 1.
  EXPECT_EQ(zolt_toggle_refinerynet(context, 2), 0);
  EXPECT_EQ(store.GetAs<int>("EccRefineryNetEnabled"), 2);
  EXPECT_EQ(store.GetAs<int>("RefFp16"), 2);
  EXPECT_EQ(store.GetAs<std::string>("EccTaskOverwhelm"), "");
}

TEST_F(PluginTest, EffectsOffLeaveFramesAlone) {
  // With no effect on, the output is not even a copy of the input: it keeps what the host had in
  // it.
  const std::vector<uint8_t> input = Pattern(1), other = Pattern(99);
  EXPECT_EQ(RunSurfaces(input), other);

  for (bool texture : {false, true}) {
    MediaSample* in =
        texture ? TextureSample(device, input, kWidth, kHeight) : MemorySample(input, kWidth, kHeight, 704);
    MediaSample* out =
        texture ? TextureSample(device, other, kWidth, kHeight) : MemorySample(other, kWidth, kHeight, 640);
    EXPECT_EQ(zolt_process_frame(&context, in, out), 0);
    EXPECT_EQ(SampleFrame(in, kWidth, kHeight), input);
    EXPECT_EQ(SampleFrame(out, kWidth, kHeight), other);
    media_release(in);
    media_release(out);
  }

  int pitch = 0;
  size_t bytes = 0;
  ASSERT_EQ(media_surface_layout(kWidth, kHeight, &pitch, &bytes), 0);
  // These surfaces lie over the vectors, so the frame's effect can be read from the vectors
  // directly; they must live until the surfaces are destroyed.
  std::vector<uint8_t> in_memory(input), out_memory(other);
  GkSurface2DUP* in = media_create_memory_surface(context->deviceHandle, kWidth, kHeight, in_memory.data());
  GkSurface2DUP* out = media_create_memory_surface(context->deviceHandle, kWidth, kHeight, out_memory.data());
  EXPECT_EQ(zolt_process_frame3(&context, in, out), 0);
  EXPECT_EQ(in_memory, input);
  EXPECT_EQ(out_memory, other);
  media_destroy_memory_surface(context->deviceHandle, in);
  media_destroy_memory_surface(context->deviceHandle, out);
}

// Every entry takes only a handle of the kind that it wants.
TEST_F(PluginTest, RefusesHandlesOfAnotherKind) {
  MediaTexture* texture = media_create_texture(device, kWidth, kHeight, MEDIA_FORMAT_NV12);
  MediaSample* sample = media_create_texture_sample(texture);
  std::vector<uint8_t> frame = Pattern(1), memory(kFrameBytes);
  GkSurface2D* surface = media_create_surface(context->deviceHandle, kWidth, kHeight);
  GkSurface2DUP* memory_surface =
      media_create_memory_surface(context->deviceHandle, kWidth, kHeight, memory.data());
  // All four must exist, or the refusals below could come from a null handle and not from its
  // kind.
  ASSERT_TRUE(texture && sample && surface && memory_surface);

  // The casts get past the compiler's types, so the library has to recognise the kind of a handle
  // by itself.
  EXPECT_EQ(media_create_texture(reinterpret_cast<MediaDevice*>(sample), 64, 64, MEDIA_FORMAT_NV12), nullptr);
  EXPECT_EQ(media_map_texture(reinterpret_cast<MediaTexture*>(device), nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(media_create_texture_sample(reinterpret_cast<MediaTexture*>(sample)), nullptr);
  EXPECT_EQ(media_lock_sample(reinterpret_cast<MediaSample*>(texture), nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(media_create_surface(device, kWidth, kHeight), nullptr);  // a graphics device, not the runtime's
  EXPECT_EQ(media_create_memory_surface(sample, kWidth, kHeight, memory.data()), nullptr);
  EXPECT_EQ(zolt_process_frame(&context, reinterpret_cast<MediaSample*>(texture), sample), -1);
  ZoltContext* none = nullptr;
  // With no context yet, this entry would make one from the sample's size; a device in place of
  // the sample must leave the pointer null.
  EXPECT_EQ(zolt_process_frame(&none, reinterpret_cast<MediaSample*>(device), sample), -1);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(zolt_process_frame2(&context, reinterpret_cast<GkSurface2D*>(memory_surface), surface), -1);
  EXPECT_EQ(zolt_process_frame3(&context, memory_surface, reinterpret_cast<GkSurface2DUP*>(surface)), -1);
  EXPECT_LT(media_write_surface(reinterpret_cast<GkSurface2D*>(memory_surface), frame.data(), frame.size()),
            0);
  // After all the refusals the right handle still works, also as input and output at once.
  EXPECT_EQ(media_write_surface(surface, frame.data(), frame.size()), 0);
  EXPECT_EQ(zolt_process_frame2(&context, surface, surface), 0);
  // Surfaces belong to the runtime handle of this context, so they are destroyed before it goes.
  media_destroy_surface(context->deviceHandle, surface);
  media_destroy_memory_surface(context->deviceHandle, memory_surface);

  EXPECT_EQ(zolt_create_context(kWidth, kHeight, device, 1), nullptr);  // while another exists
  // With the old context out of the way, the next refusal can only be due to the sample given as a
  // device.
  zolt_destroy_context(context);
  EXPECT_EQ(zolt_create_context(kWidth, kHeight, sample, 1), nullptr);
  // Shows that the refused attempt does not count as the one context allowed, and gives TearDown
  // one to destroy.
  context = zolt_create_context(kWidth, kHeight, device, 1);
  EXPECT_NE(context, nullptr);
  media_release(sample);
  media_release(texture);
}

// Memory that runs out at any allocation while a surface is made throws nothing into the host: the surface is
// not made, or is made whole.
TEST_F(PluginTest, ASurfaceThatMemoryRunsOutForIsNotMadeOrIsWhole) {
  std::vector<uint8_t> frame = Pattern(1), memory(kFrameBytes);
  for (const bool in_memory : {false, true}) {
    int refused = 0;
    // Round 0 lets the first allocation fail, round 1 the second, and so on, until a round has
    // more allowance than the call needs and nothing fails.
    for (int allocations = 0;; ++allocations) {
      void* surface = nullptr;
      // Set right before the call, so that nothing else on this thread uses up the count. It is
      // per thread, so the plugin's workers neither spend it nor fail.
      test_memory::allocations_before_failure = allocations;
      EXPECT_NO_THROW(surface = in_memory ? static_cast<void*>(media_create_memory_surface(
                                                context->deviceHandle, kWidth, kHeight, memory.data()))
                                          : static_cast<void*>(
                                                media_create_surface(context->deviceHandle, kWidth, kHeight)))
          << allocations << " allocations";
      // The count returns to -1 only through the failure; a round without one leaves 0 or more. It
      // must be read before the next line clears it.
      const bool failed = test_memory::allocations_before_failure == -1;
      test_memory::allocations_before_failure = -1;
      // A failure does not have to end in null: the library may cope with it, and then the surface
      // is tested below like any other.
      refused += surface == nullptr;
      if (in_memory) {
        auto* made = static_cast<GkSurface2DUP*>(surface);
        if (made) {
          // A frame through the surface shows that it is whole and not half made.
          EXPECT_EQ(zolt_process_frame3(&context, made, made), 0);
        }
        // Also called with null, in the rounds where nothing was made.
        media_destroy_memory_surface(context->deviceHandle, made);
      } else {
        auto* made = static_cast<GkSurface2D*>(surface);
        if (made) {
          EXPECT_EQ(media_write_surface(made, frame.data(), frame.size()), 0);
        }
        media_destroy_surface(context->deviceHandle, made);
      }
      // The first round without a failure ends the loop. It must have made the surface, as nothing
      // stood in its way.
      if (!failed) {
        EXPECT_NE(surface, nullptr);
        EXPECT_GE(refused, 2) << "the runtime's allocation and the record's both fail";
        break;
      }
    }
  }
}

// The runtime surfaces that media.h makes go with their context, and are refused after it.
TEST_F(PluginTest, RefusesSurfacesOfAContextThatIsGone) {
  std::vector<uint8_t> frame = Pattern(1), memory(kFrameBytes);
  GkSurface2D* surface = media_create_surface(context->deviceHandle, kWidth, kHeight);
  GkSurface2DUP* memory_surface =
      media_create_memory_surface(context->deviceHandle, kWidth, kHeight, memory.data());
  ASSERT_TRUE(surface && memory_surface);
  // Copied now, because the context that holds this handle is about to be destroyed.
  void* runtime = context->deviceHandle;
  zolt_destroy_context(context);
  // Keeps TearDown from destroying the context a second time.
  context = nullptr;
  // From here on the surfaces and the runtime handle are stale. The calls pass them on purpose,
  // and those with a result answer with a negative number or null.
  media_destroy_surface(runtime, surface);
  media_destroy_memory_surface(runtime, memory_surface);
  EXPECT_LT(media_write_surface(surface, frame.data(), frame.size()), 0);
  EXPECT_LT(media_read_surface(surface, frame.data(), frame.size()), 0);
  EXPECT_EQ(media_create_surface(runtime, kWidth, kHeight), nullptr);
}

TEST_F(PluginTest, EffectsRunInTheirOrder) {
  // Switched on in another order than they run in; the order expected below is the plugin's own.
  zolt_toggle_background_concealment(context, 1);
  zolt_toggle_ecc(context, 1);
  zolt_toggle_face_centering(context, 1);
  zolt_toggle_face_beautify(context, 1);
  ASSERT_TRUE(Ready());
  // Drops what was recorded while the effects were being built and set up.
  journal.Take();
  const std::vector<uint8_t> input = Pattern(1);
  // The first two frames of concealment leave the output to the later steps.
  EXPECT_EQ(RunSurfaces(input), Plus(input, 4 + 8));
  // The pattern has no face, as the 0 after SetCropRect shows, so eye contact only resets its
  // health and its mark 2 is missing. Framing reads "in" because nothing has written the output
  // yet.
  EXPECT_THAT(journal.TakeFrameCalls(), ElementsAre("bc.Run skip", "ecc.ResetHealth", "crop.SetCropRect 0",
                                                    "crop.Run in", "fb.Run out"));
  RunSurfaces(input);
  EXPECT_EQ(journal.TakeFrameCalls()[0], "bc.Run skip");
  // Then concealment writes the output, and every later step reads and writes it.
  EXPECT_EQ(RunSurfaces(input), Plus(input, 1 + 4 + 8));
  EXPECT_THAT(journal.TakeFrameCalls(), ElementsAre("bc.Run draw", "ecc.ResetHealth", "crop.SetCropRect 0",
                                                    "crop.Run out", "fb.Run out"));

  // Without concealment framing reads the input, and beautification what framing wrote.
  zolt_toggle_background_concealment(context, 0);
  // Switching an effect off is applied by the workers too, so the frame has to wait for it.
  ASSERT_TRUE(Ready());
  EXPECT_EQ(RunSurfaces(input), Plus(input, 4 + 8));
  EXPECT_THAT(journal.TakeFrameCalls(),
              ElementsAre("ecc.ResetHealth", "crop.SetCropRect 0", "crop.Run in", "fb.Run out"));

  // Framing puts its crop window into record 0, and the faces are not in it.
  uint8_t records[340 * 8];
  // A byte that is still 0xEE afterwards was not written by the call.
  std::memset(records, 0xEE, sizeof records);
  zolt_get_face_result(context, records);
  int32_t rect[4];
  // The record begins with x, y, width and height as four 32-bit integers.
  std::memcpy(rect, records, sizeof rect);
  EXPECT_THAT(rect, ElementsAre(10, 20, 300, 200));
  // Byte 336 was written with 0; byte 337 and the start of record 1 at byte 340 were left alone.
  EXPECT_EQ(records[336], 0);
  EXPECT_EQ(records[337], 0xEE);
  EXPECT_EQ(records[340], 0xEE);
  float gaze[2];
  EXPECT_EQ(zolt_get_eye_gaze(context, &gaze[0], &gaze[1]), 0);
  EXPECT_THAT(gaze, ElementsAre(0.25f, -0.5f));
}

// With no step writing the output, the banner goes over a copy of the input on every entry. Through surfaces
// over host memory it once went over the output's old contents: the copy read no host memory and failed
// without a word.
TEST_F(PluginTest, TheBannerGoesOverTheInputThroughEveryEntry) {
  store.Set("Watermark", 1);
  store.Set("WatermarkPlacement", 1);  // the top 18 rows
  zolt_toggle_face_detection(context, 1);
  ASSERT_TRUE(Ready());
  const std::vector<uint8_t> input = Pattern(1), other = Pattern(99);
  // The banner's luma rows changed, and the rows below it in both planes kept the input.
  const auto banner_over_input = [&](const std::vector<uint8_t>& out) {
    // Compares whole rows of the packed frame. Rows from kHeight on are chroma, where one row
    // belongs to two luma rows.
    const auto same = [&](int first_row, int last_row) {
      return std::equal(out.begin() + first_row * kWidth, out.begin() + last_row * kWidth,
                        input.begin() + first_row * kWidth);
    };
    // 18 luma rows correspond to 9 chroma rows. The comparison starts at 20 and at kHeight + 10,
    // which leaves a small margin below the banner in both planes.
    return !same(0, 18) && same(20, kHeight) && same(kHeight + 10, kHeight * 3 / 2);
  };
  // The output began as Pattern(99), so rows equal to the input prove that the copy took place.
  EXPECT_TRUE(banner_over_input(RunSurfaces(input)));

  std::vector<uint8_t> in_memory(input), out_memory(other);
  GkSurface2DUP* in = media_create_memory_surface(context->deviceHandle, kWidth, kHeight, in_memory.data());
  GkSurface2DUP* out = media_create_memory_surface(context->deviceHandle, kWidth, kHeight, out_memory.data());
  EXPECT_EQ(zolt_process_frame3(&context, in, out), 0);
  // The banner must go into the copy and never into the host's own input.
  EXPECT_EQ(in_memory, input);
  EXPECT_TRUE(banner_over_input(out_memory));
  media_destroy_memory_surface(context->deviceHandle, in);
  media_destroy_memory_surface(context->deviceHandle, out);

  for (const bool texture : {false, true}) {
    MediaSample* in_sample =
        texture ? TextureSample(device, input, kWidth, kHeight) : MemorySample(input, kWidth, kHeight, 704);
    MediaSample* out_sample =
        texture ? TextureSample(device, other, kWidth, kHeight) : MemorySample(other, kWidth, kHeight, 640);
    EXPECT_EQ(zolt_process_frame(&context, in_sample, out_sample), 0);
    EXPECT_EQ(SampleFrame(in_sample, kWidth, kHeight), input) << texture;
    EXPECT_TRUE(banner_over_input(SampleFrame(out_sample, kWidth, kHeight))) << texture;
    media_release(in_sample);
    media_release(out_sample);
  }
}

TEST_F(PluginTest, FramesPassWhileAnEffectIsBuilt) {
  // Closed before the effect is switched on, so that its construction is certain to be held.
  gate.Close();
  // Otherwise concealment would leave the output of its first frames alone, and the mark expected
  // after the build would be missing.
  store.Set("BcInitialOutputSkip", 0);
  zolt_toggle_background_concealment(context, 1);
  gate.AwaitArrival();  // the builder holds the component lock
  const std::vector<uint8_t> input = Pattern(1);
  // The frame cannot get the lock, gives up and still returns 0; the output keeps its pattern.
  // RunSurfaces checks the return value.
  std::string log = Captured([&] { EXPECT_EQ(RunSurfaces(input), Pattern(99)); });
  EXPECT_THAT(log, HasSubstr("Lock timeout!"));
  // The construction is still held at the gate, so a short wait has to end in false.
  EXPECT_FALSE(Ready(20));
  gate.Open();
  EXPECT_TRUE(Ready());
  // The effect joins in from the first frame after the build, without being switched on again.
  EXPECT_EQ(RunSurfaces(input), Plus(input, 1));
  // Every later setting re-applies the parameters between two frames.
  zolt_set_bbexp_image_level(context, 16, 235);
  // The change is applied by a worker, so the test waits for the entry and does not expect it at
  // once.
  EXPECT_TRUE(journal.Await("bc.SetConfig 16 235"));
}

// An eye contact object that cannot be built is tried once for its settings: frames go on without it, and
// the settings that do not concern it start no new build.
TEST_F(PluginTest, EyeContactThatFailsToBuildIsNotRetriedUntilItsSettingsChange) {
  // Atomic because the factory runs on a worker while this thread reads the count.
  std::atomic<int> builds{0};
  zolt::EffectFactories failing = factories;
  failing.eyeContact = [&](const ecc::EccWrapperParams&) {
    ++builds;
    return std::shared_ptr<ecc::EyeContact>();
  };
  // Only one context may exist, and the factories must be in place before the next is made, so the
  // one from SetUp goes first.
  zolt_destroy_context(context);
  zolt::UseEffectFactories(&failing);
  context = zolt_create_context(kWidth, kHeight, device, 1);
  ASSERT_NE(context, nullptr);
  store.Set("BcInitialOutputSkip", 0);
  const std::vector<uint8_t> input = Pattern(1);
  const std::string log = Captured([&] {
    zolt_toggle_background_concealment(context, 1);
    zolt_toggle_ecc(context, 1);
    ASSERT_TRUE(Ready());
    for (int i = 0; i < 3; ++i) {
      // A new value in each round, 16, 17 and 18, so that there is a changed setting to apply each
      // time, though none that concerns eye contact.
      zolt_set_bbexp_image_level(context, 16 + i, 235);
      // Concealment's mark 1 is there in every frame. A frame that had met a build holding the
      // lock would have come back as Pattern(99).
      EXPECT_EQ(RunSurfaces(input), Plus(input, 1)) << i;  // not held back by a build
    }
    ASSERT_TRUE(Ready());
  });
  // The three settings have been applied by now, and still there was a single attempt.
  EXPECT_EQ(builds, 1);
  size_t told = 0;
  // Counts how often the message occurs, looking on from one character after the last match.
  for (size_t at = log.find("could not be built"); at != std::string::npos;
       at = log.find("could not be built", at + 1))
    ++told;
  EXPECT_EQ(told, 1u);
  // A setting that it is built with, or switching it off and on, tries again.
  PluginOf(context)->Set("EccFp16", 0);
  ASSERT_TRUE(Ready());
  EXPECT_EQ(builds, 2);
  // Off and on again count as a new start, even though no other setting has changed.
  zolt_toggle_ecc(context, 0);
  zolt_toggle_ecc(context, 1);
  ASSERT_TRUE(Ready());
  EXPECT_EQ(builds, 3);
  PluginOf(context)->Set("EccFp16", 1);
  // Lets the build that this change starts come to its end while `builds` and `failing`, which
  // belong to this test, still exist.
  ASSERT_TRUE(Ready());
}

TEST_F(PluginTest, SamplesOfBothKinds) {
  zolt_toggle_background_concealment(context, 1);
  // Lets concealment write from the first frame on, as every pair below gets just one.
  store.Set("BcInitialOutputSkip", 0);
  ASSERT_TRUE(Ready());
  const std::vector<uint8_t> input = Pattern(1), other = Pattern(99);
  // Packed rows in system memory are worked on in place, others through a copy.
  const struct {
    bool textureIn, textureOut;
    // In bytes, for samples in memory; textures are made without it, hence the 0.
    int pitchIn;
  } pairs[] = {
      {false, false, 768}, {false, false, kWidth}, {false, true, 768}, {true, false, 0}, {true, true, 0}};
  for (const auto& pair : pairs) {
    MediaSample* in = pair.textureIn ? TextureSample(device, input, kWidth, kHeight)
                                     : MemorySample(input, kWidth, kHeight, pair.pitchIn);
    MediaSample* out = pair.textureOut ? TextureSample(device, other, kWidth, kHeight)
                                       : MemorySample(other, kWidth, kHeight, 640);
    EXPECT_EQ(zolt_process_frame(&context, in, out), 0);
    // Whatever the kinds, the output is the input plus one mark, and the input stays as it was
    // even where its memory is used without a copy.
    EXPECT_EQ(SampleFrame(out, kWidth, kHeight), Plus(input, 1)) << pair.textureIn << pair.textureOut;
    EXPECT_EQ(SampleFrame(in, kWidth, kHeight), input) << pair.textureIn << pair.textureOut;
    media_release(in);
    media_release(out);
  }
  // In place.
  MediaSample* both = MemorySample(input, kWidth, kHeight, 640);
  // One sample as both ends gets the mark once, not twice.
  zolt_process_frame(&context, both, both);
  EXPECT_EQ(SampleFrame(both, kWidth, kHeight), Plus(input, 1));
  media_release(both);
}

TEST_F(PluginTest, SamplesThatDoNotFitAreSkipped) {
  store.Set("BcInitialOutputSkip", 0);
  zolt_toggle_background_concealment(context, 1);
  ASSERT_TRUE(Ready());
  const std::vector<uint8_t> input = Pattern(1), other = Pattern(99);
  MediaDevice* foreign = media_create_device();
  // Each differs from the context in one point: half the height, another pixel format, two columns
  // fewer, or a texture of another device.
  MediaSample* refused[] = {
      MemorySample(input, kWidth, kHeight / 2, kWidth),
      TextureSample(device, input, kWidth, kHeight, MEDIA_FORMAT_B8G8R8A8),
      TextureSample(device, input, kWidth - 2, kHeight),
      TextureSample(foreign, input, kWidth, kHeight),
  };
  // Each misfit is tried as the input and then as the output, beside a sample that fits.
  for (MediaSample* in : refused) {
    MediaSample* out = MemorySample(other, kWidth, kHeight, kWidth);
    // A misfit is no error to the host: the call returns 0 and skips the frame. A handle of the
    // wrong kind, in contrast, gives -1.
    EXPECT_EQ(zolt_process_frame(&context, in, out), 0);
    EXPECT_EQ(SampleFrame(out, kWidth, kHeight), other);
    EXPECT_EQ(zolt_process_frame(&context, out, in), 0);
    EXPECT_EQ(SampleFrame(out, kWidth, kHeight), other);
    media_release(in);
    media_release(out);
  }
  media_release(foreign);
}

TEST(Context, MadeFromTheFirstSample) {
  MediaDevice* device = media_create_device();
  ZoltContext* context = nullptr;
  // Below the smallest size of 320x240, so no context can be made from it and the pointer stays
  // null.
  MediaSample* small = TextureSample(device, Pattern(0, 300 * 200 * 3 / 2), 300, 200);
  EXPECT_EQ(zolt_process_frame(&context, small, small), -1);
  EXPECT_EQ(context, nullptr);
  MediaSample* frame = TextureSample(device, Pattern(0, 1280 * 720 * 3 / 2), 1280, 720);
  // The pointer is null, so the call makes a context of the sample's size, stores it there and
  // processes the frame with it.
  EXPECT_EQ(zolt_process_frame(&context, frame, frame), 0);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->width, 1280);
  EXPECT_EQ(context->height, 720);
  zolt_destroy_context(context);
  // Destroying does not clear the caller's pointer. Left as it was, the next call would take it
  // for a living context.
  context = nullptr;
  // A sample in memory comes without a graphics device, and its size alone is enough for a
  // context.
  MediaSample* memory = media_create_memory_sample(1280, 720, 1280);
  EXPECT_EQ(zolt_process_frame(&context, memory, memory), 0);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->height, 720);
  zolt_destroy_context(context);
  for (MediaSample* sample : {small, frame, memory}) media_release(sample);
  media_release(device);
}

TEST(PrivacyMode, RisesWithASecondFace) {
  ZoltPrivacyMode privacy;
  std::vector<int> statuses;
  for (int faces : {0, 1, 2, 2, 3, 1, 0, 2, 3, 2, 1, 0, 0, 1}) {
    privacy.Update(faces);
    statuses.push_back(privacy.GetStatus());
  }
  // The status is 1 only for an update that raises the count to two or more: 1 to 2 and 2 to 3
  // give 1, while 2 to 2, 3 to 2 and 0 to 1 give 0.
  EXPECT_THAT(statuses, ElementsAre(0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0));
  ZoltPrivacyMode fresh;
  fresh.Update(3);
  // With nothing before it, a first count of 3 is a rise as well.
  EXPECT_EQ(fresh.GetStatus(), 1);
}

TEST_F(PluginTest, PrivacyStatusThroughTheApi) {
  EXPECT_EQ(zolt_get_privacy_mode_status(context), 0);
  zolt_toggle_privacy_mode(context, 1);
  // The pattern shows no face, so the status and the number stay 0 although the mode is on.
  RunSurfaces(Pattern(1));
  EXPECT_EQ(zolt_get_privacy_mode_status(context), 0);
  EXPECT_EQ(zolt_get_face_number(context), 0);
  uint8_t records[340];
  std::memset(records, 0xEE, sizeof records);
  zolt_get_face_result(context, records);
  EXPECT_EQ(records[0], 0xEE);  // no face: nothing written
  zolt_toggle_privacy_mode(context, 0);
  EXPECT_EQ(zolt_get_privacy_mode_status(context), 0);
}

TEST_F(PluginTest, BackgroundImages) {
  // Names of this process alone: other runs of the test may share the temporary folder.
  const std::string folder = testing::TempDir() + std::to_string(getpid());
  const std::string small = folder + "bg_64x48.nv12", wrong = folder + "bg_640x360.nv12";
  // 64 * 48 * 3 / 2 = 4608 bytes are needed; the 10 beyond them do no harm.
  std::ofstream(small, std::ios::binary) << std::string(64 * 48 * 3 / 2 + 10, '\x7f');
  // 100 bytes, where the size in the name asks for 640 * 360 * 3 / 2 = 345600.
  std::ofstream(wrong, std::ios::binary) << std::string(100, '\x7f');
  // Set before the two switches, so the image is known when concealment is built.
  zolt_set_background_url(context, small.c_str());
  zolt_toggle_background_replacement(context, 1);
  zolt_toggle_background_concealment(context, 1);
  EXPECT_TRUE(journal.Await("bc.SetFlags 1 64x48"));
  // A file too short for its size leaves a blank background of the size before.
  std::string log = Captured([&] {
    zolt_set_background_url(context, wrong.c_str());
    // The first Await took its entry away, so this one waits for a new call. Waiting inside the
    // capture also lets the worker's messages get into the log.
    EXPECT_TRUE(journal.Await("bc.SetFlags 1 64x48"));
  });
  EXPECT_THAT(log, HasSubstr("bg_width: 640, bg_height: 360"));
  EXPECT_THAT(log, HasSubstr("Fail to load background image file, the size is wrong 100 vs 345600"));
  // A missing file says so, and nothing of the size its name gives.
  log = Captured([&] {
    zolt_set_background_url(context, (testing::TempDir() + "gone_320x240.nv12").c_str());
    EXPECT_TRUE(journal.Await("bc.SetFlags 1 64x48"));
  });
  EXPECT_THAT(log, HasSubstr("Fail to load background image file, file does not exist"));
  // The size is not reported for a file that could not be opened, although its name has one.
  EXPECT_THAT(log, Not(HasSubstr("bg_width")));
  std::remove(small.c_str());
  std::remove(wrong.c_str());
}

TEST_F(PluginTest, SettersDuringFrames) {
  zolt_toggle_face_detection(context, 1);
  std::atomic<bool> done{false};
  std::thread setter([&] {
    // The switches follow different periods, 2, 3, 4 and 5, so their combinations repeat only
    // after 60 rounds. Effects are thus built, dropped and set up again while frames run.
    for (int i = 0; !done; ++i) {
      zolt_toggle_background_concealment(context, i % 3 == 0);
      zolt_toggle_privacy_mode(context, i % 2);
      store.Set("Watermark", i % 4 == 0 ? 1 : 0);
      store.Set("WatermarkPlacement", i % 3);
      zolt_toggle_face_centering(context, i % 5 == 0);
      zolt_set_mv_filter(context, 0.25f, 0.002f, 1);
      zolt_set_fld_filter(context, 0.03f, 0.0001f, 1);
      zolt_set_power_saving_mode(context, i % 2 == 0);
      zolt_toggle_ecc(context, i % 2);
    }
  });
  for (int frame = 0; frame < 40; ++frame) {
    // Which effects take part depends on timing, so the result is not compared. RunSurfaces still
    // checks that each call succeeds and that the input is kept.
    RunSurfaces(Pattern(static_cast<uint8_t>(frame)));
    float x, y;
    // The queries run between frames because they read the state that the setter is changing
    // meanwhile.
    zolt_get_eye_gaze(context, &x, &y);
    uint8_t records[340 * 8];
    zolt_get_face_result(context, records);
    zolt_get_privacy_mode_status(context);
    zolt_get_weights(context);
  }
  // Must come before join, as the setter's loop ends only through it.
  done = true;
  setter.join();
  // Once the setter has stopped, the workers must catch up with the last settings.
  EXPECT_TRUE(Ready());
}

TEST(ParseFrameSize, FirstSizeInTheName) {
  const struct {
    const char* name;
    uint32_t width, height;
  } cases[] = {
      {"/videos/talk_1280x720.nv12", 1280, 720},
      {"a640x480b", 640, 480},
      {"/1920x1080/clip_640x360.nv12", 1920, 1080},
      {"12ax34x56", 34, 56},
      {"none.nv12", ~0u, ~0u},
      {"99999999999x5", ~0u, ~0u},
      {"x12x", ~0u, ~0u},
  };
  for (const auto& c : cases) {
    // Starting from 0 shows that the function itself writes ~0u when it finds nothing.
    uint32_t width = 0, height = 0;
    ParseFrameSize(c.name, &width, &height);
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
  }
  // The places for the results may be null, even when the name has a size.
  ParseFrameSize("1x1", nullptr, nullptr);
}

}  // namespace
