// The effects of this build.
#include "packages/zolt/effect_factories.h"

#include <any>
#include <mutex>

#include "packages/background_concealment/bg_concealment.h"
#include "packages/ecc/wrapper.h"
#include "packages/face_beautification/zolt_face_beautification.h"
#include "packages/face_framing/zolt_face_cropper.h"
#include "packages/zolt/config/config_store.h"

namespace zolt {
namespace {

// Builds the table of functions that make the effects, and keeps the table in use. That table is
// one process-wide object, made on first use from BuiltInEffects and then replaced or copied out
// under g_mutex. Callers receive a copy, so a later replacement does not reach those who already
// hold one.
std::mutex g_mutex;

// The caller must hold g_mutex for as long as it uses the reference.
EffectFactories& Current() {
  static EffectFactories factories = BuiltInEffects();
  return factories;
}

}  // namespace

EffectFactories BuiltInEffects() {
  // Each effect that is ready makes its object in its factory; until then the factory gives none.
  return {
      .eyeContact =
          [](const ecc::EccWrapperParams& params) {
            auto wrapper = std::make_shared<ecc::EccWrapper>(params);
            // A wrapper that is not ready is dropped here, and CreateEcc takes the null as a
            // failed build.
            return wrapper->IsReady() ? std::shared_ptr<ecc::EyeContact>(wrapper) : nullptr;
          },
      .concealment =
          [](GkDevice* device, const std::string& weightsUrl, const bc::BGConcealmentParams& params) {
            return std::shared_ptr<bc::Concealment>(
                std::make_shared<bc::BGConcealment>(device, weightsUrl, params));
          },
      .framing = [](const framing::FaceCropParams& p) -> std::shared_ptr<framing::Framing> {
        return std::make_shared<framing::ZoltFaceCrop>(static_cast<int>(p.width), static_cast<int>(p.height),
                                                       p.device, p.programs);
      },
      .beautifier = [](fb::FaceBeautifierParams params) -> std::shared_ptr<fb::Beautifier> {
        // A limit that is not an integer is none.
        const std::any limit = ConfigStore::Instance().Get("FaceBeautifierMaxFaceNum");
        const int* held = std::any_cast<int>(&limit);
        // Zero and negative limits also become 0. `params` is the lambda's own copy, so the
        // caller's stays unchanged.
        params.maxFaces = held && *held > 0 ? static_cast<uint32_t>(*held) : 0;
        return std::make_shared<ZoltFaceBeautifier>(params);
      },
  };
}

void UseEffectFactories(const EffectFactories* factories) {
  const std::lock_guard lock(g_mutex);
  Current() = factories ? *factories : BuiltInEffects();
}

EffectFactories CurrentEffectFactories() {
  const std::lock_guard lock(g_mutex);
  return Current();
}

}  // namespace zolt
