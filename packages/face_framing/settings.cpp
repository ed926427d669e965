// The configuration that face framing reads.
#include "packages/face_framing/settings.h"

#include <cmath>

#include "packages/effects/settings.h"

namespace framing {

int Int(const char* key) { return effects::ReadSettingAs<int>(key); }

std::vector<float> Floats(const char* key, size_t count, float fallback) {
  std::vector<float> values = effects::ReadSettingAs<std::vector<float>>(key);
  if (values.size() < count) values.resize(count, fallback);
  return values;
}

float Zoom() { return Floats("FaceFramerCropSizeRatio", 1, NAN)[0]; }

std::string String(const char* key) { return effects::ReadSettingAs<std::string>(key); }

}  // namespace framing
