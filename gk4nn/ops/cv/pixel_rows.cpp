/*
 * Holds the inner loops of the vision kernels, written once against Highway and compiled again for
 * each instruction set it targets. Each build fills a PixelRows table in Routines, and
 * PixelRows::Best picks the table for the running CPU. Most routines share one shape: a `step`
 * lambda handles one vector, and Blocks applies it to the whole vectors of a row and then once to
 * a padded copy of the rest. Arithmetic is done in float lanes, with bytes widened on load and
 * rounded back on store. The scalar target has its own versions where a step needs a (U, V) pair
 * in one vector.
 */
#include "gk4nn/ops/cv/pixel_rows.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here once per target, so the path must stay that of
// this very file, and the definition must come before that include.
#define HWY_TARGET_INCLUDE "gk4nn/ops/cv/pixel_rows.cpp"
#include <hwy/foreach_target.h>

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "gk4nn/ops/cv/image.h"

// Functions from here to HWY_AFTER_NAMESPACE are compiled for the current target. Lambdas do not
// inherit that, which is why those using vectors carry HWY_ATTR.
HWY_BEFORE_NAMESPACE();
namespace gk::vis::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
// The four tags have the same number of lanes, so lane i of a float vector matches lane i of the
// integers and of the bytes; a byte vector here is therefore a short one.
constexpr hn::ScalableTag<float> d;
constexpr hn::Rebind<int32_t, decltype(d)> di;
constexpr hn::Rebind<uint32_t, decltype(d)> du;
constexpr hn::Rebind<uint8_t, decltype(d)> db;
using Floats = hn::Vec<decltype(d)>;
using Ints = hn::Vec<decltype(di)>;
// A compile-time upper bound that sizes the buffers. The real count, hn::Lanes(d), may be smaller,
// so loops advance by that instead.
constexpr size_t kMaxLanes = hn::MaxLanes(d);

HWY_INLINE Floats Constant(float value) { return hn::Set(d, value); }

// Reads one byte per float lane, not a full register of bytes. The values stay in 0 to 255,
// unscaled.
HWY_INLINE Floats LoadBytes(const uint8_t* from) {
  return hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(db, from)));
}

// Rounds to nearest and saturates to [0, 255]. Adding 2^23 leaves the rounded value in the low bits.
HWY_INLINE hn::Vec<decltype(db)> ToBytes(Floats values) {
  const Floats clamped = hn::Min(hn::Max(values, hn::Zero(d)), hn::Set(d, 255.0f));
  // From 2^23 on, neighbouring floats are 1 apart, so the addition itself rounds, ties to even:
  // 2.5 gives 8388610, whose bits are 0x4b000002, and the truncation keeps the 2. Without the
  // clamp before it, larger values would wrap.
  return hn::TruncateTo(db, hn::BitCast(du, hn::Add(clamped, hn::Set(d, 8388608.0f))));
}

HWY_INLINE void StoreBytes(Floats values, uint8_t* to) { hn::StoreU(ToBytes(values), db, to); }

HWY_INLINE Floats Load(const float* from) { return hn::LoadU(d, from); }

// Byte k of each 32-bit pixel.
template <int kByte>
HWY_INLINE Floats Component(hn::Vec<decltype(du)> pixels) {
  // After the mask the value is at most 255, so viewing it as signed changes nothing.
  return hn::ConvertTo(d, hn::BitCast(di, hn::And(hn::ShiftRight<8 * kByte>(pixels), hn::Set(du, 0xff))));
}

// Alpha is fixed at 255, so whatever calls this loses the source's alpha.
HWY_INLINE hn::Vec<decltype(du)> Pack(Floats b, Floats g, Floats r) {
  // Rounded and saturated as ToBytes does, left in the low byte of each lane.
  const auto byte = [](Floats value) HWY_ATTR {
    const Floats clamped = hn::Min(hn::Max(value, hn::Zero(d)), hn::Set(d, 255.0f));
    // The mask removes the exponent bits that the addition of 2^23 leaves above the value: 255 is
    // 0x4b0000ff before it and 0xff after.
    return hn::And(hn::BitCast(du, hn::Add(clamped, hn::Set(d, 8388608.0f))), hn::Set(du, 0xff));
  };
  return hn::Or(hn::Or(byte(b), hn::ShiftLeft<8>(byte(g))),
                hn::Or(hn::ShiftLeft<16>(byte(r)), hn::Set(du, 0xff000000u)));
}

// Undoes the limited range: Y 16 maps to 0, and Y 235 maps to 219 * 1.164384, about 255. With U
// and V at 128 the colour terms vanish and the result is grey.
HWY_INLINE hn::Vec<decltype(du)> YuvToBgra(Floats y, Floats u, Floats v) {
  const Floats luma = hn::Mul(hn::Sub(y, Constant(16)), Constant(bt601::kLuma));
  const Floats cb = hn::Sub(u, Constant(128));
  const Floats cr = hn::Sub(v, Constant(128));
  const Floats r = hn::MulAdd(cr, Constant(bt601::kRv), luma);
  const Floats g = hn::MulAdd(cr, Constant(bt601::kGv), hn::MulAdd(cb, Constant(bt601::kGu), luma));
  const Floats b = hn::MulAdd(cb, Constant(bt601::kBu), luma);
  return Pack(b, g, r);
}

// Runs block(offset, lanes) over whole vectors, then once over the rest through copies that `pad` fills
// and `unpad` writes back.
template <class Block, class Pad, class Unpad>
HWY_INLINE void Blocks(int count, const Block& block, const Pad& pad, const Unpad& unpad) {
  // With 8 lanes and a count of 19, block runs at 0 and 8, then pad and unpad get (16, 3). A count
  // of zero or less runs nothing.
  const int lanes = static_cast<int>(hn::Lanes(d));
  int i = 0;
  for (; i + lanes <= count; i += lanes) block(i);
  // Here the remainder is between 1 and lanes - 1, so `pad` may rely on a last element to repeat.
  // It also does the computing; `unpad` only copies results out.
  if (i < count) {
    pad(i, count - i);
    unpad(i, count - i);
  }
}

// Lets Lerp and Gather be written once for bytes and floats; the choice is made at compile time.
template <class T>
HWY_INLINE Floats LoadAny(const T* from) {
  if constexpr (std::is_same_v<T, float>) {
    return Load(from);
  } else {
    return LoadBytes(from);
  }
}

// Floats are stored as they are; only bytes are rounded and saturated.
template <class T>
HWY_INLINE void StoreAny(Floats values, T* to) {
  if constexpr (std::is_same_v<T, float>) {
    hn::StoreU(values, d, to);
  } else {
    StoreBytes(values, to);
  }
}

// out = a + (b - a) * weight, from and to bytes or floats.
template <class In, class Out>
void Lerp(Out* out, int count, const In* a, const In* b, float weight) {
  const Floats w = Constant(weight);
  const auto step = [&](const In* x, const In* y, Out* to) HWY_ATTR {
    const Floats first = LoadAny(x);
    // Weight 0 gives `a` and weight 1 gives `b`, the reverse of Mix below.
    StoreAny(hn::MulAdd(hn::Sub(LoadAny(y), first), w, first), to);
  };
  // Zeroed so that the unused lanes compute on defined values; their results are never copied out.
  In rest_a[kMaxLanes] = {}, rest_b[kMaxLanes] = {};
  Out rest_out[kMaxLanes];
  Blocks(
      count, [&](int i) HWY_ATTR { step(a + i, b + i, out + i); },
      [&](int i, int n) HWY_ATTR {
        std::copy_n(a + i, n, rest_a);
        std::copy_n(b + i, n, rest_b);
        step(rest_a, rest_b, rest_out);
      },
      [&](int i, int n) { std::copy_n(rest_out, n, out + i); });
}

// Lanes rel of the 2N values lo, hi; each rel below 2N.
HWY_INLINE Floats FromWindow(Floats lo, Floats hi, Ints rel) {
  const int lanes = static_cast<int>(hn::Lanes(d));
  // The mask works as a remainder because the lane count is a power of 2. With 8 lanes, rel 11
  // becomes lane 3, and since 11 is not below 8 it is taken from `hi`.
  const auto within = hn::IndicesFromVec(d, hn::And(rel, hn::Set(di, lanes - 1)));
  const auto low = hn::RebindMask(d, hn::Lt(rel, hn::Set(di, lanes)));
  return hn::IfThenElse(low, hn::TableLookupLanes(lo, within), hn::TableLookupLanes(hi, within));
}

// The indices ascend, and `row` has 2 * kMaxLanes readable values past the last that one names.
template <class T>
void Gather(T* out, int count, const float* row, const int32_t* first, const int32_t* second,
            const float* weight) {
  const int lanes = static_cast<int>(hn::Lanes(d));
  const auto step = [&](const int32_t* f, const int32_t* s, const float* w, T* to) HWY_ATTR {
    const Ints left_index = hn::LoadU(di, f), right_index = hn::LoadU(di, s);
    // As the indices ascend, f[0] is the lowest one of the vector and s[lanes - 1] the highest;
    // their distance alone decides which way of loading is enough.
    const int32_t start = f[0];
    const Ints base = hn::Set(di, start);
    Floats left, right;
    // Where the taps lie close together, as when enlarging, loads and lane shuffles replace the gathers.
    if (s[lanes - 1] - start < lanes) {
      // Loads the values from `start` on, whether named or not. This may run up to lanes - 1
      // values past the last index, which is one use of the readable margin the row must have.
      const Floats window = Load(row + start);
      left = hn::TableLookupLanes(window, hn::IndicesFromVec(d, hn::Sub(left_index, base)));
      right = hn::TableLookupLanes(window, hn::IndicesFromVec(d, hn::Sub(right_index, base)));
    } else if (s[lanes - 1] - start < 2 * lanes) {
      // With 8 lanes, start 100 and a last index of 112, the two loads cover 100 to 115.
      const Floats lo = Load(row + start), hi = Load(row + start + lanes);
      left = FromWindow(lo, hi, hn::Sub(left_index, base));
      right = FromWindow(lo, hi, hn::Sub(right_index, base));
    } else if (s[lanes - 1] - start < 4 * lanes) {  // as when shrinking by up to 4
      // The last index is at least start + 2 * lanes here, so the four loads end at most 2 * lanes
      // - 1 values past it. This is the case that sets the size of the margin.
      const Floats w0 = Load(row + start), w1 = Load(row + start + lanes);
      const Floats w2 = Load(row + start + 2 * lanes), w3 = Load(row + start + 3 * lanes);
      const auto from_four = [&](Ints rel) HWY_ATTR {
        const auto low = hn::RebindMask(d, hn::Lt(rel, hn::Set(di, 2 * lanes)));
        // Both lookups run for all lanes. In the half that is not chosen, rel is out of range, but
        // FromWindow masks it to a valid lane and the result is discarded.
        return hn::IfThenElse(low, FromWindow(w0, w1, rel),
                              FromWindow(w2, w3, hn::Sub(rel, hn::Set(di, 2 * lanes))));
      };
      left = from_four(hn::Sub(left_index, base));
      right = from_four(hn::Sub(right_index, base));
    } else {
      // Taps too far apart for windows: each lane is fetched by its own index, counted in floats.
      left = hn::GatherIndex(d, row, left_index);
      right = hn::GatherIndex(d, row, right_index);
    }
    StoreAny(hn::MulAdd(hn::Sub(right, left), Load(w), left), to);
  };
  int32_t rest_first[kMaxLanes] = {}, rest_second[kMaxLanes] = {};
  float rest_weight[kMaxLanes] = {};
  T rest_out[kMaxLanes];
  Blocks(
      count, [&](int i) HWY_ATTR { step(first + i, second + i, weight + i, out + i); },
      [&](int i, int n) HWY_ATTR {
        std::copy_n(first + i, n, rest_first);
        std::copy_n(second + i, n, rest_second);
        std::copy_n(weight + i, n, rest_weight);
        // Repeating the last index keeps the order ascending and puts the true highest index in
        // the last lane. Zeros there would make the distance negative, pick the single window and
        // misread the real lanes.
        std::fill(rest_first + n, rest_first + kMaxLanes, rest_first[n - 1]);
        std::fill(rest_second + n, rest_second + kMaxLanes, rest_second[n - 1]);
        step(rest_first, rest_second, rest_weight, rest_out);
      },
      [&](int i, int n) { std::copy_n(rest_out, n, out + i); });
}

// Each output value is the sum over the taps of rows[k][i] * weights[k]. Weights are used as
// given, without normalising.
void WeightedRows(float* out, int count, const float* const* rows, const float* weights, int taps) {
  if (taps < 1) {  // the empty sum
    std::fill_n(out, count, 0.0f);
    return;
  }
  constexpr int kGroup = 4;  // vectors summed side by side, so that their multiply-adds overlap
  const int lanes = static_cast<int>(hn::Lanes(d));
  int start = 0;
  // With 8 lanes and a count of 75, this loop does 64 values, and Blocks below does one vector and
  // a rest of 3.
  for (; start + kGroup * lanes <= count; start += kGroup * lanes) {
    Floats sum[kGroup];
    // The first tap starts the sums by a plain product, so rows[0] and weights[0] are read
    // unconditionally; the early return above covers the case without taps.
    const Floats first = Constant(weights[0]);
    for (int g = 0; g < kGroup; ++g) sum[g] = hn::Mul(Load(rows[0] + start + g * lanes), first);
    for (int k = 1; k < taps; ++k) {
      const Floats w = Constant(weights[k]);
      for (int g = 0; g < kGroup; ++g) sum[g] = hn::MulAdd(Load(rows[k] + start + g * lanes), w, sum[g]);
    }
    for (int g = 0; g < kGroup; ++g) hn::StoreU(sum[g], d, out + start + g * lanes);
  }
  // Source offset and target are separate arguments so that the rest can read its copies from 0
  // and write to its own buffer.
  const auto step = [&](int i, float* to, const float* const* from) HWY_ATTR {
    Floats sum = hn::Mul(Load(from[0] + i), Constant(weights[0]));
    for (int k = 1; k < taps; ++k) sum = hn::MulAdd(Load(from[k] + i), Constant(weights[k]), sum);
    hn::StoreU(sum, d, to);
  };
  constexpr int kMostTaps = 16;
  Blocks(
      count - start, [&](int i) HWY_ATTR { step(start + i, out + start + i, rows); },
      [&](int i, int n) HWY_ATTR {
        float rest[kMostTaps][kMaxLanes];
        const float* rest_rows[kMostTaps] = {};
        float rest_out[kMaxLanes];
        for (int k = 0; k < taps && k < kMostTaps; ++k) {
          std::copy_n(rows[k] + start + i, n, rest[k]);
          std::fill(rest[k] + n, rest[k] + kMaxLanes, 0.0f);
          rest_rows[k] = rest[k];
        }
        step(0, rest_out, rest_rows);
        // The output buffer lives inside this lambda, so the results are copied out here and the
        // last lambda has nothing to do.
        std::copy_n(rest_out, n, out + start + i);
      },
      [](int, int) {});
}

// The row form of the vector ToBytes above, with the same rounding and saturation.
void ToBytes(uint8_t* out, int count, const float* in) {
  uint8_t rest_out[kMaxLanes];
  float rest[kMaxLanes] = {};
  Blocks(
      count, [&](int i) HWY_ATTR { StoreBytes(Load(in + i), out + i); },
      [&](int i, int n) HWY_ATTR {
        std::copy_n(in + i, n, rest);
        StoreBytes(Load(rest), rest_out);
      },
      [&](int i, int n) { std::copy_n(rest_out, n, out + i); });
}

#if HWY_TARGET == HWY_SCALAR
// One lane holds no (U, V) pair: the same arithmetic a value at a time.
uint8_t ByteOf(float value) { return static_cast<uint8_t>(std::clamp(std::nearbyint(value), 0.0f, 255.0f)); }

// The scalar twin of YuvToBgra. In the default rounding mode nearbyint also takes ties to even, so
// halves round as in the vector builds.
uint32_t BgraOf(float y, float u, float v) {
  const float luma = (y - 16) * bt601::kLuma, cb = u - 128, cr = v - 128;
  return ByteOf(cb * bt601::kBu + luma) | ByteOf(cb * bt601::kGu + cr * bt601::kGv + luma) << 8 |
         ByteOf(cr * bt601::kRv + luma) << 16 | 0xff000000u;
}

void Nv12ToBgra(uint8_t* bgra, int count, const uint8_t* y, const uint8_t* uv) {
  for (int i = 0; i < count; ++i) {
    // Pixels 4 and 5 both read uv[4] and uv[5]. An odd count therefore needs one more byte of
    // chroma than it has pixels.
    const uint32_t pixel = BgraOf(y[i], uv[i & ~1], uv[i | 1]);
    // Copied bytewise because the output is a byte pointer with no promise of 4-byte alignment.
    std::memcpy(bgra + 4 * i, &pixel, 4);
  }
}

void BgraToNv12(uint8_t* y0, uint8_t* y1, uint8_t* uv, int count, const uint8_t* bgra0,
                const uint8_t* bgra1) {
  using namespace bt601;
  for (int i = 0; i < count; i += 2) {
    float b = 0, g = 0, r = 0;
    // At an odd end both columns are the last one. Its pixels then count twice, so the sum still
    // has four terms and the factor 0.25 holds; its luma is merely written twice.
    for (const int column : {i, std::min(i + 1, count - 1)}) {
      for (const auto& [pixels, luma] : {std::pair{bgra0, y0}, std::pair{bgra1, y1}}) {
        const uint8_t* p = pixels + 4 * column;
        // The terms are added in the same order as in the nested multiply-adds of the vector
        // version.
        luma[column] = ByteOf(p[2] * kYr + (p[1] * kYg + (p[0] * kYb + 16)));
        b += p[0], g += p[1], r += p[2];
      }
    }
    b *= 0.25f, g *= 0.25f, r *= 0.25f;
    uv[i] = ByteOf(r * kUr + (g * kUg + (b * kUb + 128)));
    // For an odd count this writes uv[count], so the chroma row must have room for whole pairs.
    uv[i + 1] = ByteOf(r * kVr + (g * kVg + (b * kVb + 128)));
  }
}

#else
void Nv12ToBgra(uint8_t* bgra, int count, const uint8_t* y, const uint8_t* uv) {
  const auto step = [&](const uint8_t* luma, const uint8_t* chroma, uint8_t* to) HWY_ATTR {
    // One byte per lane gives U0 V0 U1 V1 and so on, exactly the pairs for the pixels in this
    // vector. Chroma and luma thus advance by the same offset i.
    const Floats pairs = LoadBytes(chroma);
    // DupEven spreads U as U0 U0 U1 U1 and DupOdd does the same for V, so both pixels of a pair
    // get its colour.
    hn::StoreU(YuvToBgra(LoadBytes(luma), hn::DupEven(pairs), hn::DupOdd(pairs)), du,
               reinterpret_cast<uint32_t*>(to));
  };
  uint8_t rest_y[kMaxLanes] = {}, rest_uv[kMaxLanes] = {}, rest_out[4 * kMaxLanes];
  Blocks(
      count, [&](int i) HWY_ATTR { step(y + i, uv + i, bgra + 4 * i); },
      [&](int i, int n) HWY_ATTR {
        std::copy_n(y + i, n, rest_y);
        // Rounds up to whole pairs: 3 remaining pixels use 4 chroma bytes. It fits, as n is below
        // an even number of lanes.
        std::copy_n(uv + i, n + (n & 1), rest_uv);
        step(rest_y, rest_uv, rest_out);
      },
      [&](int i, int n) { std::memcpy(bgra + 4 * i, rest_out, 4 * n); });
}

void BgraToNv12(uint8_t* y0, uint8_t* y1, uint8_t* uv, int count, const uint8_t* bgra0,
                const uint8_t* bgra1) {
  // Handles two rows at once, since one row of chroma belongs to both: it stores two vectors of
  // luma and one of interleaved U and V.
  const auto step = [&](const uint8_t* top, const uint8_t* bottom, uint8_t* luma0, uint8_t* luma1,
                        uint8_t* chroma) HWY_ATTR {
    const auto upper = hn::LoadU(du, reinterpret_cast<const uint32_t*>(top));
    const auto lower = hn::LoadU(du, reinterpret_cast<const uint32_t*>(bottom));
    const auto luma = [](Floats b, Floats g, Floats r) HWY_ATTR {
      return hn::MulAdd(
          r, Constant(bt601::kYr),
          hn::MulAdd(g, Constant(bt601::kYg), hn::MulAdd(b, Constant(bt601::kYb), Constant(16))));
    };
    const Floats b0 = Component<0>(upper), g0 = Component<1>(upper), r0 = Component<2>(upper);
    const Floats b1 = Component<0>(lower), g1 = Component<1>(lower), r1 = Component<2>(lower);
    StoreBytes(luma(b0, g0, r0), luma0);
    StoreBytes(luma(b1, g1, r1), luma1);
    // Sums of each 2 x 2 block, in both lanes of its pair.
    const auto block = [](Floats top_row, Floats bottom_row) HWY_ATTR {
      const Floats sum = hn::Add(top_row, bottom_row);
      // For 10, 20 above 30, 40 the column sums are 40 and 60; adding the pair gives 100 in both
      // lanes, and the mean is 25.
      return hn::Mul(hn::Add(hn::DupEven(sum), hn::DupOdd(sum)), Constant(0.25f));
    };
    const Floats b = block(b0, b1), g = block(g0, g1), r = block(r0, r1);
    const Floats u =
        hn::MulAdd(r, Constant(bt601::kUr),
                   hn::MulAdd(g, Constant(bt601::kUg), hn::MulAdd(b, Constant(bt601::kUb), Constant(128))));
    const Floats v =
        hn::MulAdd(r, Constant(bt601::kVr),
                   hn::MulAdd(g, Constant(bt601::kVg), hn::MulAdd(b, Constant(bt601::kVb), Constant(128))));
    // Takes U in the even lanes and V in the odd ones, which is the interleaved order of NV12. No
    // value is lost, as both lanes of a pair hold the same mean.
    StoreBytes(hn::OddEven(v, u), chroma);
  };
  uint32_t rest_top[kMaxLanes], rest_bottom[kMaxLanes];
  uint8_t rest_y0[kMaxLanes], rest_y1[kMaxLanes], rest_uv[kMaxLanes];
  Blocks(
      count, [&](int i) HWY_ATTR { step(bgra0 + 4 * i, bgra1 + 4 * i, y0 + i, y1 + i, uv + i); },
      [&](int i, int n) HWY_ATTR {
        std::memcpy(rest_top, bgra0 + 4 * i, 4 * n);
        std::memcpy(rest_bottom, bgra1 + 4 * i, 4 * n);
        // An odd last pixel must be its own neighbour, or its chroma would be averaged with a
        // made-up colour. Repeating the last pixel does that and gives the remaining lanes defined
        // values.
        std::fill(rest_top + n, rest_top + kMaxLanes, rest_top[n - 1]);
        std::fill(rest_bottom + n, rest_bottom + kMaxLanes, rest_bottom[n - 1]);
        step(reinterpret_cast<uint8_t*>(rest_top), reinterpret_cast<uint8_t*>(rest_bottom), rest_y0, rest_y1,
             rest_uv);
      },
      [&](int i, int n) {
        std::copy_n(rest_y0, n, y0 + i);
        std::copy_n(rest_y1, n, y1 + i);
        // Three pixels write 3 luma bytes per row but 4 chroma bytes, the second pair coming from
        // the repeated pixel.
        std::copy_n(rest_uv, n + (n & 1), uv + i);
      });
}

#endif

void YuvaToBgra(uint8_t* bgra, int count, const uint8_t* yuva) {
  const auto step = [&](const uint8_t* from, uint8_t* to) HWY_ATTR {
    const auto pixels = hn::LoadU(du, reinterpret_cast<const uint32_t*>(from));
    // The bytes are Y, U, V from the lowest up; the fourth is ignored and the output gets 255.
    hn::StoreU(YuvToBgra(Component<0>(pixels), Component<1>(pixels), Component<2>(pixels)), du,
               reinterpret_cast<uint32_t*>(to));
  };
  uint8_t rest[4 * kMaxLanes] = {};
  Blocks(
      count, [&](int i) HWY_ATTR { step(yuva + 4 * i, bgra + 4 * i); },
      [&](int i, int n) HWY_ATTR {
        std::memcpy(rest, yuva + 4 * i, 4 * n);
        // Input and output may share the buffer, because the step loads its vector before it
        // stores.
        step(rest, rest);
      },
      [&](int i, int n) { std::memcpy(bgra + 4 * i, rest, 4 * n); });
}

// How much a tap counts for the centre: (1 - min(|centre - other|, 1))^4.
HWY_INLINE Floats Similarity(Floats centre, Floats other) {
  // A difference of 0 gives 1, one of 0.5 gives 0.0625, and from 1 on the weight is 0. Two
  // multiplications make the fourth power.
  const Floats r = hn::Sub(Constant(1), hn::Min(hn::Abs(hn::Sub(centre, other)), Constant(1)));
  const Floats r2 = hn::Mul(r, r);
  return hn::Mul(r2, r2);
}

// These two limits size the rest buffers of GuidedTapsOf.
constexpr int kMostGuidedTaps = 9;
constexpr int kMostGuidedChannels = 4;

// Computes the similarities of two rows ahead of time, in the form GuidedTaps accepts as
// `similar`. The measure is symmetric, so one row can serve for a pair of positions in both
// directions.
void SimilarityOf(float* out, int count, const float* a, const float* b) {
  float rest_a[kMaxLanes] = {}, rest_b[kMaxLanes] = {}, rest_out[kMaxLanes];
  Blocks(
      count, [&](int i) HWY_ATTR { hn::StoreU(Similarity(Load(a + i), Load(b + i)), d, out + i); },
      [&](int i, int n) HWY_ATTR {
        std::copy_n(a + i, n, rest_a);
        std::copy_n(b + i, n, rest_b);
        hn::StoreU(Similarity(Load(rest_a), Load(rest_b)), d, rest_out);
      },
      [&](int i, int n) { std::copy_n(rest_out, n, out + i); });
}

// With kGiven, `near` holds the similarities themselves rather than the guide at each tap.
template <int kChannels, bool kGiven>
void GuidedTapsOf(float* const* out, int count, const float* centre, const float* const* near_rows,
                  const float* const* values, const float* taps, int tap_count) {
  // The middle tap stands for the centre itself. Its entry in `near_rows` is never read.
  const int middle = tap_count / 2, lanes = static_cast<int>(hn::Lanes(d));
  // kGroup vectors side by side, so that their sums, each a chain along the taps, overlap.
  const auto step = [&]<int kGroup>(std::integral_constant<int, kGroup>, int i, float* const* to,
                                    const float* mid, const float* const* near,
                                    const float* const* from) HWY_ATTR {
    // Per vector: the guide at the centre, the total weight, and a weighted sum for each channel.
    Floats c[kGroup], sums[kGroup], sum[kGroup][kChannels];
    for (int g = 0; g < kGroup; ++g) {
      // Loaded even when kGiven is set, so `centre` must be a readable row in both modes.
      c[g] = Load(mid + i + g * lanes);
      sums[g] = hn::Zero(d);
      for (Floats& v : sum[g]) v = hn::Zero(d);
    }
    for (int k = 0; k < tap_count; ++k) {
      const Floats tap = Constant(taps[k]);
      for (int g = 0; g < kGroup; ++g) {
        const int at = i + g * lanes;
        Floats w = tap;  // the centre is as like itself as can be
        // Tap weight times similarity: from the ready-made row, or computed from the guide here.
        // The flag is a template argument, so the loop carries no test for it.
        if (k != middle) w = hn::Mul(w, kGiven ? Load(near[k] + at) : Similarity(c[g], Load(near[k] + at)));
        sums[g] = hn::Add(sums[g], w);
        for (int ch = 0; ch < kChannels; ++ch)
          sum[g][ch] = hn::MulAdd(w, Load(from[k * kChannels + ch] + at), sum[g][ch]);
      }
    }
    for (int g = 0; g < kGroup; ++g) {
      // Dividing by the total weight normalises what similarity removed. Taps 0.25, 0.5, 0.25 with
      // similarities 1 and 0 at the sides give (0.25 * v0 + 0.5 * v1) / 0.75.
      for (int ch = 0; ch < kChannels; ++ch)
        hn::StoreU(hn::Div(sum[g][ch], sums[g]), d, to[ch] + i + g * lanes);
    }
  };
  // The group size travels as a type, so that it is a constant inside the lambda and can size its
  // arrays.
  constexpr std::integral_constant<int, 1> kOne;
  constexpr int kMostSideBySide = kChannels < 4 ? 3 : 2;  // as many as the registers hold
  constexpr std::integral_constant<int, kMostSideBySide> kWide;
  int start = 0;
  // With 8 lanes and up to three channels, 24 values go per round; Blocks then takes single
  // vectors and the rest.
  for (; start + kWide * lanes <= count; start += kWide * lanes)
    step(kWide, start, out, centre, near_rows, values);
  // One row for the centre, and for each of 9 taps one guide row and up to 4 channel rows: 46.
  constexpr int kRows = kMostGuidedTaps * (kMostGuidedChannels + 1) + 1;
  float rest[kRows][kMaxLanes] = {}, rest_out[kChannels][kMaxLanes];
  const float* rest_near[kMostGuidedTaps] = {};
  const float* rest_from[kMostGuidedTaps * kChannels] = {};
  float* rest_to[kChannels];
  Blocks(
      count - start, [&](int i) HWY_ATTR { step(kOne, start + i, out, centre, near_rows, values); },
      [&](int i, int n) HWY_ATTR {
        // Unused lanes weigh at least the middle tap, which is more than 0: no division by zero.
        i += start;
        // Rows are handed out in order: the centre, then each tap's guide followed by its
        // channels.
        int row = 0;
        std::copy_n(centre + i, n, rest[row]);
        const float* mid = rest[row++];
        for (int k = 0; k < tap_count; ++k) {
          if (k != middle) std::copy_n(near_rows[k] + i, n, rest[row]);
          // The middle tap keeps a row too, left at zero, which the step does not read.
          rest_near[k] = rest[row++];
          for (int ch = 0; ch < kChannels; ++ch) {
            std::copy_n(values[k * kChannels + ch] + i, n, rest[row]);
            rest_from[k * kChannels + ch] = rest[row++];
          }
        }
        for (int ch = 0; ch < kChannels; ++ch) rest_to[ch] = rest_out[ch];
        step(kOne, 0, rest_to, mid, rest_near, rest_from);
      },
      [&](int i, int n) {
        for (int ch = 0; ch < kChannels; ++ch) std::copy_n(rest_out[ch], n, out[ch] + start + i);
      });
}

// Turns the run-time channel count into a template argument, so the channel loops have fixed
// lengths. A count outside 1 to 4 writes nothing.
template <bool kGiven>
void GuidedTapsWith(float* const* out, int channels, int count, const float* centre, const float* const* near,
                    const float* const* values, const float* taps, int tap_count) {
  switch (channels) {
    case 1:
      return GuidedTapsOf<1, kGiven>(out, count, centre, near, values, taps, tap_count);
    case 2:
      return GuidedTapsOf<2, kGiven>(out, count, centre, near, values, taps, tap_count);
    case 3:
      return GuidedTapsOf<3, kGiven>(out, count, centre, near, values, taps, tap_count);
    case 4:
      return GuidedTapsOf<4, kGiven>(out, count, centre, near, values, taps, tap_count);
  }
}

void GuidedTaps(float* const* out, int channels, int count, const float* centre, const float* const* guide,
                const float* const* similar, const float* const* values, const float* taps, int tap_count) {
  // Keeps the count within the rest buffers; it must happen before GuidedTapsOf derives the middle
  // from it.
  tap_count = std::min(tap_count, kMostGuidedTaps);
  // When similarities are given, `guide` is not used at all.
  if (similar) return GuidedTapsWith<true>(out, channels, count, centre, similar, values, taps, tap_count);
  GuidedTapsWith<false>(out, channels, count, centre, guide, values, taps, tap_count);
}

// Separates interleaved bytes into one float row per channel, without scaling: a byte of 200
// becomes 200.0.
template <int kChannels>
void SplitBytesOf(float* const* planes, int count, const uint8_t* pixels) {
  const int lanes = static_cast<int>(hn::Lanes(d));
  int i = 0;
  for (; i + lanes <= count; i += lanes) {
    const uint8_t* from = pixels + i * kChannels;
    const auto widen = [](hn::Vec<decltype(db)> v)
                           HWY_ATTR { return hn::ConvertTo(d, hn::PromoteTo(di, v)); };
    if constexpr (kChannels == 1) {
      hn::StoreU(widen(hn::LoadU(db, from)), d, planes[0] + i);
    } else if constexpr (kChannels == 2) {
      hn::Vec<decltype(db)> v0, v1;
      // Reads two bytes per lane and separates them, so v0 holds the first channel of each pixel
      // and v1 the second.
      hn::LoadInterleaved2(db, from, v0, v1);
      hn::StoreU(widen(v0), d, planes[0] + i);
      hn::StoreU(widen(v1), d, planes[1] + i);
    } else {
      // The remaining case is four channels; SplitBytes instantiates only 1, 2 and 4.
      hn::Vec<decltype(db)> v0, v1, v2, v3;
      hn::LoadInterleaved4(db, from, v0, v1, v2, v3);
      hn::StoreU(widen(v0), d, planes[0] + i);
      hn::StoreU(widen(v1), d, planes[1] + i);
      hn::StoreU(widen(v2), d, planes[2] + i);
      hn::StoreU(widen(v3), d, planes[3] + i);
    }
  }
  // The rest goes value by value, without a padded copy.
  for (; i < count; ++i) {
    for (int c = 0; c < kChannels; ++c) planes[c][i] = pixels[i * kChannels + c];
  }
}

// The reverse of SplitBytesOf, except that values are rounded and saturated on the way back to
// bytes.
template <int kChannels>
void JoinBytesOf(uint8_t* pixels, int count, const float* const* planes) {
  const auto step = [](const float* const* from, int i, uint8_t* to) HWY_ATTR {
    if constexpr (kChannels == 1) {
      StoreBytes(Load(from[0] + i), to);
    } else if constexpr (kChannels == 2) {
      hn::StoreInterleaved2(ToBytes(Load(from[0] + i)), ToBytes(Load(from[1] + i)), db, to);
    } else {
      hn::StoreInterleaved4(ToBytes(Load(from[0] + i)), ToBytes(Load(from[1] + i)),
                            ToBytes(Load(from[2] + i)), ToBytes(Load(from[3] + i)), db, to);
    }
  };
  float rest[kChannels][kMaxLanes] = {};
  const float* rest_planes[kChannels];
  uint8_t rest_out[kChannels * kMaxLanes];
  Blocks(
      count, [&](int i) HWY_ATTR { step(planes, i, pixels + i * kChannels); },
      [&](int i, int n) HWY_ATTR {
        for (int c = 0; c < kChannels; ++c) {
          std::copy_n(planes[c] + i, n, rest[c]);
          rest_planes[c] = rest[c];
        }
        // Offset 0, because the rest buffers begin with the first remaining pixel.
        step(rest_planes, 0, rest_out);
      },
      [&](int i, int n) { std::copy_n(rest_out, n * kChannels, pixels + i * kChannels); });
}

void SplitBytes(float* const* planes, int channels, int count, const uint8_t* pixels) {
  switch (channels) {
    case 1:
      return SplitBytesOf<1>(planes, count, pixels);
    case 2:
      return SplitBytesOf<2>(planes, count, pixels);
    case 4:
      return SplitBytesOf<4>(planes, count, pixels);
  }
  // Channel counts without a vector version, such as 3, take this plain loop.
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < channels; ++c) planes[c][i] = pixels[i * channels + c];
  }
}

void JoinBytes(uint8_t* pixels, int channels, int count, const float* const* planes) {
  switch (channels) {
    case 1:
      return JoinBytesOf<1>(pixels, count, planes);
    case 2:
      return JoinBytesOf<2>(pixels, count, planes);
    case 4:
      return JoinBytesOf<4>(pixels, count, planes);
  }
  for (int c = 0; c < channels; ++c) {  // one plane at a time, each a row of `channels`-apart values
    uint8_t bytes[kMaxLanes];
    for (int i = 0; i < count; i += static_cast<int>(kMaxLanes)) {
      const int n = std::min(count - i, static_cast<int>(kMaxLanes));
      // Calls the row form of ToBytes, so these channel counts round like the others; the next
      // loop then spreads the bytes `channels` apart.
      ToBytes(bytes, n, planes[c] + i);
      for (int k = 0; k < n; ++k) pixels[(i + k) * channels + c] = bytes[k];
    }
  }
}

// Weight 1 gives `a` and weight 0 gives `b`.
HWY_INLINE Floats Mix(Floats a, Floats b, Floats weight) { return hn::MulAdd(hn::Sub(a, b), weight, b); }

HWY_INLINE Floats Unit(Floats weight) {
  // NaN is replaced first, because what Min and Max make of it differs between targets. A NaN
  // weight thus counts as 0 and selects the second input of the mix.
  return hn::Min(hn::Max(hn::IfThenZeroElse(hn::IsNaN(weight), weight), hn::Zero(d)), Constant(1));
}

// Values that lie in [0, 255] already, rounded to nearest with ties to even as ToBytes rounds them, without
// its clamp: a blend of two such values by a weight in [0, 1], rounded to nearest, stays between them.
HWY_INLINE Floats Rounded(Floats values) { return hn::Round(values); }
// Only for values already in [0, 255]: 256 would keep just its low byte and store 0.
HWY_INLINE void StoreRounded(Floats values, uint8_t* to) {
  hn::StoreU(hn::TruncateTo(db, hn::BitCast(du, hn::Add(values, hn::Set(d, 8388608.0f)))), db, to);
}

// The second input of a mix: a row of bytes.
struct ByteRow {
  const uint8_t* values;

  // At serves the vector steps, and Scalar the scalar build of MixChromaOf.
  HWY_INLINE Floats At(int i) const { return LoadBytes(values + i); }
  float Scalar(int i) const { return values[i]; }
  // Values i to i + n, copied into `rest`, which the unused lanes leave zero.
  struct Rest {
    uint8_t values[kMaxLanes] = {};
  };
  // The returned row points into `rest`, so `rest` must outlive it, and its index 0 is the old
  // index i.
  ByteRow Tail(int i, int n, Rest& rest) const {
    std::copy_n(values + i, n, rest.values);
    return {rest.values};
  }
};

// Or the row that lerp_to_bytes makes of two rows of floats, each value in [0, 255].
struct LerpedRow {
  const float* upper;
  const float* lower;
  float weight;

  HWY_INLINE Floats At(int i) const {
    const Floats first = Load(upper + i);
    // Rounding before the mix gives the same values as writing the interpolated row to bytes and
    // mixing that, but without the intermediate row. There is no clamp, so the weight must lie in
    // [0, 1].
    return Rounded(hn::MulAdd(hn::Sub(Load(lower + i), first), Constant(weight), first));
  }
  float Scalar(int i) const {
    return std::clamp(std::nearbyint(upper[i] + weight * (lower[i] - upper[i])), 0.0f, 255.0f);
  }
  struct Rest {
    float upper[kMaxLanes] = {}, lower[kMaxLanes] = {};
  };
  // Both source rows are copied, and the weight between them goes along unchanged.
  LerpedRow Tail(int i, int n, Rest& rest) const {
    std::copy_n(upper + i, n, rest.upper);
    std::copy_n(lower + i, n, rest.lower);
    return {rest.upper, rest.lower, weight};
  }
};

// `Second` supplies the other input, either stored bytes or a row interpolated on the fly, through
// the same At, Tail and Rest.
template <class Second>
void MixBytesOf(uint8_t* out, int count, const uint8_t* a, const Second& b, const float* weight) {
  const auto step = [&](const uint8_t* x, const Second& y, int i, const float* w, uint8_t* to)
                        HWY_ATTR { StoreRounded(Mix(LoadBytes(x), y.At(i), Unit(Load(w))), to); };
  uint8_t rest_a[kMaxLanes] = {}, rest_out[kMaxLanes];
  typename Second::Rest rest_b;
  float rest_w[kMaxLanes] = {};
  Blocks(
      count, [&](int i) HWY_ATTR { step(a + i, b, i, weight + i, out + i); },
      [&](int i, int n) HWY_ATTR {
        std::copy_n(a + i, n, rest_a);
        std::copy_n(weight + i, n, rest_w);
        // The tail row restarts at 0, hence the index 0 instead of i.
        step(rest_a, b.Tail(i, n, rest_b), 0, rest_w, rest_out);
      },
      [&](int i, int n) { std::copy_n(rest_out, n, out + i); });
}

#if HWY_TARGET == HWY_SCALAR
template <class Second>
void MixChromaOf(uint8_t* out, int count, const uint8_t* a, const Second& b, const float* weight0,
                 const float* weight1) {
  const auto unit = [](float w) { return std::isnan(w) ? 0.0f : std::clamp(w, 0.0f, 1.0f); };
  // `count` is in bytes of interleaved U and V, and whole pairs are expected, since i + 1 is read
  // and written too.
  for (int i = 0; i < count; i += 2) {
    // A pair at bytes i and i + 1 covers luma columns i and i + 1 of two rows, so the same index
    // finds its four weights. Weights 1, 1, 0 and 0 give 0.5 for both U and V.
    const float w =
        (unit(weight0[i]) + unit(weight1[i]) + unit(weight0[i + 1]) + unit(weight1[i + 1])) * 0.25f;
    for (const int k : {i, i + 1}) {
      const float y = b.Scalar(k);
      out[k] = ByteOf((a[k] - y) * w + y);
    }
  }
}
#else
template <class Second>
void MixChromaOf(uint8_t* out, int count, const uint8_t* a, const Second& b, const float* weight0,
                 const float* weight1) {
  const auto step = [&](const uint8_t* x, const Second& y, int i, const float* w0, const float* w1,
                        uint8_t* to) HWY_ATTR {
    const Floats sum = hn::Add(Unit(Load(w0)), Unit(Load(w1)));
    // Both lanes of a pair receive the same mean, so U and V of a pixel block are mixed alike.
    // Each weight was limited to [0, 1] beforehand, so one stray value cannot outweigh the other
    // three.
    const Floats w = hn::Mul(hn::Add(hn::DupEven(sum), hn::DupOdd(sum)), Constant(0.25f));
    StoreRounded(Mix(LoadBytes(x), y.At(i), w), to);
  };
  uint8_t rest_a[kMaxLanes] = {}, rest_out[kMaxLanes];
  typename Second::Rest rest_b;
  float rest_w0[kMaxLanes] = {}, rest_w1[kMaxLanes] = {};
  Blocks(
      count, [&](int i) HWY_ATTR { step(a + i, b, i, weight0 + i, weight1 + i, out + i); },
      [&](int i, int n) HWY_ATTR {
        std::copy_n(a + i, n, rest_a);
        std::copy_n(weight0 + i, n, rest_w0);
        std::copy_n(weight1 + i, n, rest_w1);
        step(rest_a, b.Tail(i, n, rest_b), 0, rest_w0, rest_w1, rest_out);
      },
      [&](int i, int n) { std::copy_n(rest_out, n, out + i); });
}
#endif

// Where positions read along one axis of `size` pixels: the clamped neighbours and the weight between.
struct AxisTaps {
  // Both indices lie inside the axis and can be read without further checks.
  Ints first, second;
  Floats weight;
};

HWY_INLINE AxisTaps TapsAlong(Floats position, int size) {
  const Floats last = Constant(static_cast<float>(size - 1));
  // Pulls far or infinite positions to within [-2, size + 2], so that the conversion to integers
  // cannot overflow. At either bound both taps already clamp to the edge pixel, so the result is
  // unchanged. NaN reads the first pixel.
  const Floats bounded =
      hn::IfThenElse(hn::IsNaN(position), Constant(0.5f),
                     hn::Min(hn::Max(position, Constant(-2.0f)), hn::Add(last, Constant(3.0f))));
  // Pixel centres lie at half positions: 0.5 is exactly pixel 0, while 3.0 lies midway between
  // pixels 2 and 3 with weight 0.5.
  const Floats centred = hn::Sub(bounded, Constant(0.5f));
  const Floats floor = hn::Floor(centred);
  const Ints index = hn::ConvertTo(di, floor);
  const Ints top = hn::Set(di, size - 1);
  const auto clamp = [&](Ints v) HWY_ATTR { return hn::Min(hn::Max(v, hn::Zero(di)), top); };
  // The weight comes from the unclamped floor. Past an edge both taps are the same pixel, so its
  // value no longer matters there.
  return {clamp(index), clamp(hn::Add(index, hn::Set(di, 1))), hn::Sub(centred, floor)};
}

// Byte k of four pixels, mixed bilinearly, rounded and saturated into byte k of the lanes.
template <int kByte>
HWY_INLINE hn::Vec<decltype(du)> MixComponent(hn::Vec<decltype(du)> p00, hn::Vec<decltype(du)> p10,
                                              hn::Vec<decltype(du)> p01, hn::Vec<decltype(du)> p11, Floats a,
                                              Floats b) {
  const Floats top = Component<kByte>(p00), bottom = Component<kByte>(p01);
  // `a` mixes left to right in the upper and lower pixel rows, then `b` mixes the two results
  // downwards.
  const Floats upper = hn::MulAdd(hn::Sub(Component<kByte>(p10), top), a, top);
  const Floats lower = hn::MulAdd(hn::Sub(Component<kByte>(p11), bottom), a, bottom);
  const Floats value = hn::MulAdd(hn::Sub(lower, upper), b, upper);
  const Floats clamped = hn::Min(hn::Max(value, hn::Zero(d)), Constant(255.0f));
  const auto byte = hn::And(hn::BitCast(du, hn::Add(clamped, Constant(8388608.0f))), hn::Set(du, 0xff));
  // Moved back to its own place, so that the four components can be joined by a plain OR.
  return hn::ShiftLeft<8 * kByte>(byte);
}

void SamplePixels(uint8_t* out, int count, const uint8_t* image, int width, int height, ptrdiff_t pitch,
                  const float* x, const float* y) {
  const auto* pixels = reinterpret_cast<const uint32_t*>(image);
  // The pitch is in bytes but the gathers count 32-bit pixels; rows must therefore be a whole
  // number of pixels apart.
  const Ints stride = hn::Set(di, static_cast<int32_t>(pitch / 4));
  const auto step = [&](const float* xs, const float* ys, uint8_t* to) HWY_ATTR {
    const AxisTaps across = TapsAlong(Load(xs), width), down = TapsAlong(Load(ys), height);
    // Row starts as pixel offsets, computed in 32-bit lanes.
    const Ints top = hn::Mul(down.first, stride), bottom = hn::Mul(down.second, stride);
    const auto p00 = hn::GatherIndex(du, pixels, hn::Add(top, across.first));
    const auto p10 = hn::GatherIndex(du, pixels, hn::Add(top, across.second));
    const auto p01 = hn::GatherIndex(du, pixels, hn::Add(bottom, across.first));
    const auto p11 = hn::GatherIndex(du, pixels, hn::Add(bottom, across.second));
    const Floats a = across.weight, b = down.weight;
    const auto joined =
        hn::Or(hn::Or(MixComponent<0>(p00, p10, p01, p11, a, b), MixComponent<1>(p00, p10, p01, p11, a, b)),
               hn::Or(MixComponent<2>(p00, p10, p01, p11, a, b), MixComponent<3>(p00, p10, p01, p11, a, b)));
    hn::StoreU(joined, du, reinterpret_cast<uint32_t*>(to));
  };
  // Unused lanes sample position 0, which clamps to the first pixel, so they read valid memory as
  // long as the image is not empty.
  float rest_x[kMaxLanes] = {}, rest_y[kMaxLanes] = {};
  uint8_t rest_out[4 * kMaxLanes];
  Blocks(
      count, [&](int i) HWY_ATTR { step(x + i, y + i, out + 4 * i); },
      [&](int i, int n) HWY_ATTR {
        std::copy_n(x + i, n, rest_x);
        std::copy_n(y + i, n, rest_y);
        step(rest_x, rest_y, rest_out);
      },
      [&](int i, int n) { std::copy_n(rest_out, 4 * n, out + 4 * i); });
}

void SharpenBytes(uint8_t* out, int count, const uint8_t* a, const uint8_t* b, float w0, float w1,
                  float threshold, int channels, int colours) {
  const Floats first = Constant(w0), second = Constant(w1), limit = Constant(threshold);
  const Ints last = hn::Set(di, channels - 1), kept = hn::Set(di, colours);
  // The byte's place in its pixel: channels is a power of 2, and a vector holds whole pixels unless it
  // holds a single byte.
  const auto colours_at = [&](int at) HWY_ATTR {
    // With 4 channels and 3 colours, byte 7 has place 7 & 3 = 3 and is left out, so a fourth
    // channel such as alpha passes through.
    return hn::RebindMask(d, hn::Lt(hn::And(hn::Iota(di, at), last), kept));
  };
  // If a vector holds whole pixels, the mask is the same at each offset and is made just once;
  // with a single lane it depends on the offset.
  const bool whole = hn::Lanes(d) % static_cast<size_t>(channels) == 0;
  const auto colours_of_whole = colours_at(0);
  const auto step = [&](int at, const uint8_t* x, const uint8_t* y, uint8_t* to) HWY_ATTR {
    const Floats p = LoadBytes(x), q = LoadBytes(y);
    const auto colour = whole ? colours_of_whole : colours_at(at);
    // Strictly greater: a byte that differs from the other input by exactly the threshold stays as
    // it is.
    const auto sharpen = hn::And(colour, hn::Gt(hn::Abs(hn::Sub(p, q)), limit));
    // With weights 1.5 and -0.5, the bytes 100 and 80 give 150 - 40 = 110. Results outside the
    // byte range are possible, hence the saturating store.
    StoreBytes(hn::IfThenElse(sharpen, hn::MulAdd(p, first, hn::Mul(q, second)), p), to);
  };
  uint8_t rest_a[kMaxLanes] = {}, rest_b[kMaxLanes] = {}, rest_out[kMaxLanes];
  Blocks(
      count, [&](int i) HWY_ATTR { step(i, a + i, b + i, out + i); },
      [&](int i, int n) HWY_ATTR {
        std::copy_n(a + i, n, rest_a);
        std::copy_n(b + i, n, rest_b);
        // Passes the true offset i rather than 0, although the buffers start afresh, because the
        // mask depends on the place in the row.
        step(i, rest_a, rest_b, rest_out);
      },
      [&](int i, int n) { std::copy_n(rest_out, n, out + i); });
}

void MixBytes(uint8_t* out, int count, const uint8_t* a, const uint8_t* b, const float* weight) {
  MixBytesOf(out, count, a, ByteRow{b}, weight);
}

void MixChroma(uint8_t* out, int count, const uint8_t* a, const uint8_t* b, const float* weight0,
               const float* weight1) {
  MixChromaOf(out, count, a, ByteRow{b}, weight0, weight1);
}

// Here `lerp` runs from `upper` to `lower`, while `weight` then mixes that row with `a`, 1 meaning
// all of `a`.
void MixLerpedBytes(uint8_t* out, int count, const uint8_t* a, const float* upper, const float* lower,
                    float lerp, const float* weight) {
  MixBytesOf(out, count, a, LerpedRow{upper, lower, lerp}, weight);
}

void MixLerpedChroma(uint8_t* out, int count, const uint8_t* a, const float* upper, const float* lower,
                     float lerp, const float* weight0, const float* weight1) {
  MixChromaOf(out, count, a, LerpedRow{upper, lower, lerp}, weight0, weight1);
}

}  // namespace

PixelRows Routines() {
  // Filled by position, so the order must follow the fields of PixelRows. Two entries of the same
  // signature, swapped, would still compile.
  return {Lerp<uint8_t, float>,
          Lerp<float, float>,
          Lerp<float, uint8_t>,
          Gather<uint8_t>,
          Gather<float>,
          WeightedRows,
          SimilarityOf,
          GuidedTaps,
          SplitBytes,
          JoinBytes,
          ToBytes,
          Nv12ToBgra,
          BgraToNv12,
          YuvaToBgra,
          MixBytes,
          MixChroma,
          MixLerpedBytes,
          MixLerpedChroma,
          SamplePixels,
          SharpenBytes};
}

}  // namespace gk::vis::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace gk::vis {

// This part is compiled once, after the passes for the targets, and gathers their Routines
// functions into one table.
HWY_EXPORT(Routines);

// Chooses by what the CPU supports at run time. The table is returned by value, so a caller can
// fetch it once and use it for all rows.
PixelRows PixelRows::Best() { return HWY_DYNAMIC_DISPATCH(Routines)(); }

}  // namespace gk::vis
#endif
