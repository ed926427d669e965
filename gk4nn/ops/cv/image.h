// The pixel layouts that the vision operators name by number, and the colour matrix of NV12.
#pragma once

namespace gk::vis {

// The `channel_type` and `format` codes of the records.
enum ChannelType : int {
  kFloatPlane = 0,  // one 32-bit float per pixel
  kBytePlane = 1,   // one 8-bit value per pixel
  kNv12 = 3,        // 8-bit luma, then half-size rows of interleaved U and V
  kBgra = 4,        // B, G, R, A bytes
  kYuva = 5,        // Y, U, V, A bytes: NV12's values at every pixel, before the colour matrix
  kGray4 = 6,       // a float plane in [0, 1] shown as four equal bytes, alpha 255
};

// BT.601, limited range: Y in [16, 235], U and V in [16, 240] around 128.
namespace bt601 {

constexpr float kYr = 0.256788f, kYg = 0.504129f, kYb = 0.097906f;
constexpr float kUr = -0.148223f, kUg = -0.290993f, kUb = 0.439216f;
constexpr float kVr = 0.439216f, kVg = -0.367788f, kVb = -0.071427f;

constexpr float kLuma = 1.164384f;  // 255 / 219
constexpr float kRv = 1.596027f, kGu = -0.391762f, kGv = -0.812968f, kBu = 2.017232f;

}  // namespace bt601
}  // namespace gk::vis
