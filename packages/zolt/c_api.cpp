// The exported functions: each checks the context, builds a value and calls one operation of the plugin.
#include <string>
#include <vector>

#include "gk4nn/core/logger.h"
#include "gk4nn/core/memory_factory.h"
#include "packages/zolt/runtime_handles.h"
#include "packages/zolt/zolt_plugin.h"
#include "platform/media/sample.h"
#include "zolt/zolt.h"

// Turns plain C calls into named values that one ZoltPlugin per context reads or writes. Setters
// wrap their arguments in a std::any of a chosen type and getters pass an address to fill; both
// run inside Guarded, which logs an exception and returns a fixed result. Frame calls check their
// handles, wait if the context asks for it, and then process. zolt_create_context registers the
// plugin's device, which the surface calls later look up, and zolt_destroy_context takes both down
// again. The assertion stops the build when the size of ZoltFaceResult moves away from 340 bytes.
static_assert(sizeof(ZoltFaceResult) == 340);

namespace {

// A null context and a context without a plugin both give null, so callers test one pointer. The
// cast relies on the field holding a ZoltPlugin pointer, as zolt_create_context stores it.
ZoltPlugin* PluginOf(const ZoltContext* context) {
  return context ? static_cast<ZoltPlugin*>(context->plugin) : nullptr;
}

// Runs the body; whatever it throws becomes `fallback`.
template <class Result, class Body>
Result Guarded(Result fallback, Body body) noexcept {
  // The function is noexcept, so an exception thrown outside this block, for instance by the
  // logging in a handler, would end the process instead of reaching the C caller.
  try {
    return body();
  } catch (const std::exception& failure) {
    GK_LOG(kError, "%s", failure.what());
  } catch (...) {
    GK_LOG(kError, "Unknown failure");
  }
  return fallback;
}

// Returns what the plugin's Set returns, or -1 without a plugin or after an exception. The
// argument's static type is what the std::any will hold, so each exported setter has to pick it
// with care.
int SetParameter(ZoltContext* context, const char* name, std::any value) {
  return Guarded(-1, [&] {
    ZoltPlugin* plugin = PluginOf(context);
    return plugin ? plugin->Set(name, std::move(value)) : -1;
  });
}

// Makes the std::any hold a std::string with its own copy of the text; a literal given straight to
// SetParameter would be held as a const char pointer.
int SetStringParameter(ZoltContext* context, const char* name, std::string value) {
  return SetParameter(context, name, std::move(value));
}

// Turns a braced list into a std::vector<float>, the type that the defaults give to float
// settings, even to those with a single number.
int SetFloats(ZoltContext* context, const char* name, std::vector<float> values) {
  return SetParameter(context, name, std::move(values));
}

// Gives T{} without a plugin, after an exception, or when Get writes nothing, so a caller can't
// tell a failure from a true zero.
template <class T>
T GetValue(ZoltContext* context, const char* name) {
  return Guarded(T{}, [&] {
    T value{};
    if (ZoltPlugin* plugin = PluginOf(context)) plugin->Get(name, &value);
    return value;
  });
}

// Both bounds are inclusive. The 64-bit parameters take int and uint32_t alike without changing
// the value: a width of 4294967295 stays too large instead of turning into -1.
bool InRange(int64_t width, int64_t height) {
  return width >= ZOLT_MIN_WIDTH && width <= ZOLT_MAX_WIDTH && height >= ZOLT_MIN_HEIGHT &&
         height <= ZOLT_MAX_HEIGHT;
}

// The size and device of a sample's frame, as its buffer tells them.
bool GetSampleProperties(platform::Sample* sample, uint32_t* width, uint32_t* height, void** device) {
  if (!sample) return false;
  uint32_t w = 0, h = 0;
  void* graphics = nullptr;
  // A texture describes itself and names its device. Without one the size is worked out from the
  // locked memory, and the device stays null.
  if (const platform::Texture* texture = sample->GetTexture()) {
    w = static_cast<uint32_t>(texture->GetDesc().width);
    h = static_cast<uint32_t>(texture->GetDesc().height);
    graphics = texture->GetDevice();
  } else {
    const platform::Sample::Lock2D lock = sample->Lock();
    // A pitch of 0 would divide by zero below, and a negative one would become a huge unsigned
    // width.
    if (lock.pitch <= 0) return false;
    w = static_cast<uint32_t>(lock.pitch);
    // The image has one and a half bytes per pixel, so two thirds of the length is the full-size
    // plane: 1382400 bytes at a pitch of 1280 give 921600 / 1280 = 720 rows. The 64-bit product
    // keeps the doubling from overflowing.
    h = ((2 * uint64_t{lock.length}) / 3) / static_cast<uint32_t>(lock.pitch);
  }
  if (width) *width = w;
  if (height) *height = h;
  if (device) *device = graphics;
  return true;
}

// The common body of zolt_process_frame2 and zolt_process_frame3, which differ in the surface
// type, the kind it is registered under and the function that wraps it. Unlike zolt_process_frame
// it never makes a context, because the surfaces must already belong to the device of an existing
// one.
template <class Runtime, zolt::RuntimeHandles::Kind kKind,
          gk::Surface (*kWrap)(GkDevice*, Runtime*, int, int, gk::Format)>
int ProcessSurfaces(ZoltContext** context, Runtime* in, Runtime* out) {
  return Guarded(-1, [&] {
    if (!context || !*context) return -1;
    ZoltContext& c = **context;
    // Surfaces that media.h made on this context's device, and nothing else.
    const auto& handles = zolt::RuntimeHandles::Instance();
    // Both surfaces have to pass before kWrap receives either pointer.
    if (!handles.IsSurface(in, kKind, c.deviceHandle) || !handles.IsSurface(out, kKind, c.deviceHandle))
      return -1;
    auto* device = static_cast<GkDevice*>(c.deviceHandle);
    // Size and format are not read from the surfaces: they are taken to be NV12 at the size the
    // context was created with.
    const gk::Surface input = kWrap(device, in, c.width, c.height, gk::Format::kNv12);
    const gk::Surface output = kWrap(device, out, c.width, c.height, gk::Format::kNv12);
    ZoltPlugin* plugin = PluginOf(&c);
    if (!plugin) return -1;
    // A new context has a waitMs of 0, which skips the wait.
    if (c.waitMs > 0) plugin->WaitFeaturesReady(c.waitMs);
    plugin->ProcessFrame(input, output);
    return 0;
  });
}

}  // namespace

extern "C" {

// Returns null on every failure. On success the caller owns the context and gives it back through
// zolt_destroy_context.
ZoltContext* zolt_create_context(int width, int height, void* graphicsDevice, unsigned bit) {
  return Guarded<ZoltContext*>(nullptr, [&]() -> ZoltContext* {
    if (!InRange(width, height)) return nullptr;
    // A null device is allowed and skips this check; only a handle that is given must prove to be
    // a device.
    if (graphicsDevice && !platform::Object::FromHandle<platform::Device>(graphicsDevice)) {
      GK_LOG(kError, "zolt_create_context: the graphics device is not a MediaDevice");
      return nullptr;
    }
    auto context = std::make_unique<ZoltContext>();
    std::unique_ptr<ZoltPlugin> plugin = ZoltPlugin::Create(width, height, graphicsDevice, bit);
    context->width = width;
    context->height = height;
    context->waitMs = 0;
    void* device = nullptr;
    // The device is asked of the plugin rather than copied from the argument, which may be null.
    // If there is still none, the two unique_ptrs free the plugin and the context on return.
    plugin->Get("deviceHandle", &device);
    if (!device) return nullptr;
    zolt::RuntimeHandles::Instance().AddDevice(device);
    context->deviceHandle = device;
    // Nothing from here on can throw, so ownership passes to the raw pointers without a leak.
    context->plugin = plugin.release();
    return context.release();
  });
}

void zolt_destroy_context(ZoltContext* context) {
  Guarded(0, [&] {
    if (!context) return 0;
    std::unique_ptr<ZoltContext> owned(context);
    // Goes first, so that the surface calls no longer accept this device's surfaces while the
    // plugin shuts down.
    zolt::RuntimeHandles::Instance().RemoveDevice(context->deviceHandle);  // with the surfaces on it
    // Locals die in reverse order, so the plugin is deleted before the context, even when Shutdown
    // throws.
    std::unique_ptr<ZoltPlugin> plugin(PluginOf(context));
    context->plugin = nullptr;
    if (plugin) plugin->Shutdown();
    return 0;
  });
}

int zolt_process_frame(ZoltContext** context, MediaSample* in, MediaSample* out) {
  return Guarded(-1, [&] {
    auto* input = platform::Object::FromHandle<platform::Sample>(in);
    auto* output = platform::Object::FromHandle<platform::Sample>(out);
    if (!context || !input || !output) return -1;
    if (!*context) {
      uint32_t width = 0, height = 0;
      void* device = nullptr;
      // The first frame fixes the size of the context, which the caller then owns. If creation
      // fails, the pointer stays null, this call returns -1 and the next one tries again.
      if (GetSampleProperties(input, &width, &height, &device) && InRange(width, height))
        *context = zolt_create_context(static_cast<int>(width), static_cast<int>(height), device, 1);
    }
    ZoltPlugin* plugin = PluginOf(*context);
    if (!plugin) return -1;
    if ((*context)->waitMs > 0) plugin->WaitFeaturesReady((*context)->waitMs);
    plugin->ProcessFrame_MF(input, output);
    return 0;
  });
}

int zolt_process_frame2(ZoltContext** context, GkSurface2D* in, GkSurface2D* out) {
  return ProcessSurfaces<GkSurface2D, zolt::RuntimeHandles::Kind::kSurface2D, gk::WrapSurface2D>(context, in,
                                                                                                 out);
}

int zolt_process_frame3(ZoltContext** context, GkSurface2DUP* in, GkSurface2DUP* out) {
  return ProcessSurfaces<GkSurface2DUP, zolt::RuntimeHandles::Kind::kSurface2DUP, gk::WrapSurface2DUP>(
      context, in, out);
}

int zolt_get_eye_gaze(ZoltContext* context, float* x, float* y) {
  return Guarded(-1, [&] {
    ZoltPlugin* plugin = PluginOf(context);
    if (!plugin) return -1;
    // Starts at zero so that the outputs are defined even if Get writes nothing. Either output
    // pointer may be null.
    float gaze[2] = {0, 0};
    plugin->Get("eyeGaze", gaze);
    if (x) *x = gaze[0];
    if (y) *y = gaze[1];
    return 0;
  });
}

int zolt_get_face_number(ZoltContext* context) { return GetValue<int32_t>(context, "faceNumber"); }

// Returns 0 on every path; without a plugin, `out` is left untouched.
int zolt_get_face_result(ZoltContext* context, void* out) {
  return Guarded(0, [&] {
    if (ZoltPlugin* plugin = PluginOf(context)) plugin->Get("faceResult", out);
    return 0;
  });
}

int zolt_get_privacy_mode_status(ZoltContext* context) {
  return GetValue<int32_t>(context, "privacyModeStatus");
}

float zolt_get_weights(ZoltContext* context) { return GetValue<float>(context, "runningWeight"); }

int zolt_set_background_url(ZoltContext* context, const char* path) {
  // A std::string must not be built from a null pointer, so null is turned away before the
  // conversion.
  return path ? SetStringParameter(context, "BackgroundUrl", path) : -1;
}
int zolt_set_bbexp_background_div(ZoltContext* context, int divider) {
  return SetParameter(context, "bbexpBackgroundDiv", divider);
}
int zolt_set_bbexp_image_level(ZoltContext* context, int low, int high) {
  return SetParameter(context, "bbexpImageLevel", std::vector<int>{low, high});
}
int zolt_set_bbexp_interval(ZoltContext* context, int frames) {
  return SetParameter(context, "bbexpInterval", frames);
}
int zolt_set_bbexp_matte_round(ZoltContext* context, int rounding) {
  return SetParameter(context, "bbexpMatteRound", rounding);
}
int zolt_set_bbexp_threshold(ZoltContext* context, float a, float b, float c, float d) {
  return SetFloats(context, "bbexpMatteThreshold", {a, b, c, d});
}
int zolt_set_bc_test_mode(ZoltContext* context, bool on) {
  // The switch is sent as an int because a std::any holding a bool is another type than the int in
  // the defaults. The other bool setters do the same.
  return SetParameter(context, "BcTestMode", on ? 1 : 0);
}
int zolt_set_blending_factor(ZoltContext* context, float factor) {
  return SetFloats(context, "blendingFactor", {factor});
}
int zolt_set_ecc_gradual_mask(ZoltContext* context, bool on) {
  return SetParameter(context, "EccGradualMaskEnabled", on ? 1 : 0);
}
int zolt_set_face_framer_smooth_control(ZoltContext* context, float alpha, float beta) {
  return SetFloats(context, "FaceFramerFilter", {alpha, beta});
}
int zolt_set_face_framer_smooth_thresh(ZoltContext* context, int pixels) {
  return SetParameter(context, "FaceFramerSmoothThresh", pixels);
}
int zolt_set_face_framer_trigger_dist(ZoltContext* context, float distance) {
  return SetFloats(context, "FaceFramerTriggerDist", {distance});
}
int zolt_set_fb_circles_removal(ZoltContext* context, int strength) {
  return SetParameter(context, "CirclesRemoval", strength);
}
int zolt_set_fb_eye_bags_removal(ZoltContext* context, int strength) {
  return SetParameter(context, "EyeBagsRemoval", strength);
}
int zolt_set_fb_eye_wrinkles_removal(ZoltContext* context, int strength) {
  return SetParameter(context, "EyeWrinklesRemoval", strength);
}
int zolt_set_fb_skin_smooth(ZoltContext* context, int strength) {
  return SetParameter(context, "SkinSmooth", strength);
}
int zolt_set_fld_filter(ZoltContext* context, float alpha, float beta, float dt) {
  return SetFloats(context, "fldFilter", {alpha, beta, dt});
}
int zolt_set_gxr_turbo(ZoltContext* context, bool on) {
  return SetParameter(context, "VexTurboHint", on ? 1 : 0);
}
int zolt_set_manual_weight(ZoltContext* context, float x, float y) {
  if (!PluginOf(context)) return -1;
  // The single | runs both writes even if one fails, and 0 | -1 is -1, so the result is 0 only
  // when both return 0.
  return SetFloats(context, "manualWeightY", {y}) | SetFloats(context, "manualWeightX", {x});
}
int zolt_set_mv_filter(ZoltContext* context, float alpha, float beta, float dt) {
  return SetFloats(context, "mvFilter", {alpha, beta, dt});
}
int zolt_set_ng_net(ZoltContext* context, bool on) {
  return SetParameter(context, "EccNgEnabled", on ? 1 : 0);
}
int zolt_set_power_saving_mode(ZoltContext* context, bool on) {
  return SetParameter(context, "PowerSave", on ? 1 : 0);
}
// Changes this one key only, while zolt_toggle_refinerynet also writes RefFp16 and
// EccTaskOverwhelm.
int zolt_set_refinery_net(ZoltContext* context, bool on) {
  return SetParameter(context, "EccRefineryNetEnabled", on ? 1 : 0);
}
int zolt_set_sr_control(ZoltContext* context, float a, float b, float c) {
  return SetFloats(context, "FaceFramerSrCtrl", {a, b, c});
}
int zolt_set_sr_feathering(ZoltContext* context, float feathering) {
  return SetFloats(context, "SrFeathering", {feathering});
}
int zolt_set_sr_trigger_scale(ZoltContext* context, float scale) {
  return SetFloats(context, "SrTriggerScale", {scale});
}
int zolt_set_verbose(ZoltContext* context, int level) { return SetParameter(context, "Verbose", level); }

int zolt_toggle_background_concealment(ZoltContext* context, int on) {
  // The toggles pass their int unchanged; ConfigStore reads any nonzero switch as on.
  return SetParameter(context, "BackgroundBlurEnabled", on);
}
int zolt_toggle_background_replacement(ZoltContext* context, int on) {
  return SetParameter(context, "BackgroundReplacement", on);
}
int zolt_toggle_ecc(ZoltContext* context, int on) { return SetParameter(context, "EccEnabled", on); }
int zolt_toggle_face_beautify(ZoltContext* context, int on) {
  return SetParameter(context, "FaceBeautifierEnabled", on);
}
int zolt_toggle_face_centering(ZoltContext* context, int on) {
  return SetParameter(context, "FaceFramerEnabled", on);
}
int zolt_toggle_face_detection(ZoltContext* context, int on) {
  return SetParameter(context, "FaceDetectionEnabled", on);
}
int zolt_toggle_face_framer_blur(ZoltContext* context, int on) {
  return SetParameter(context, "FaceFramerBlurEnabled", on);
}
int zolt_toggle_face_framer_smooth(ZoltContext* context, int on) {
  return SetParameter(context, "FaceFramerSmoothEnabled", on);
}
int zolt_toggle_face_framer_sr(ZoltContext* context, int on) {
  return SetParameter(context, "FaceFramerSR", on);
}
int zolt_toggle_privacy_mode(ZoltContext* context, int on) {
  return SetParameter(context, "PrivacyEnabled", on);
}

int zolt_toggle_refinerynet(ZoltContext* context, int v) {
  return Guarded(-1, [&] {
    // Both keys take v as it is and their results are dropped; the return value is that of the
    // EccTaskOverwhelm write alone.
    if (PluginOf(context)) {
      SetParameter(context, "EccRefineryNetEnabled", v);
      SetParameter(context, "RefFp16", v);
    }
    // Only exactly 1 takes this branch: a v of 2 is still entered in the two keys above but
    // follows the other path here.
    if (v == 1) {
      const int result = SetStringParameter(context, "EccTaskOverwhelm", "1 6");
      GK_LOG(kDebug,
             "zolt_toggle_refinerynet EccRefineryNetEnabled is 1, EccTaskOverwhelm set is %s, ret = %d",
             "1 6", result);
      return result;
    }
    const int result = PluginOf(context) ? SetStringParameter(context, "EccTaskOverwhelm", "") : -1;
    GK_LOG(kDebug,
           "zolt_toggle_refinerynet EccRefineryNetEnabled is 0, EccTaskOverwhelm set is null, ret = %d",
           result);
    return result;
  });
}

}  // extern "C"
