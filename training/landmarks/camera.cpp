// What poor light and a cheap camera do to a picture.
#include "training/landmarks/camera.h"

#include <array>

namespace training {
namespace {

// UnitNoise holds twice this many values. A row starts at a random place below it and reads one
// value per pixel, so images up to this wide stay inside the table.
constexpr size_t kNoiseLength = 1 << 16;

// A block of the picture's corner, pasted anywhere: a hand, a cup, a microphone.
void Occlude(GrayPhoto& image, Random& random) {
  const auto part = [&](int size) { return static_cast<int>(size * random.Uniform(0.08f, 0.25f)); };
  const int width = part(image.width), height = part(image.height);
  const int left = static_cast<int>(random.Below(image.width - width));
  const int top = static_cast<int>(random.Below(image.height - height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.At(left + x, top + y) = image.At(x, y);
  }
}

// The filter 1 2 1 between pixels `step` apart.
void Blur(GrayPhoto& image, size_t step) {
  // The filter reads from a copy, because in place it would take in neighbours that are already
  // blurred.
  const std::vector<uint8_t> sharp = image.pixels;
  const uint8_t* const in = sharp.data();
  uint8_t* const out = image.pixels.data();
  // The picture counts as one flat array: step 1 filters along rows, a step of the width along
  // columns. The first and last `step` pixels keep their values. Levels 10, 20, 30 give (10 + 40 +
  // 30 + 2) >> 2 = 20.
  for (size_t i = step; i < sharp.size() - step; ++i)
    out[i] = (in[i - step] + 2 * in[i] + in[i + step] + 2) >> 2;
}

const std::vector<float>& UnitNoise() {
  static const auto noise = [] {
    Random random(0);
    std::vector<float> values(2 * kNoiseLength);
    for (float& value : values) value = random.Normal(1);
    return values;
  }();
  return noise;
}

void Expose(GrayPhoto& image, Random& random) {
  const float gamma = std::exp(random.Normal(0.25f));
  // With gamma 1, even light and no noise, the usual gain takes white to 219.3 + 16.5, stored as
  // 235, and black to 16.
  const float gain = random.Chance(0.3f) ? random.Uniform(0.35f, 1.3f) : 0.86f;
  std::array<float, 256> tone;
  for (int i = 0; i < 256; ++i) tone[i] = gain * 255 * std::pow(i / 255.0f, gamma);
  const float slope_x = random.Normal(0.4f) / image.width, slope_y = random.Normal(0.25f) / image.height;
  const float noise_level = random.LogUniform(0.3f, 4);
  for (int y = 0; y < image.height; ++y) {
    const float* const noise = &UnitNoise()[random.Below(kNoiseLength)];
    // The light at column 0. Adding slope_x * x per pixel brings the factor to 1 at the picture's
    // centre.
    const float row_light = 1 + slope_y * (y - image.height / 2.0f) - slope_x * image.width / 2;
    uint8_t* const row = &image.At(0, y);
    for (int x = 0, width = image.width; x < width; ++x) {
      const float value = 16.5f + tone[row[x]] * (row_light + slope_x * x) + noise_level * noise[x];
      row[x] = static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
    }
  }
}

}  // namespace

void Degrade(GrayPhoto& image, Random& random) {
  // The block goes in first, so that it gets the same blur, light and noise as the rest. Noise
  // comes last and stays sharp.
  if (random.Chance(0.12f)) Occlude(image, random);
  if (random.Chance(0.2f)) {
    Blur(image, 1);
    Blur(image, image.width);
  }
  if (random.Chance(0.1f)) Blur(image, 1 + random.Below(2));  // sideways motion
  Expose(image, random);
}

}  // namespace training
