/*
 * Turns 8-bit, four-component images into tensors of side-by-side planes and back. Flatten spreads
 * the components of a pixel over four planes, Pack copies one plane out, and MixedAddPack blends a
 * tensor with three separate planes and interleaves the result into pixels. The layers' Call
 * methods at the end hand over their parameters one by one, so their order must match the kernel
 * signatures. Arithmetic is done in float, with Convert between that and the stored type.
 */
#include "gk4nn/ops/nn/packing.h"

#include <tuple>

#include "gk4nn/ops/nn/kernel.h"

namespace gk::nn {
namespace {

using Pixel = std::array<uint8_t, 4>;

template <class T>
void Flatten(const Launch& launch, Plane<const Pixel> image, Plane<T> out, int width, int dst_x, int dst_y,
             float bias0, float scale0, float bias1, float scale1, float bias2, float scale2, float bias3,
             float scale3, int order0, int order1, int order2, int order3) {
  const std::array bias{bias0, bias1, bias2, bias3};
  const std::array scale{scale0, scale1, scale2, scale3};
  const std::array order{order0, order1, order2, order3};
  // Rows past the image's last, up to a whole block, repeat it.
  const int height = launch.height * kBlockRows;
  const Window<const Pixel> pixels(image, {0, 0, width, height});
  // By rows, all four planes of a row at once: threads that wrote planes of their own would share the cache
  // lines where the planes meet.
  const Window<T> planes(out, {dst_x, dst_y, 4 * width, height});
  // Works on ranges of rows so that one scratch row serves a whole range.
  launch.ParallelFor(height, 4 * width * 3 * kArithmeticNs, [&](int begin, int end) {
    const Scratch<float> values(width);
    for (int y = begin; y < end; ++y) {
      // Reads a pixel as one 32-bit word. Component k is then at bit 8 * k, which holds for
      // little-endian byte order: order[c] = 2 shifts by 16.
      const auto* words = reinterpret_cast<const uint32_t*>(pixels.Row(y));
      for (int c = 0; c < 4; ++c) {
        const int shift = 8 * order[c];
        std::transform(words, words + width, values.data(),
                       [=, factor = scale[c], addend = bias[c]](uint32_t word) {
                         // The masked value is at most 255, so the cast to int loses nothing.
                         return static_cast<float>(static_cast<int>(word >> shift & 0xff)) * factor + addend;
                       });
        Convert(values.data(), width, planes.Row(y) + c * width);
      }
    }
  });
}

template <class T>
void Pack(const Launch& /*launch*/, Plane<const T> in, Plane<T> out, int width, int height, int channel,
          int pitch) {
  // A layout of channel + 1 channels is the smallest that contains the wanted one. With pitch 4,
  // channel 5 is the second plane of the second row, so the copy starts at (width, height).
  const Rect plane = TensorLayout{channel + 1, pitch, width, height}.Channel(channel);
  gkrt::Copy(in, plane.x, plane.y, out, {0, 0, width, height});
}

// Rounds to nearest and clamps to 0..255: 1.4 gives 1, 1.5 gives 2, and anything from 254.5 up
// gives 255. NaN fails the comparison and becomes 0, so it does not reach the cast.
uint8_t ToByte(float value) { return value > 0 ? static_cast<uint8_t>(std::min(value, 254.5f) + 0.5f) : 0; }

template <class T>
void MixedAddPack(const Launch& launch, Plane<const T> tensor, Plane<const T> plane0, Plane<const T> plane1,
                  Plane<const T> plane2, Plane<Pixel> image, int width, int height, float tensor_weight,
                  float plane_weight, float offset, float bias0, float scale0, float bias1, float scale1,
                  float bias2, float scale2, float bias3, float scale3, int /*aux0*/, int /*aux1*/,
                  int source_row, int /*aux3*/, int /*aux4*/, int /*aux5*/, int destination_row, int /*aux7*/,
                  int /*aux8*/) {
  // The empty fourth plane and the zero offset below let the fourth component run through the same
  // loop as the colours with nothing added to it.
  const std::array planes{plane0, plane1, plane2, Plane<const T>()};
  const std::array offsets{offset, offset, offset, 0.0f};
  const std::array bias{bias0, bias1, bias2, bias3};
  const std::array scale{scale0, scale1, scale2, scale3};
  // A negative width would become a huge size in the scratch buffers below.
  if (width <= 0) return;
  const Window<Pixel> out(image, {0, destination_row, width, height});
  launch.ForEach(height, width * 30 * kArithmeticNs, [&](int y) {
    const Scratch<T> stored(width);
    const Scratch<float> base(width);
    const Scratch<float> added(width);
    const Scratch<uint8_t> bytes(size_t(4) * width);  // channel after channel, then interleaved
    for (int c = 0; c < 4; ++c) {
      // Channel c of the tensor is the plane that starts at column c * width. The row buffer can
      // be used again for the second input because Convert has already moved the first into base.
      tensor.ReadRow(c * width, source_row + y, width, stored.data());
      Convert(stored.data(), width, base.data());
      planes[c].ReadRow(0, y, width, stored.data());
      Convert(stored.data(), width, added.data());
      uint8_t* to = bytes.data() + size_t(c) * width;
      // Local copies matter for speed: a write through a uint8_t pointer may alias the captured
      // arrays, which would then have to be read again for each value.
      const float a = tensor_weight, b = plane_weight, o = offsets[c], k = scale[c], e = bias[c];
      // With both weights 1, values 0.25 and 0.25, no offset, scale 255 and bias 0, this is 127.5,
      // stored as 128.
      for (int x = 0; x < width; ++x) to[x] = ToByte((a * base[x] + b * added[x] + o) * k + e);
    }
    Pixel* row = out.Row(y);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) row[x][c] = bytes[size_t(c) * width + x];
    }
  });
}

}  // namespace

Kernels PackingKernels() {
  return {
      MakeKernel<Flatten<float>>("FlattenOnSurface"),
      MakeKernel<Flatten<Half>>("FlattenOnSurface_FP16"),
      MakeKernel<Pack<float>>("PackedFromSurface"),
      MakeKernel<Pack<Half>>("PackedFromSurface_FP16"),
      MakeKernel<MixedAddPack<float>>("MixedAddPackedFromSurface"),
      MakeKernel<MixedAddPack<Half>>("MixedAddPackedFromSurface_FP16"),
  };
}

namespace layer {

int Flatten2D::Check(const Flatten2DParameter& p) const {
  // An entry becomes a shift of 8 * order[c] on a 32-bit word, so 4 would shift by the full 32
  // bits, which is undefined. Repeated entries are accepted and copy one component to several
  // planes.
  const auto [lowest, highest] = std::minmax_element(p.order.begin(), p.order.end());
  return *lowest < 0 || *highest > 3 ? GK_INVALID_ARGUMENTS : RequirePositive(p.width, p.height);
}

int Flatten2D::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  // The height is left out because the kernel takes it from the thread space. Bias comes before
  // scale in each pair.
  return Bind(In{0}, Out{0}, p_.width, p_.dst_x, p_.dst_y, p_.bias[0], p_.scale[0], p_.bias[1], p_.scale[1],
              p_.bias[2], p_.scale[2], p_.bias[3], p_.scale[3], p_.order[0], p_.order[1], p_.order[2],
              p_.order[3]);
}

int Pack2D::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  return Bind(In{0}, Out{0}, p_.width, p_.height, p_.channel, p_.in_pitch);
}

int MixedAddPack::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  const auto bind = [this](auto... aux) {
    return Bind(In{0}, In{1}, In{2}, In{3}, Out{0}, p_.width, p_.height, p_.mix[0], p_.mix[1], p_.mix[2],
                p_.bias[0], p_.scale[0], p_.bias[1], p_.scale[1], p_.bias[2], p_.scale[2], p_.bias[3],
                p_.scale[3], aux...);
  };
  // Unpacks the nine entries into nine int arguments. The kernel declares all of them, though it
  // reads just entries 2 and 6, so the array's size is tied to its signature.
  return std::apply(bind, p_.aux);
}

}  // namespace layer
}  // namespace gk::nn
