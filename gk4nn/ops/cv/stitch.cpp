/*
 * Places a rectangle of one image into another, with the work in StitchImages and the layers
 * around it checking sizes and setting thread spaces. The two channel types choose the path: equal
 * layouts are copied plane by plane, four-byte colour over NV12 is converted and blended by its
 * alpha, and other pairs are refused. Both paths clip to the output and find the source position
 * by subtracting the region's corner and adding src_x and src_y. The module at the end keeps a
 * list of layers that grows with each build.
 */
#include "gk4nn/ops/cv/stitch.h"

#include "gk4nn/ops/cv/kernel.h"

namespace gk::vis {
namespace {

// The same layout: plane by plane. A chroma sample of NV12 is written where its block meets the region, from
// the source chroma under the block's first pixel inside it, so odd places and sizes keep their colours.
void CopyRegion(const Launch& launch, const Memory& in, const Memory& out, Layout layout, const Rect& region,
                int src_x, int src_y) {
  ForEachPlanePair(in, out, layout, [&](const auto& from, const auto& to) {
    using T = typename std::decay_t<decltype(to)>::Value;
    const int shift = to.shift, channels = to.channels;
    // Cover takes in blocks the region only partly touches, so a chroma area can start one pixel
    // before region.x.
    const Rect area = to.Clip(to.Cover(region));
    if (area.empty()) return;
    // Clamping keeps the reference pixel inside the region. With region.x = 3, src_x = 0 and shift
    // 1, block 1 starts at pixel 2 but is judged by pixel 3, giving source sample (3 - 3 + 0) >> 1
    // = 0; unclamped it would be -1.
    const auto first_inside = [](int block, int shift_by, int start, int size) {
      return std::clamp(block << shift_by, start, start + size - 1);
    };
    // Inside the region, sample i reads source sample i + offset; the first and last may differ.
    const int offset = (src_x - region.x) >> shift;
    launch.ParallelFor(area.height, area.width * channels * kCopyNs, [&](int begin, int end) {
      // Declared inside the range's function, so that ranges running at once do not share a
      // buffer.
      const Scratch<T> spare(size_t(area.width) * channels);
      for (int j = area.y + begin; j < area.y + end; ++j) {
        const int y = (first_inside(j, shift, region.y, region.height) - region.y + src_y) >> shift;
        T* target = to.values.Row(j) + area.x * channels;
        const T* row = PixelsAt(from, area.x + offset, y, area.width, spare.data());
        std::copy_n(row, area.width * channels, target);
        // Rewrites both ends after the bulk copy, which used the plain offset. The row is already
        // in the target, so the spare buffer can be reused. An area one sample wide just gets the
        // same sample twice.
        for (const int i : {area.x, area.x + area.width - 1}) {
          const int x = (first_inside(i, shift, region.x, region.width) - region.x + src_x) >> shift;
          std::copy_n(PixelsAt(from, x, y, 1, spare.data()), channels, to.values.Row(j) + i * channels);
        }
      }
    });
  });
}

// B, G, R, A over NV12, blended by alpha; each chroma sample takes the mean of its block's pixels inside the
// region.
void StitchColourOnNv12(const Launch& launch, const Memory& in, const Memory& out, const Rect& region,
                        int src_x, int src_y) {
  const Plane<const uint32_t> from(in);
  const Plane<uint8_t> luma(out);
  const Channels<uint8_t> chroma{Plane<uint8_t>::Chroma(out), 2, 1};
  const Rect area = luma.Clip(region);
  // Takes output coordinates, so the luma and chroma passes read the same source pixel for the
  // same place.
  const auto pixel = [&](int x, int y) { return from.Clamped(x - region.x + src_x, y - region.y + src_y); };
  const auto channel = [](uint32_t p, int c) { return static_cast<float>(p >> 8 * c & 0xff); };
  using namespace bt601;
  launch.ParallelFor(area.height, area.width * kPixelNs, [&](int begin, int end) {
    for (int y = area.y + begin; y < area.y + end; ++y) {
      for (int x = area.x; x < area.x + area.width; ++x) {
        const uint32_t p = pixel(x, y);
        const float b = channel(p, 0), g = channel(p, 1), r = channel(p, 2), alpha = channel(p, 3) / 255;
        uint8_t& value = luma.Row(y)[x];
        // Moves the old value towards the converted luma: alpha 0 keeps it and alpha 1 replaces
        // it. Opaque black gives 16; black at alpha 0.2 over 100 gives 100 + 0.2 * (16 - 100) =
        // 83.2 before Store.
        value = Store<uint8_t>(value + alpha * (16 + kYr * r + kYg * g + kYb * b - value));
      }
    }
  });
  const Rect blocks = chroma.Clip(chroma.Cover(region));  // in (U, V) pairs
  for (int k = blocks.y; k < blocks.y + blocks.height; ++k) {
    for (int m = blocks.x; m < blocks.x + blocks.width; ++m) {
      float b = 0, g = 0, r = 0, alpha = 0;
      int count = 0;
      // Cuts the 2 x 2 block to the region. With region.x = 3, block m = 1 spans pixels 2 and 3
      // and only 3 is counted, so the means below divide by count and not by 4.
      for (int y = std::max(2 * k, region.y); y < std::min(2 * k + 2, region.y + region.height); ++y) {
        for (int x = std::max(2 * m, region.x); x < std::min(2 * m + 2, region.x + region.width);
             ++x, ++count) {
          const uint32_t p = pixel(x, y);
          b += channel(p, 0), g += channel(p, 1), r += channel(p, 2), alpha += channel(p, 3) / 255;
        }
      }
      if (count == 0) continue;
      b /= count, g /= count, r /= count, alpha /= count;
      // m counts pairs, hence the 2 * m bytes; U comes first, then V.
      uint8_t* uv = chroma.values.Row(k) + 2 * m;
      uv[0] = Store<uint8_t>(uv[0] + alpha * (128 + kUr * r + kUg * g + kUb * b - uv[0]));
      uv[1] = Store<uint8_t>(uv[1] + alpha * (128 + kVr * r + kVg * g + kVb * b - uv[1]));
    }
  }
}

int StitchImages(const Launch& launch, Memory in, Memory out, int width, int height, int source_type,
                 int target_type, int src_x, int src_y, int dst_x, int dst_y) {
  const Rect region{dst_x, dst_y, width, height};
  const Layout source = LayoutOf(source_type), target = LayoutOf(target_type);
  // Has to come before the equality test below, which would refuse this pair.
  if (source == Layout::kFourBytes && target == Layout::kNv12) {
    StitchColourOnNv12(launch, in, out, region, src_x, src_y);
    return 0;
  }
  if (source != target || source == Layout::kNone) return GK_INVALID_ARGUMENTS;
  CopyRegion(launch, in, out, source, region, src_x, src_y);
  return 0;
}

// Binds its two surfaces and leaves them alone.
void Nothing(const Launch& /*launch*/, Memory /*in*/, Memory /*out*/) {}

}  // namespace

// The names must equal the layers' kKernel, and the kernel's parameters after launch follow the
// order in which Call hands them to Bind.
Kernels StitchKernels() {
  return {
      MakeKernel<StitchImages>("stitch"),
      MakeKernel<Nothing>("dummy"),
  };
}

namespace layer {

int Stitch::Build() {
  return p_.width < StitchParameter::kSmallestSide || p_.height < StitchParameter::kSmallestSide
             ? GK_INVALID_ARGUMENTS
             : 0;
}

}  // namespace layer

namespace module {

int Dummy::Build(const DummyParameter& p) {
  layers_.push_back(layer::Dummy::Make(p));
  // Only a negative status counts as a failure.
  if (const int status = AdoptLastLayer(); status < 0) {
    return CheckStatus(status, __FILE__, __LINE__, "gk::vis::module::Dummy::Build");
  }
  // Covers the older layers too: Call runs layer 0, which would otherwise keep the thread space of
  // an earlier build.
  for (const auto& layer : layers_) {
    GK_CHECK(layer->SetThreadSpace(p.thread_width, p.thread_height), "Fail to create thread space");
  }
  return 0;
}

}  // namespace module
}  // namespace gk::vis
