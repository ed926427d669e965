/*
 * Scales a source rectangle, plane by plane, by blending two source rows and two source columns
 * per output value, or copies it outright when nothing is scaled. The kernels at the top share one
 * path: column taps are computed once per plane, then rows are worked through in parallel, by
 * either Resample or Enlarge. The layers below check sizes, prepare the sampler or the tables and
 * bind their arguments in the order the kernels take them. The module picks one family of layers
 * from the interpolator. In its two-step family the second layer reads what the first left in the
 * output, so their order is fixed.
 */
#include "gk4nn/ops/cv/resample.h"

#include <cmath>
#include <cstring>

#include "gk4nn/ops/cv/kernel.h"
#include "gk4nn/ops/cv/pixel_rows.h"
#include "gk4nn/ops/cv/scaling.h"

namespace gk::vis {
namespace {

// How many source rows the output rows read.
template <class RowTap>
int SourceRows(int rows, const RowTap& row_tap) {
  // Only the first and last taps are looked at, so row taps must not decrease with j. Doubling 2
  // rows to 4 gives taps {0, 0} and {1, 1} at the ends, hence 1 - 0 + 1 = 2 source rows; 4 > 2
  // then sends Resample to Enlarge.
  return rows == 0 ? 0 : row_tap(rows - 1).second - row_tap(0).first + 1;
}

// Where output rows outnumber the source rows they read: each source row is gathered once into single
// precision, and each output row blends two of those.
template <class T, class RowTap>
void Enlarge(const Launch& launch, const Channels<const T>& from, const Channels<T>& to, const Rect& area,
             const ColumnTaps& columns, const RowTap& row_tap) {
  const PixelRows routines = PixelRows::Best();
  const int channels = from.channels;
  const int span = (columns.hi - columns.lo + 1) * channels;
  const int count = area.width * channels;
  launch.ParallelFor(area.height, (count + span) * kPixelNs, [&](int begin, int end) {
    // GatheredRows remembers the last two source rows it gathered, which is mutable state, so each
    // task makes its own. Walking j upwards lets neighbouring output rows find their source rows
    // still held.
    GatheredRows<T> rows(from, columns, count, routines);
    for (int j = begin; j < end; ++j) rows.Blend(row_tap(j), to.values.Row(area.y + j) + area.x * channels);
  });
}

// Each row j of the area: the source rows tap_of(j) blended, then the column taps gathered from them.
template <class T, class RowTap>
void Resample(const Launch& launch, const Channels<const T>& from, const Channels<T>& to, const Rect& area,
              const ColumnTaps& columns, const RowTap& row_tap) {
  // Must come before the taps are used: with no columns filled, lo and hi would not describe a
  // span.
  if (area.empty() || from.values.empty()) return;
  const PixelRows routines = PixelRows::Best();
  const int channels = from.channels;
  // Source values, not pixels, between the lowest and highest column that any tap reads; the rest
  // of a source row is never blended. The column offsets are relative to columns.lo, which is why
  // the row pointers below start there.
  const int span = (columns.hi - columns.lo + 1) * channels;
  const int count = area.width * channels;
  // Gathering along the row is the step worth sharing. When several output rows read the same
  // source rows, Enlarge gathers first and blends afterwards; otherwise the loop below blends
  // first and gathers once per output row.
  if (area.height > SourceRows(area.height, row_tap))
    return Enlarge(launch, from, to, area, columns, row_tap);
  launch.ParallelFor(area.height, (count + span) * kPixelNs, [&](int begin, int end) {
    // The gather reads a little beyond the last value it needs, and the slack gives it room to do
    // so.
    const Scratch<float> blended(span + kGatherSlack);
    for (int j = begin; j < end; ++j) {
      const Tap tap = row_tap(j);
      // Row taps may lie outside the plane, since the table kernel passes them unclamped (row -1
      // when enlarging), so rows are fetched clamped and not by plain index.
      const T* upper = from.values.ClampedRow(tap.first) + columns.lo * channels;
      const T* lower = from.values.ClampedRow(tap.second) + columns.lo * channels;
      T* target = to.values.Row(area.y + j) + area.x * channels;
      if constexpr (std::is_same_v<T, float>) {
        routines.lerp_floats(blended.data(), span, upper, lower, tap.weight);
        routines.gather_floats(target, count, blended.data(), columns.first.data(), columns.second.data(),
                               columns.weight.data());
      } else {
        // Bytes are blended into single precision and become bytes again only in the gather, so
        // the fractions of the vertical blend are not lost between the two steps.
        routines.lerp_bytes(blended.data(), span, upper, lower, tap.weight);
        routines.gather_bytes(target, count, blended.data(), columns.first.data(), columns.second.data(),
                              columns.weight.data());
      }
    }
  });
}

// Output pixel (i, j) of a plane samples the source at its centre mapped by origin + (i + 0.5) * scale.
template <class T>
void ResizePlane(const Launch& launch, const Channels<const T>& from, const Channels<T>& to, double origin_x,
                 double origin_y, double scale_x, double scale_y, int width, int height, bool linear) {
  // At scale 1 with whole origins, linear taps have weight 0 as well: origin 3 and i = 2 give
  // centre 5.5, position 5, weight 0. Copying therefore equals resampling for both filters. An odd
  // crop offset halves to a fraction on a subsampled plane, such as 3 / 2 = 1.5, and that plane is
  // resampled.
  const bool shift =
      scale_x == 1 && scale_y == 1 && origin_x == std::floor(origin_x) && origin_y == std::floor(origin_y);
  if (shift && origin_x == 0 && origin_y == 0 && from.values.Row(0) == to.values.Row(0)) return;  // in place
  // Clipping only drops output pixels. The scales were derived from the requested size beforehand,
  // so a smaller output surface shows a part of the picture and not a squeezed whole.
  const Rect area = to.Clip({0, 0, width, height});
  if (area.empty() || from.values.empty()) return;
  if (shift) {  // an exact copy
    const int x = static_cast<int>(origin_x), y = static_cast<int>(origin_y);
    return launch.ForEach(area.height, area.width * from.channels * kCopyNs, [&](int j) {
      T* target = to.values.Row(j);
      // PixelsAt may answer with target itself, in which case the row is already in place and
      // there is nothing to move.
      const T* source = PixelsAt(from, x, y + j, area.width, target);
      if (source != target) std::memmove(target, source, sizeof(T) * area.width * from.channels);
    });
  }
  ColumnTaps columns(area.width * from.channels);
  columns.Fill(area.width, from.channels,
               [&](int i) { return TapAt(origin_x, scale_x, i, from.width(), linear); });
  Resample(launch, from, to, area, columns,
           [&](int j) { return TapAt(origin_y, scale_y, j, from.height(), linear); });
}

// Scales the source rectangle into the output's top-left dst_width x dst_height pixels, plane by plane.
int ResizeImage(const Launch& launch, const Memory& in, const Memory& out, Layout layout, const Rect& source,
                int dst_width, int dst_height, bool linear) {
  // Also guards the divisions below against a zero output size, which is what SizeOf makes of a
  // reciprocal that is not positive.
  if (source.width <= 0 || source.height <= 0 || dst_width <= 0 || dst_height <= 0)
    return GK_INVALID_ARGUMENTS;
  const double scale_x = static_cast<double>(source.width) / dst_width;
  const double scale_y = static_cast<double>(source.height) / dst_height;
  const bool known = ForEachPlanePair(in, out, layout, [&](const auto& from, const auto& to) {
    // Origins and output sizes shrink with the plane's subsampling, while the scales are ratios
    // and stay the same. With shift 1, a source x of 6 becomes 3 and an output width of 5 becomes
    // CeilDiv(5, 2) = 3, so an odd last column still gets its chroma.
    const double k = 1 << from.shift;
    ResizePlane(launch, from, to, source.x / k, source.y / k, scale_x, scale_y,
                CeilDiv(dst_width, 1 << from.shift), CeilDiv(dst_height, 1 << from.shift), linear);
  });
  return known ? 0 : GK_INVALID_ARGUMENTS;
}

// A size that reaches the kernel as its reciprocal.
int SizeOf(float reciprocal) { return reciprocal > 0 ? static_cast<int>(std::lround(1 / reciprocal)) : 0; }

// The output size arrives as reciprocals and is recovered by rounding, because 1 / (1 / n) in
// single precision may fall just below n and truncation would then lose a pixel. The filter comes
// from the sampler; the interpolator argument is ignored.
int Resize(const Launch& launch, Sampler sampler, Memory in, Memory out, int src_x, int src_y, int src_width,
           int src_height, float /*inverse_width*/, float /*inverse_height*/, float inverse_dst_width,
           float inverse_dst_height, int channel_type, int /*interpolator*/) {
  return ResizeImage(launch, in, out, LayoutOf(channel_type), {src_x, src_y, src_width, src_height},
                     SizeOf(inverse_dst_width), SizeOf(inverse_dst_height), sampler.linear);
}

// Reads the index and weight tables that the ResampleTable layer fills in Update, so any change to
// their arrangement has to be made in both places.
int TableBilinear(const Launch& launch, Memory in, Memory out, int src_x, int src_y, int src_width,
                  int src_height, int dst_width, int dst_height, int channel_type, int valid_width,
                  int channels, Memory column_index, Memory row_index, Memory column_weight,
                  Memory row_weight) {
  const Layout layout = LayoutOf(channel_type);
  // Table entries in one row: one index of 4 bytes and one pair of weights of 8 bytes each. A row
  // of 1920 pixels with 4 channels has 7680 entries and needs 61440 bytes of weights. Negative
  // sizes count as 0, as they would otherwise wrap to huge unsigned values.
  const size_t elements = size_t(std::max(dst_width, 0)) * std::max(channels, 0);
  if (layout == Layout::kNone || elements * 8 > column_weight.size ||
      size_t(std::max(dst_height, 0)) * 8 > row_weight.size || elements * 4 > column_index.size ||
      size_t(std::max(dst_height, 0)) * 4 > row_index.size) {
    return GK_INVALID_ARGUMENTS;
  }
  const auto* columns_at = reinterpret_cast<const int32_t*>(column_index.data);
  const auto* rows_at = reinterpret_cast<const int32_t*>(row_index.data);
  const auto* column_weights = reinterpret_cast<const float*>(column_weight.data);
  const auto* row_weights = reinterpret_cast<const float*>(row_weight.data);
  bool first_plane = true;
  ForEachPlanePair(in, out, layout, [&](const auto& from, const auto& to) {
    if (!std::exchange(first_plane, false)) {  // NV12's chroma, which the tables do not cover
      // Chroma is sampled at half the source offset with taps computed on the spot, and with the
      // same scales as luma.
      ResizePlane(launch, from, to, src_x / 2.0, src_y / 2.0, double(src_width) / dst_width,
                  double(src_height) / dst_height, CeilDiv(dst_width, 2), CeilDiv(dst_height, 2), true);
      return;
    }
    if (from.channels != channels) return;
    const Rect area = to.Clip({0, 0, dst_width, dst_height});
    if (area.empty() || from.values.empty()) return;
    ColumnTaps taps(area.width * channels);
    const int last = from.width() - 1;
    taps.Fill(area.width, channels, [&](int x) {
      // The table counts elements from the crop's left edge, so the channel is divided out before
      // src_x is added. With 4 channels, columns_at[8] = 20 means pixel 5 for x = 2, and src_x =
      // 10 makes it 15. The weight of the right neighbour is the second of its pair, here entry
      // 17. From valid_width on, a single pixel is read with no blend.
      const int pixel = std::clamp(columns_at[x * channels] / channels + src_x, 0, last);
      return x < valid_width ? Tap{pixel, std::min(pixel + 1, last), column_weights[2 * x * channels + 1]}
                             : Tap{pixel, pixel, 0};
    });
    Resample(launch, from, to, area, taps, [&](int y) {
      // Rows are not clamped here; Resample fetches them through ClampedRow.
      const int row = rows_at[y] + src_y;
      return Tap{row, row + 1, row_weights[2 * y + 1]};
    });
  });
  return 0;
}

// The source of the two-step doubling: the thread space's blocks of 8 x 8 pixels.
Rect StepSource(const Launch& launch) { return {0, 0, launch.width * 8, launch.height * 8}; }

// Doubles the width: source row y goes to output row 2y. Centres at half pixels: output columns 2x and 2x + 1
// take 3/4 of column x and 1/4 of its left and right neighbour.
int InterpolateA(const Launch& launch, Memory in, Memory out, int nv12) {
  // The flag overrides the surface's own format when it is set.
  const Layout layout = nv12 ? Layout::kNv12 : LayoutOf(in.format);
  const Rect source = StepSource(launch);
  const bool known = ForEachPlanePair(in, out, layout, [&](const auto& from, const auto& to) {
    const Rect covered = from.Cover(source);
    // The thread space counts whole blocks, so it can reach past the image: 3 blocks span 24
    // columns of a plane that is 20 wide. The plane's size is the limit, and it also sets the
    // column at which the right edge repeats.
    const int width = std::min(covered.width, from.width()), height = std::min(covered.height, from.height());
    const Rect area = Rect{0, 0, std::min(2 * width, to.width()), std::min(height, CeilDiv(to.height(), 2))};
    if (area.empty() || from.values.empty()) return;
    ColumnTaps columns(area.width * from.channels);
    columns.Fill(area.width, from.channels, [&](int i) { return TapAt(0, 0.5, i, width, true); });
    // Rows 2j of the output, written through a view with twice the stride.
    auto even = to;
    // Row j of this view is row 2j of the output. The height rounds up because an output of 5 rows
    // has three even ones: 0, 2 and 4.
    even.values = Plane<typename std::decay_t<decltype(to)>::Value>(
        to.values.Row(0), to.values.width(), CeilDiv(to.values.height(), 2), 2 * to.values.stride());
    // Both taps name the same row with weight 0, so this step leaves the vertical direction alone;
    // the odd rows stay unwritten until step B.
    Resample(launch, from, even, area, columns, [](int j) { return Tap{j, j, 0}; });
  });
  return known ? 0 : GK_INVALID_ARGUMENTS;
}

// Doubles the height in place: rows 2y hold what step A made of source row y.
int InterpolateB(const Launch& launch, Memory in, Memory out) {
  // The module passes the same surface as in and out, so everything read here was written by step
  // A.
  const Layout layout = LayoutOf(out.format);
  const Rect source = StepSource(launch);
  const bool known = ForEachPlanePair(in, out, layout, [&](const auto& from, const auto& to) {
    using T = typename std::decay_t<decltype(to)>::Value;
    const Rect covered = from.Cover(source);
    const int rows = std::min({covered.height, CeilDiv(to.height(), 2), CeilDiv(from.height(), 2)});
    // Counted in values, not pixels; it is divided by the channels for the area below.
    const int width = std::min(to.values.width(), from.values.width());
    if (rows <= 0 || width <= 0) return;
    // The even rows, before any is overwritten.
    const Scratch<T> saved(size_t(rows) * width);
    // Output row 1 already needs source row 1, which lies in output row 2, and the output rows are
    // written in parallel. Reading from a packed copy removes any dependence on their order.
    for (int y = 0; y < rows; ++y)
      std::copy_n(from.values.Row(2 * y), width, saved.data() + size_t(y) * width);
    const Plane<const T> half(saved.data(), width, rows, width);
    const Channels<const T> halves{half, to.channels, to.shift};
    const Rect area{0, 0, width / to.channels, std::min(2 * rows, to.height())};
    ColumnTaps columns(area.width * to.channels);
    // Columns map to themselves, as step A has already doubled the width.
    columns.Fill(area.width, to.channels, [](int i) { return Tap{i, i, 0}; });
    // Every row is rewritten, the even ones included: row 1 takes 3/4 of saved row 0 and 1/4 of
    // row 1, row 2 takes 1/4 and 3/4. Row 0 and the last row of a full doubling repeat the edge.
    Resample(launch, halves, to, area, columns, [&](int j) { return TapAt(0, 0.5, j, rows, true); });
  });
  return known ? 0 : GK_INVALID_ARGUMENTS;
}

}  // namespace

// Equal sizes and zero offsets give scale 1 and whole origins, which ResizePlane turns into a
// plain copy of each plane.
ResampleParameter CopyParameter(const ModuleContext& ctx, int width, int height, int channel_type) {
  return {.ctx = ctx,
          .src_width = width,
          .src_height = height,
          .dst_width = width,
          .dst_height = height,
          .interpolator = ResampleParameter::kPoint,
          .channel_type = channel_type};
}

// Each name has to match the kKernel of the layer that launches it.
Kernels ResampleKernels() {
  return {
      MakeKernel<Resize>("resize"),
      MakeKernel<TableBilinear>("ocv_bilinear"),
      MakeKernel<InterpolateA>("interpA"),
      MakeKernel<InterpolateB>("interpB"),
  };
}

namespace layer {

// Only the sizes are checked. The offsets may be negative, since taps are clamped to the image.
int Resample::Check(const ResampleParameter& p) const {
  return RequirePositive(p.src_width, p.src_height, p.dst_width, p.dst_height);
}

int Resample::Call(const Surfaces& inputs, const Surfaces& /*outputs*/) {
  if (inputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  const Surface& image = inputs[0];
  // A size of 0 is sent as 0, which avoids a division by zero and which SizeOf turns back into 0.
  const auto inverse = [](int size) { return size > 0 ? 1.0f / static_cast<float>(size) : 0.0f; };
  return Bind(sampler_, Sampled{0}, Out{0}, p_.src_x, p_.src_y, p_.src_width, p_.src_height,
              inverse(image.width), inverse(image.height), inverse(p_.dst_width), inverse(p_.dst_height),
              p_.channel_type, p_.interpolator);
}

// NV12 counts as 1 because its tables describe luma alone.
int ResampleTable::ChannelsOf(int channel_type) {
  return channel_type == kFloatPlane || channel_type == kBytePlane || channel_type == kNv12 ? 1 : 4;
}

ThreadSpace ResampleTable::Threads() const {
  return RegionBlocks(p_.dst_width * (p_.channel_type == kBgra ? 4 : 1), p_.dst_height, 8, 2);
}

int ResampleTable::Check(const ResampleParameter& p) const {
  GK_RETURN_IF_FAILED(RequirePositive(p.src_width, p.src_height, p.dst_width, p.dst_height));
  // The tables hold pairs of floats: so many elements of a row, and so many rows.
  constexpr int kLargest = kTableBytes / 8;
  // kLargest is 65536 / 8 = 8192 entries, so an output with 4 values per pixel may be at most 2048
  // wide. The product is taken in 64 bits so that a huge width cannot overflow and slip under the
  // limit.
  if (int64_t{p.dst_width} * ChannelsOf(p.channel_type) > kLargest || p.dst_height > kLargest) {
    return GK_INVALID_ARGUMENTS;
  }
  const float shrink_x = static_cast<float>(p.src_width) / static_cast<float>(p.dst_width);
  const float shrink_y = static_cast<float>(p.src_height) / static_cast<float>(p.dst_height);
  // The limits themselves are allowed: 1920 to 240 columns is a shrink of exactly 8.
  return shrink_x > kLargestShrinkX || shrink_y > kLargestShrinkY ? GK_INVALID_ARGUMENTS : 0;
}

int ResampleTable::Build() {
  // The tables are made at their full size whatever the parameters, so Update can refill them for
  // any size that Check accepts without allocating again.
  for (OwnedSurface* table : {&column_index_, &row_index_, &column_weight_, &row_weight_}) {
    *table = OwnedSurface(context_.device, CreateSurface1DUP(context_.device, kTableBytes));
    if (!*table) return GK_SURFACE_ALLOCATION_FAILURE;
  }
  return 0;
}

// Half-pixel centres, clamped on the columns only.
int ResampleTable::Update() {
  // Doubling 4 columns to 8 gives sx = 0.5. Column 1 lands at 0.25 and blends source columns 0 and
  // 1 as 0.75 and 0.25; column 7 lands at 3.25, past the last centre, and takes column 3 alone.
  const int width = p_.dst_width, height = p_.dst_height;
  channels_ = ChannelsOf(p_.channel_type);
  // Starts at the full width on each update, because the loop can only lower it.
  valid_width_ = width;
  const float sx = static_cast<float>(p_.src_width) / static_cast<float>(width);
  const float sy = static_cast<float>(p_.src_height) / static_cast<float>(height);
  auto* columns = static_cast<int32_t*>(column_index_.host);
  auto* rows = static_cast<int32_t*>(row_index_.host);
  auto* column_weights = static_cast<float*>(column_weight_.host);
  auto* row_weights = static_cast<float*>(row_weight_.host);
  for (int x = 0; x < width; ++x) {
    const float fx = (static_cast<float>(x) + 0.5f) * sx - 0.5f;
    int j = static_cast<int>(std::floor(fx));
    float a = fx - static_cast<float>(j);
    // The weight is cleared while j still shows that the position lies left of the first centre;
    // once j is clamped to 0 that can no longer be told.
    if (j < 0) a = 0;
    j = std::max(j, 0);
    if (j >= p_.src_width - 1) {
      a = 0;
      j = p_.src_width - 1;
      // Keeps the first output column that reads the last source column, from which on the kernel
      // must not look at a right neighbour. It is 7 in the doubling of 4 to 8.
      valid_width_ = std::min(valid_width_, x);
    }
    for (int c = 0; c < channels_; ++c) {
      const int e = x * channels_ + c;
      // The index is repeated per channel and already points at the value, not the pixel; the
      // kernel divides it back.
      columns[e] = j * channels_ + c;
      column_weights[2 * e] = 1 - a;
      column_weights[2 * e + 1] = a;
    }
  }
  for (int y = 0; y < height; ++y) {
    const float fy = (static_cast<float>(y) + 0.5f) * sy - 0.5f;
    const int i = static_cast<int>(std::floor(fy));
    const float b = fy - static_cast<float>(i);
    // Left unclamped: doubling gives row -1 with b = 0.75 for y = 0. The kernel then reads rows -1
    // and 0, both clamped to row 0, so the weight makes no difference there.
    rows[y] = i;
    row_weights[2 * y] = 1 - b;
    row_weights[2 * y + 1] = b;
  }
  return 0;
}

// These views cover the filled part of each table, not the whole block, and channels_ is set by
// Update, so they are meaningful only after it has run. They point into the layer's surfaces and
// must not outlive them.
std::span<const int32_t> ResampleTable::column_index() const {
  return {static_cast<const int32_t*>(column_index_.host), size_t(p_.dst_width) * channels_};
}
std::span<const int32_t> ResampleTable::row_index() const {
  return {static_cast<const int32_t*>(row_index_.host), size_t(p_.dst_height)};
}
std::span<const float> ResampleTable::column_weight() const {
  // Twice the index count, as each entry holds the weight of the left pixel followed by that of
  // the right.
  return {static_cast<const float*>(column_weight_.host), 2 * size_t(p_.dst_width) * channels_};
}
std::span<const float> ResampleTable::row_weight() const {
  return {static_cast<const float*>(row_weight_.host), 2 * size_t(p_.dst_height)};
}

int ResampleTable::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  return Bind(In{0}, Out{0}, p_.src_x, p_.src_y, p_.src_width, p_.src_height, p_.dst_width, p_.dst_height,
              p_.channel_type, valid_width_, channels_, column_index_, row_index_, column_weight_,
              row_weight_);
}

}  // namespace layer

namespace module {

int Resample::Build(const ResampleParameter& p) {
  const auto refuse = [](const char* message) {
    return CheckStatus(GK_NOT_IMPLEMENTED, __FILE__, __LINE__, "gk::vis::module::Resample::Build", message);
  };
  if (p.interpolator < 0 || p.interpolator > ResampleParameter::kNone)
    return refuse("Invalid interpolator type");
  if (p.interpolator == ResampleParameter::kNone) return refuse(nullptr);
  // Point and linear share a family, since they differ only in the sampler that the layer builds.
  const Family family = p.interpolator == ResampleParameter::kTwoStep ? Family::kTwoStep
                        : p.interpolator == ResampleParameter::kTable ? Family::kTable
                                                                      : Family::kSampler;
  // Another family needs other layers: their records differ.
  if (family != family_) Clear();
  // Remembered so that the next Build with the same family keeps its layers and only hands them
  // new parameters.
  family_ = family;
  switch (family) {
    case Family::kSampler:
      return PlaceLayer<layer::Resample>(0, p,
                                         {"Failed to reset layer Resample", "Fail to insert layer Resample"});
    case Family::kTwoStep: {
      // Only the source size is passed on: this family always doubles, so dst_width and dst_height
      // have no effect here.
      const SrStepParameter step{
          .ctx = context_, .width = p.src_width, .height = p.src_height, .nv12 = p.channel_type == kNv12};
      GK_RETURN_IF_FAILED(PlaceLayer<layer::SrStepA>(
          0, step, {"Failed to reset layer sr step 1", "Fail to insert layer sr step 1"}));
      return PlaceLayer<layer::SrStepB>(
          1, step, {"Failed to reset layer sr step 2", "Fail to insert layer sr step 2"});
    }
    case Family::kTable:
      GK_RETURN_IF_FAILED(PlaceLayer<layer::ResampleTable>(
          0, p, {"Failed to reset layer ResampleTable", "Fail to insert layer ResampleTable"}));
      if (p.channel_type < 0 || p.channel_type == 2 || p.channel_type > kBgra)
        return refuse("Invalid channel type");
      return 0;
    case Family::kNone:
      break;
  }
  return GK_INVALID_ARGUMENTS;
}

int Resample::Call(const Surfaces& inputs, const Surfaces& /*intermediates*/, const Surfaces& outputs) {
  // Only the two-step family places two layers, so the count tells the families apart.
  const bool two_steps = layers_.size() == 2;
  GK_RETURN_IF_FAILED(PushInLayer(0, two_steps, inputs, outputs));
  // Step B gets the output as its input too, because it completes the even rows that step A wrote
  // there; it has to be pushed second.
  if (two_steps) GK_RETURN_IF_FAILED(PushInLayer(1, false, outputs, outputs));
  return 0;
}

}  // namespace module
}  // namespace gk::vis
