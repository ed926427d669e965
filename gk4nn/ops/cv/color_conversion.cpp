/*
 * Copies a region of one image to the origin of another while changing its pixel layout. A single
 * table ties a one-bit selector and a (source, destination) type pair to a converter: CSC::Call
 * turns the selector into the pair and binds it, and ColorConvert finds the converter by that pair
 * when the kernel runs. Three converters hand whole rows to the vector routines of PixelRows; the
 * other four go through EachPixel with a lambda. The area is clipped to the destination, while
 * reads outside the source repeat its edge.
 */
#include "gk4nn/ops/cv/color_conversion.h"

#include <array>
#include <cstring>

#include "gk4nn/ops/cv/kernel.h"
#include "gk4nn/ops/cv/pixel_rows.h"

namespace gk::vis {
namespace {

using Conversion = void (*)(const Launch& launch, const Memory& in, const Memory& out, int width, int height,
                            int x, int y);

// Joins four values into a pixel with c0 in the lowest byte: PackPixel(1, 2, 3) is 0xff030201. The
// top byte is widened before its shift because 255 << 24 does not fit in an int.
uint32_t PackPixel(float c0, float c1, float c2, float c3 = 255) {
  return Store<uint8_t>(c0) | Store<uint8_t>(c1) << 8 | Store<uint8_t>(c2) << 16 |
         uint32_t{Store<uint8_t>(c3)} << 24;
}
// The shift binds tighter than the mask, so this is (pixel >> (8 * index)) & 0xff:
// Byte(0xff030201, 1) is 2.
float Byte(uint32_t pixel, int index) { return static_cast<float>(pixel >> 8 * index & 0xff); }

// Runs row(j) for the rows of the destination area, spread over the cores.
template <class Row>
void ForRows(const Launch& launch, int rows, int width, const Row& row) {
  // The second argument is the estimated cost of one row. Rows may run at the same time, so `row`
  // must write only its own rows and make its scratch memory inside the call.
  launch.ParallelFor(rows, width * kPixelNs, [&](int begin, int end) {
    for (int j = begin; j < end; ++j) row(j);
  });
}

void Nv12ToBgra(const Launch& launch, const Memory& in, const Memory& out, int width, int height, int x,
                int y) {
  const Plane<const uint8_t> luma(in);
  // Read as 16-bit values, one element is a whole (U, V) pair, so columns here count pairs, not
  // bytes.
  const auto chroma = Plane<const uint16_t>::Chroma(in);
  const Plane<uint32_t> to(out);
  const Rect area = to.Clip({0, 0, width, height});
  if (area.empty()) return;
  const PixelRows routines = PixelRows::Best();
  // From an even column, so that pixels and chroma pairs line up; an odd start converts one pixel more.
  const int start = x & ~1, lead = x - start, count = area.width + lead;
  ForRows(launch, area.height, count, [&](int j) {
    const Scratch<uint8_t> y_row(count);
    // An odd count still needs a pair for its last pixel: 11 pixels take 6 pairs.
    const Scratch<uint16_t> uv_row(CeilDiv(count, 2));
    const Scratch<uint32_t> converted(lead ? count : 0);
    const uint8_t* ys = RowAt(luma, start, y + j, count, y_row.data());
    // The shift rounds down for rows above the image, where a division would round -1 to 0;
    // `start` is even, so its division is exact.
    const uint16_t* uvs = RowAt(chroma, start / 2, (y + j) >> 1, CeilDiv(count, 2), uv_row.data());
    uint32_t* target = lead ? converted.data() : to.Row(j);
    routines.nv12_to_bgra(reinterpret_cast<uint8_t*>(target), count, ys,
                          reinterpret_cast<const uint8_t*>(uvs));
    // Drops the extra pixel on the left. With x = 5 and a width of 10, columns 4 to 14 are
    // converted and 5 to 14 are kept.
    if (lead) std::memcpy(to.Row(j), target + lead, area.width * sizeof(uint32_t));
  });
}

// Each 2 x 2 block of the destination takes the mean chroma of its pixels; an odd last row or column stands
// for its pair.
void BgraToNv12(const Launch& launch, const Memory& in, const Memory& out, int width, int height, int x,
                int y) {
  const Plane<const uint32_t> from(in);
  const Plane<uint8_t> luma(out);
  const auto chroma = Plane<uint8_t>::Chroma(out);
  const Rect area = luma.Clip({0, 0, width, height});
  if (area.empty()) return;
  const PixelRows routines = PixelRows::Best();
  // One step covers two luma rows and one chroma row, hence the doubled cost; no two steps share
  // an output row.
  ForRows(launch, CeilDiv(area.height, 2), 2 * area.width, [&](int k) {
    // For a height of 5 the last step has top = bottom = 4, so that row is averaged with itself.
    const int top = 2 * k, bottom = std::min(top + 1, area.height - 1);
    // Two halves, because both source rows may need an edge-repeated copy at once.
    const Scratch<uint32_t> spare(2 * area.width);
    // The routine writes two luma rows in any case; for an odd last row the second one lands here.
    const Scratch<uint8_t> unused(bottom == top ? area.width : 0);
    const uint32_t* upper = RowAt(from, x, y + top, area.width, spare.data());
    const uint32_t* lower = RowAt(from, x, y + bottom, area.width, spare.data() + area.width);
    routines.bgra_to_nv12(luma.Row(top), bottom == top ? unused.data() : luma.Row(bottom), chroma.Row(k),
                          area.width, reinterpret_cast<const uint8_t*>(upper),
                          reinterpret_cast<const uint8_t*>(lower));
  });
}

// The source's alpha is not carried over: the routine writes 255. At x = y = 0 the two surfaces
// may be the same, since a vector is loaded before it is stored.
void YuvaToBgra(const Launch& launch, const Memory& in, const Memory& out, int width, int height, int x,
                int y) {
  const Plane<const uint32_t> from(in);
  const Plane<uint32_t> to(out);
  const Rect area = to.Clip({0, 0, width, height});
  if (area.empty()) return;
  const PixelRows routines = PixelRows::Best();
  ForRows(launch, area.height, area.width, [&](int j) {
    const Scratch<uint32_t> spare(area.width);
    const uint32_t* pixels = RowAt(from, x, y + j, area.width, spare.data());
    routines.yuva_to_bgra(reinterpret_cast<uint8_t*>(to.Row(j)), area.width,
                          reinterpret_cast<const uint8_t*>(pixels));
  });
}

// The conversions that nothing calls for speed, a pixel at a time.
template <class To, class Pixel>
void EachPixel(const Launch& launch, const Memory& out, int width, int height, const Pixel& pixel) {
  const Plane<To> to(out);
  const Rect area = to.Clip({0, 0, width, height});
  ForRows(launch, area.height, area.width, [&](int j) {
    // `pixel` gets destination coordinates; the lambdas add x and y and clamp to the source
    // themselves.
    for (int i = 0; i < area.width; ++i) to.Row(j)[i] = pixel(i, j);
  });
}

void BgraToYuva(const Launch& launch, const Memory& in, const Memory& out, int width, int height, int x,
                int y) {
  const Plane<const uint32_t> from(in);
  EachPixel<uint32_t>(launch, out, width, height, [&](int i, int j) {
    const uint32_t p = from.Clamped(x + i, y + j);
    const float b = Byte(p, 0), g = Byte(p, 1), r = Byte(p, 2);
    using namespace bt601;
    // White (255, 255, 255) becomes Y 235, U 128, V 128; alpha passes through unchanged.
    return PackPixel(16 + kYr * r + kYg * g + kYb * b, 128 + kUr * r + kUg * g + kUb * b,
                     128 + kVr * r + kVg * g + kVb * b, Byte(p, 3));
  });
}

void Nv12ToYuva(const Launch& launch, const Memory& in, const Memory& out, int width, int height, int x,
                int y) {
  const Plane<const uint8_t> luma(in);
  const auto chroma = Plane<const uint16_t>::Chroma(in);
  EachPixel<uint32_t>(launch, out, width, height, [&](int i, int j) {
    // The four pixels of a block share one pair, without interpolation.
    const uint16_t uv = chroma.Clamped((x + i) >> 1, (y + j) >> 1);
    // U is the low byte of the pair and V the high one, so a shift by 8 puts them in bytes 1 and
    // 2: Y 0x51 with pair 0xf05a gives 0xfff05a51.
    return uint32_t{luma.Clamped(x + i, y + j)} | uint32_t{uv} << 8 | 0xff000000u;
  });
}

void FloatToGray4(const Launch& launch, const Memory& in, const Memory& out, int width, int height, int x,
                  int y) {
  const Plane<const float> from(in);
  EachPixel<uint32_t>(launch, out, width, height, [&](int i, int j) {
    // Packing rounds half up and saturates: 0.5 becomes 127.5 and is stored as 128, while 1.2 is
    // stored as 255.
    const float value = from.Clamped(x + i, y + j) * 255;
    return PackPixel(value, value, value);
  });
}

void Gray4ToFloat(const Launch& launch, const Memory& in, const Memory& out, int width, int height, int x,
                  int y) {
  const Plane<const uint32_t> from(in);
  EachPixel<float>(launch, out, width, height,
                   [&](int i, int j) { return Byte(from.Clamped(x + i, y + j), 1) / 255; });
}

struct Entry {
  int selector;
  int source;
  int destination;
  Conversion convert;
};

// Both lookups take the first match, so a new entry needs a selector and a type pair that no other
// entry has.
constexpr std::array kConversions{
    Entry{ColorConversionParameter::kBgraToYuva, kBgra, kYuva, BgraToYuva},
    Entry{ColorConversionParameter::kYuvaToBgra, kYuva, kBgra, YuvaToBgra},
    Entry{ColorConversionParameter::kNv12ToBgra, kNv12, kBgra, Nv12ToBgra},
    Entry{ColorConversionParameter::kBgraToNv12, kBgra, kNv12, BgraToNv12},
    Entry{ColorConversionParameter::kNv12ToYuva, kNv12, kYuva, Nv12ToYuva},
    Entry{ColorConversionParameter::kFloatToGray4, kFloatPlane, kGray4, FloatToGray4},
    Entry{ColorConversionParameter::kGray4ToFloat, kGray4, kFloatPlane, Gray4ToFloat},
};

// The parameters after `launch` follow the order in which CSC::Call binds them, which is why the
// ignored option keeps its place. An unlisted pair fails before the output is touched.
int ColorConvert(const Launch& launch, Memory in, Memory out, int source, int destination, int /*option*/,
                 int width, int height, int x, int y) {
  for (const Entry& entry : kConversions) {
    if (entry.source == source && entry.destination == destination) {
      entry.convert(launch, in, out, width, height, x, y);
      return 0;
    }
  }
  return GK_INVALID_ARGUMENTS;
}

}  // namespace

std::optional<std::pair<int, int>> ConversionTypes(int conversion) {
  for (const Entry& entry : kConversions) {
    // Compares the whole number, not its bits, so 0 or a combination such as 3 yields nothing.
    if (entry.selector == conversion) return std::pair{entry.source, entry.destination};
  }
  return std::nullopt;
}

Kernels ColorKernels() { return {MakeKernel<ColorConvert>("color_convert")}; }

namespace layer {

int CSC::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  const auto types = ConversionTypes(p_.conversion);
  if (!types) return GK_INVALID_ARGUMENTS;
  GK_CHECK(
      Bind(In{0}, Out{0}, types->first, types->second, p_.option, p_.width, p_.height, p_.src_x, p_.src_y),
      "Fail to set kernel args");
  return 0;
}

}  // namespace layer
}  // namespace gk::vis
