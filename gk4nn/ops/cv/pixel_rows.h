// Vector routines on rows of pixels, for the processor at hand. Rows may have any length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gk::vis {

constexpr int kGatherSlack = 64;

struct PixelRows {
  // out[i] = a[i] + weight * (b[i] - a[i])
  void (*lerp_bytes)(float* out, int count, const uint8_t* a, const uint8_t* b, float weight);
  void (*lerp_floats)(float* out, int count, const float* a, const float* b, float weight);
  // out[i] = a[i] + weight * (b[i] - a[i]), rounded and saturated.
  void (*lerp_to_bytes)(uint8_t* out, int count, const float* a, const float* b, float weight);
  // out[i] = row[first[i]] + weight[i] * (row[second[i]] - row[first[i]]), bytes rounded and saturated.
  // Both indices ascend, and `row` is readable for kGatherSlack values past the last that one names.
  void (*gather_bytes)(uint8_t* out, int count, const float* row, const int32_t* first, const int32_t* second,
                       const float* weight);
  void (*gather_floats)(float* out, int count, const float* row, const int32_t* first, const int32_t* second,
                        const float* weight);
  // out[i] = sum over k of weights[k] * rows[k][i]
  void (*weighted_rows)(float* out, int count, const float* const* rows, const float* weights, int taps);
  // out[i] = (1 - min(|a[i] - b[i]|, 1))^4, how much two pixels of a guide count for each other.
  void (*similarity)(float* out, int count, const float* a, const float* b);
  // One pass of the joint bilateral filter along `count` pixels of `channels` planes (1 to 4): with
  // w[k][i] = taps[k] * (1 - min(|centre[i] - guide[k][i]|, 1))^4, out[c][i] is the sum over the `tap_count`
  // taps (at most 9, an odd count) of w[k][i] * values[k * channels + c][i], divided by the sum of the
  // w[k][i]. The middle tap is the centre itself and weighs taps[tap_count / 2]. Where `similar` is not
  // null, similar[k] holds the second factor of w[k] for every tap but the middle, and `guide` goes unread.
  void (*guided_taps)(float* const* out, int channels, int count, const float* centre,
                      const float* const* guide, const float* const* similar, const float* const* values,
                      const float* taps, int tap_count);
  // `count` pixels of `channels` interleaved bytes (1, 2 or 4) into planes of floats, and back, rounded and
  // saturated.
  void (*split_bytes)(float* const* planes, int channels, int count, const uint8_t* pixels);
  void (*join_bytes)(uint8_t* pixels, int channels, int count, const float* const* planes);
  // Rounded and saturated.
  void (*to_bytes)(uint8_t* out, int count, const float* in);
  // `count` pixels from NV12 rows whose first pixel is even: `uv` starts at its pair.
  void (*nv12_to_bgra)(uint8_t* bgra, int count, const uint8_t* y, const uint8_t* uv);
  // Two rows of pixels to two rows of luma and their chroma; an odd last pixel stands for its pair.
  void (*bgra_to_nv12)(uint8_t* y0, uint8_t* y1, uint8_t* uv, int count, const uint8_t* bgra0,
                       const uint8_t* bgra1);
  // In place allowed.
  void (*yuva_to_bgra)(uint8_t* bgra, int count, const uint8_t* yuva);
  // out[i] = b[i] + w * (a[i] - b[i]) with w = weight[i] clamped to [0, 1]; in place allowed.
  void (*mix_bytes)(uint8_t* out, int count, const uint8_t* a, const uint8_t* b, const float* weight);
  // The same for `count` chroma values (count / 2 pairs) under two rows of `count` pixel weights: each pair
  // takes the mean of its four clamped weights.
  void (*mix_chroma)(uint8_t* out, int count, const uint8_t* a, const uint8_t* b, const float* weight0,
                     const float* weight1);
  // The two above with b the row that lerp_to_bytes(b, count, upper, lower, lerp) makes, without making it.
  void (*mix_lerped_bytes)(uint8_t* out, int count, const uint8_t* a, const float* upper, const float* lower,
                           float lerp, const float* weight);
  void (*mix_lerped_chroma)(uint8_t* out, int count, const uint8_t* a, const float* upper, const float* lower,
                            float lerp, const float* weight0, const float* weight1);

  // `count` four-byte pixels of an image (`width` x `height` pixels, rows `pitch` bytes apart, a multiple of
  // 4) sampled bilinearly at (x[i], y[i]) in pixel units, pixel centres at half pixels, each byte rounded
  // and saturated. Reads clamp to the edge; positions lie within [-2, size + 2] and NaN stands for 0.5.
  void (*sample_pixels)(uint8_t* out, int count, const uint8_t* image, int width, int height, ptrdiff_t pitch,
                        const float* x, const float* y);

  // Unsharp masking of `count` bytes of pixels of `channels` (1, 2 or 4) bytes: out[i] = w0 a[i] + w1 b[i],
  // rounded and saturated, where |a[i] - b[i]| exceeds `threshold` and i is one of the first `colours`
  // bytes of its pixel; a[i] elsewhere.
  void (*sharpen_bytes)(uint8_t* out, int count, const uint8_t* a, const uint8_t* b, float w0, float w1,
                        float threshold, int channels, int colours);

  static PixelRows Best();
};

}  // namespace gk::vis
