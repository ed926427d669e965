// How the plugin makes each effect. An effect wires itself in by making its object here.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "packages/effects/background_concealment.h"
#include "packages/effects/eye_contact.h"
#include "packages/effects/face_beautifier.h"
#include "packages/effects/face_framing.h"

namespace zolt {

struct EffectFactories {
  std::function<std::shared_ptr<ecc::EyeContact>(const ecc::EccWrapperParams&)> eyeContact;
  std::function<std::shared_ptr<bc::Concealment>(GkDevice*, const std::string& weightsUrl,
                                                 const bc::BGConcealmentParams&)>
      concealment;
  std::function<std::shared_ptr<framing::Framing>(const framing::FaceCropParams&)> framing;
  std::function<std::shared_ptr<fb::Beautifier>(const fb::FaceBeautifierParams&)> beautifier;
};

// The effects of this build. A factory may give none: that effect then stays absent.
EffectFactories BuiltInEffects();

// What plugins made from now on use; tests put stand-ins here. Null restores the built-in ones.
void UseEffectFactories(const EffectFactories* factories);
EffectFactories CurrentEffectFactories();

}  // namespace zolt
