/*
 * Runs convolution, depthwise, transposed and dense layers in two halves that have to agree on
 * where each weight lies. The kernel functions check the arguments of a launch, turn them into a
 * ConvJob and hand it to the routines; the layer classes choose a kernel, lay out the weights on
 * Load and bind the arguments in Call, in the order of the kernel function's parameters. A layer
 * must be built before Load, since the size and order of its weights follow from the chosen kernel
 * and output pitch. Reorder and the kernel functions take their positions from the same
 * ConvGroups, so a change to one side needs the other.
 */
#include "gk4nn/ops/nn/convolution.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/ops/nn/conv_kernels.h"
#include "gk4nn/ops/nn/conv_table.h"
#include "gk4nn/ops/nn/kernel.h"

namespace gk::nn {
namespace {

// The arguments that every convolution kernel has, whatever their order.
struct ConvArguments {
  int weight_offset;
  int bias_offset;
  int in_channels;
  int out_channels;
  int in_pitch;
  int out_pitch;
  int width;
  int height;
  int bias;
  int relu;
  // Where the filters as tiles of `filter_tile` take them follow the weights; 0: nowhere.
  int filter_offset = 0;
  int filter_tile = 0;
  // The output tensor begins this many rows down its surface, as a part of a larger one.
  int out_row = 0;
};

// The weights of a layer as the kernel reads them: each output channel's first weight, and the biases in
// output-channel order.
struct WeightMap {
  explicit WeightMap(int out_channels) : base(out_channels), biases(out_channels) {}

  Scratch<int> base;
  Scratch<float> biases;
  int input_stride = 0;
};

// The common body of the table's kernels: the wrappers below differ in their argument lists, and
// bring them to one ConvArguments. Errors are returned before a routine runs, so a refused launch
// writes no output.
template <class T>
int Run(const Launch& launch, const ConvKernel& kernel, Plane<const T> in, Plane<T> out,
        Plane<const float> weights, const ConvArguments& a) {
  if (RequirePositive(a.in_channels, a.out_channels, a.in_pitch, a.out_pitch, a.width, a.height) < 0 ||
      a.weight_offset < 0 || a.bias_offset < 0 || a.out_row < 0) {
    return GK_INVALID_ARGUMENTS;
  }
  // The offset is folded into the view of the output, so the job itself carries no row offset.
  if (a.out_row > 0) out = out.Sub({0, a.out_row, out.width(), out.height() - a.out_row});
  // The thread space counts the batch items; the kernel computes whole ones. The groups of a fixed-size
  // kernel must be whole for its weights to be where it reads them.
  const ThreadSpace item = ConvItemThreads(kernel, a.out_channels, a.out_pitch, a.width, a.height);
  if (item.height <= 0) return GK_CHANNELS_UNDIVISIABLE;
  const bool transpose = kernel.layer == ConvClass::kTranspose;
  const int k = kernel.kernel_size;
  // Weights per pair of input and output: 4 for the 2 x 2 transposed filter, otherwise the square
  // of the kernel size, 9 for 3 x 3.
  const int taps = transpose ? 4 : k * k;
  // A depthwise output reads one input, its own channel, so its filter counts as having a single
  // input.
  const int inputs = kernel.layer == ConvClass::kDepthwise ? 1 : a.in_channels;
  WeightMap map(a.out_channels);
  // A depthwise kernel of fixed size has its biases grouped, not its weights.
  const ConvGroups groups = GroupsOf(kernel, a.out_pitch);
  if (kernel.FixedSize() && kernel.layer != ConvClass::kDepthwise) {
    // The same formula by which ReorderGroups stores the weights: the filters of one output for
    // consecutive inputs lie a whole group, Slots() * taps floats, apart.
    for (int o = 0; o < a.out_channels; ++o) map.base[o] = static_cast<int>(groups.Weight(o, inputs));
    map.input_stride = groups.Slots() * groups.taps;
  } else {
    // Plain [out][in][taps] order: with 8 inputs and 3 x 3 filters, output 2 begins at 2 * 8 * 9 =
    // 144 and its filter for input 1 at 153.
    for (int o = 0; o < a.out_channels; ++o) map.base[o] = o * inputs * taps;
    map.input_stride = taps;
  }
  // 64-bit, as are the sums compared with the width below, so that large channel counts do not
  // wrap around before the test.
  const int64_t count = int64_t{a.out_channels} * inputs * taps;
  const bool biased = a.bias != 0 && kernel.AddsBias();
  if (weights.width() < a.weight_offset + count ||
      (biased && weights.width() < int64_t{a.bias_offset} + a.out_channels)) {
    return GK_PARAMETER_BUFFER_MISMATCH;
  }
  // Transformed filters are optional, but when a tile is given its side must be 2 or 4 and the
  // filters must lie wholly within the buffer.
  if (a.filter_tile != 0 &&
      (a.filter_offset < 0 || (a.filter_tile != 2 && a.filter_tile != 4) ||
       weights.width() < a.filter_offset + static_cast<int64_t>(TileFilterCount(a.filter_tile, a.in_channels,
                                                                                a.out_channels)))) {
    return GK_PARAMETER_BUFFER_MISMATCH;
  }
  const float* values = weights.Row(0);
  if (biased) {
    for (int o = 0; o < a.out_channels; ++o) {
      // Undoes the grouping of the biases that Reorder made, so that the routines find bias o at
      // index o for fixed-size kernels too. This includes the depthwise ones.
      const size_t at = kernel.FixedSize() ? groups.Bias(o) : o;
      map.biases[o] = values[a.bias_offset + at];
    }
  }
  const int stride = kernel.Stride();
  // `items` recovers the batch from the launch, whose height is the item's height times the batch:
  // 12 thread rows at 4 an item are 3 items. A transposed convolution states its doubling in the
  // size of `to`, 2 * width by 2 * height, and passes a stride of 1. Null biases or tile filters
  // mean that there are none.
  const ConvJob<T> job{
      .in = in,
      .out = out,
      .from = {a.in_channels, a.in_pitch, a.width, a.height},
      .to = {a.out_channels, a.out_pitch, transpose ? 2 * a.width : ConvOutputSize(a.width, stride),
             transpose ? 2 * a.height : ConvOutputSize(a.height, stride)},
      .items = std::max(1, launch.height / item.height),
      .kernel_size = k,
      .stride = transpose ? 1 : stride,
      .dilation = kernel.Dilation(),
      .padding = kernel.Padding(),
      .relu = a.relu != 0,
      .weights = values + a.weight_offset,
      .weight_base = map.base.data(),
      .input_stride = map.input_stride,
      .grouped = kernel.FixedSize() && kernel.layer != ConvClass::kDepthwise,
      .biases = biased ? map.biases.data() : nullptr,
      .tile_filters = a.filter_tile != 0 ? values + a.filter_offset : nullptr,
      .filter_tile = a.filter_tile,
  };
  const ConvRoutines<T> routines = ConvRoutines<T>::Best();
  // Dense has no case here, as it is no row of the table; DenseKernel calls the conv routine
  // itself.
  switch (kernel.layer) {
    case ConvClass::kConv2D:
      routines.conv(launch, job);
      break;
    case ConvClass::kDepthwise:
      routines.depthwise(launch, job);
      break;
    case ConvClass::kTranspose:
      routines.transpose(launch, job);
      break;
  }
  return 0;
}

// The parameters stand in the order in which layer::Conv2D::Call binds them; the unnamed one takes
// the constant 1 from there and is not read. kIndex is a template parameter so that each row of
// the table gets a function of its own, with the row known at compile time.
template <class T, size_t kIndex>
int Conv2DKernel(const Launch& launch, Plane<const T> in, Plane<T> out, Plane<const float> weights,
                 int weight_offset, int bias_offset, int in_channels, int out_channels, int in_pitch,
                 int out_pitch, int width, int height, int /*one*/, int bias, int relu, int filter_offset,
                 int filter_tile, int out_row) {
  return Run(launch, conv_table::kKernels[kIndex], in, out, weights,
             {weight_offset, bias_offset, in_channels, out_channels, in_pitch, out_pitch, width, height, bias,
              relu, filter_offset, filter_tile, out_row});
}

// One channel count serves as both inputs and outputs, which is why ConvDepthwise2D::Choose
// refuses records where they differ. The filter fields and the output row keep their defaults of
// 0.
template <class T, size_t kIndex>
int DepthwiseKernel(const Launch& launch, Plane<const T> in, Plane<T> out, Plane<const float> weights,
                    int weight_offset, int bias_offset, int channels, int in_pitch, int out_pitch, int width,
                    int height, int bias, int relu) {
  return Run(
      launch, conv_table::kKernels[kIndex], in, out, weights,
      {weight_offset, bias_offset, channels, channels, in_pitch, out_pitch, width, height, bias, relu});
}

// As Conv2DKernel, without the unused argument, the transformed filters and the output row. Width
// and height are those of the input; Run doubles them for the output.
template <class T, size_t kIndex>
int TransposeKernel(const Launch& launch, Plane<const T> in, Plane<T> out, Plane<const float> weights,
                    int weight_offset, int bias_offset, int in_channels, int out_channels, int in_pitch,
                    int out_pitch, int width, int height, int bias, int relu) {
  return Run(launch, conv_table::kKernels[kIndex], in, out, weights,
             {weight_offset, bias_offset, in_channels, out_channels, in_pitch, out_pitch, width, height, bias,
              relu});
}

// The groups of 4 x 4 outputs of a dense layer; see Dense::Reorder.
ConvGroups DenseGroups(int out_pitch) { return {.pitch = out_pitch, .across = 4, .down = 4}; }

// Treats the dense layer as a 1 x 1 convolution on planes of one value, so that it can share the
// conv routine.
template <class T>
int DenseKernel(const Launch& launch, Plane<const T> in, Plane<T> out, Plane<const float> weights,
                int weight_offset, int bias_offset, int in_channels, int out_channels, int in_pitch,
                int out_pitch, int bias, int relu) {
  if (RequirePositive(in_channels, out_channels, in_pitch, out_pitch) < 0 || weight_offset < 0 ||
      bias_offset < 0) {
    return GK_INVALID_ARGUMENTS;
  }
  const ConvGroups groups = DenseGroups(out_pitch);
  const int rows = out_channels / out_pitch;
  // A thread covers 4 planes across and 4 down, so both sides of the output grid must be multiples
  // of 4. 64 channels at a pitch of 16 make 4 rows and pass; 48 make 3 and are refused. With
  // out_channels positive, passing also means rows >= 4, so the division by rows / 4 below is
  // never by zero.
  if (out_channels % out_pitch != 0 || out_pitch % 4 != 0 || rows % 4 != 0) return GK_CHANNELS_UNDIVISIABLE;
  const size_t count = static_cast<size_t>(in_channels) * out_channels;
  if (weights.width() < int64_t{weight_offset} + static_cast<int64_t>(count) ||
      (bias != 0 && weights.width() < int64_t{bias_offset} + out_channels)) {
    return GK_PARAMETER_BUFFER_MISMATCH;
  }
  WeightMap map(out_channels);
  const float* values = weights.Row(0);
  for (int o = 0; o < out_channels; ++o) {
    map.base[o] = static_cast<int>(groups.Weight(o, in_channels));
    // Without a bias the job gets zeros rather than a null pointer. The biases are read in plain
    // order, since Dense::Reorder leaves them where they were.
    map.biases[o] = bias != 0 ? values[bias_offset + o] : 0.0f;
  }
  // Each input has one weight per output, so consecutive inputs are Slots() floats apart, as
  // Dense::Reorder stores them.
  const ConvJob<T> job{
      .in = in,
      .out = out,
      .from = {in_channels, in_pitch, 1, 1},
      .to = {out_channels, out_pitch, 1, 1},
      .items = std::max(1, launch.height / (rows / 4)),
      .kernel_size = 1,
      .relu = relu != 0,
      .weights = values + weight_offset,
      .weight_base = map.base.data(),
      .input_stride = groups.Slots(),
      .biases = map.biases.data(),
  };
  ConvRoutines<T>::Best().conv(launch, job);
  return 0;
}

// The branches return pointers of different types. This compiles because `if constexpr` discards
// the branches not taken, which leaves one return type for each index.
template <size_t kIndex>
constexpr auto KernelFunction() {
  constexpr const ConvKernel& kernel = conv_table::kKernels[kIndex];
  using T = std::conditional_t<kernel.prec == kHalfPrecision, Half, float>;
  if constexpr (kernel.layer == ConvClass::kConv2D) {
    return &Conv2DKernel<T, kIndex>;
  } else if constexpr (kernel.layer == ConvClass::kDepthwise) {
    return &DepthwiseKernel<T, kIndex>;
  } else {
    return &TransposeKernel<T, kIndex>;
  }
}

// Expands to one entry per index, in table order, under the row's name; WeightedLayer::KernelName
// returns the same field of the selected kernel.
template <size_t... kIndex>
Kernels TableKernels(std::index_sequence<kIndex...>) {
  return {MakeKernel<KernelFunction<kIndex>()>(conv_table::kKernels[kIndex].name)...};
}

// Weights beyond what fits a 32-bit byte count are refused.
constexpr int64_t kLargestWeightCount = std::numeric_limits<int>::max() / sizeof(float);

}  // namespace

// The dense kernels are added by hand because the table has no rows for them. Their names must
// match the strings in Dense::KernelName.
Kernels ConvolutionKernels() {
  Kernels kernels = TableKernels(std::make_index_sequence<conv_table::kCount>());
  kernels.push_back(MakeKernel<DenseKernel<float>>("Dense"));
  kernels.push_back(MakeKernel<DenseKernel<Half>>("Dense_FP16"));
  return kernels;
}

namespace layer {

// Judges a new record without touching the layer's state. The positive values it demands keep the
// products and divisions of the later steps meaningful.
template <class Self>
int WeightedLayer<Self>::Check(const ConvParameter& p) const {
  GK_RETURN_IF_FAILED(
      RequirePositive(p.in_channels, p.in_pitch, p.out_channels, p.kernel_size, p.width, p.height, p.batch));
  const int64_t count = WeightCount(p);
  // The limit is 2147483647 / 4 = 536870911 floats. It lets WeightSize and the offsets bound in
  // Call be narrowed to int without loss.
  if (count > kLargestWeightCount) return GK_INVALID_ARGUMENTS;
  // Weights already loaded must still fit after a reset. Width, height and batch do not enter the
  // count, so a reset may change those.
  if (this->IsBuilt() && count != weight_count_) return GK_PARAMETER_BUFFER_MISMATCH;
  return 0;
}

template <class Self>
int WeightedLayer<Self>::Build() {
  in_pitch_ = p_.in_pitch;
  const int status = Choose();
  // Logged before the status is tested, so a failed choice shows in the log too; KernelName is
  // written to cope with a null kernel_.
  GK_LOG(kDebug, "Kernel name: %s", KernelName().c_str());
  GK_RETURN_IF_FAILED(status);
  // Load and Check compare against this count from here on.
  weight_count_ = WeightCount(p_);
  return 0;
}

template <class Self>
int WeightedLayer<Self>::Update() {
  // An empty thread space is the sign that the channels cannot be divided among the kernel's
  // threads; Run tests the item's height for the same reason and returns the same error.
  const ThreadSpace threads = this->Threads();
  return threads.width > 0 && threads.height > 0 ? 0 : GK_CHANNELS_UNDIVISIABLE;
}

template <class Self>
void WeightedLayer<Self>::Print() const {
  std::printf("Total var size: %zu\n", static_cast<size_t>(weight_count_));
}

// The overrides call this first and then overwrite what moves, so whatever they do not touch, such
// as ungrouped biases, is already in place.
template <class Self>
void WeightedLayer<Self>::Reorder(std::span<const float> blob, std::span<float> reordered) const {
  std::copy(blob.begin(), blob.end(), reordered.begin());
}

template <class Self>
std::vector<uint8_t> WeightedLayer<Self>::ReshapeWeights(std::span<const uint8_t> blob) const {
  // Copied into a float vector rather than cast, since a span of bytes need not be aligned for
  // floats.
  std::vector<float> values(blob.size() / sizeof(float));
  std::memcpy(values.data(), blob.data(), values.size() * sizeof(float));
  // Reorder needs a source and a target of their own: permuting in place would overwrite values
  // not yet read.
  std::vector<float> reordered(values);
  Reorder(values, reordered);
  std::vector<uint8_t> bytes(blob.size());
  std::memcpy(bytes.data(), reordered.data(), reordered.size() * sizeof(float));
  return bytes;
}

template <class Self>
int WeightedLayer<Self>::Load(std::span<const uint8_t> weights) {
  if (!this->IsBuilt()) return GK_NOT_BUILT;
  // The size must match exactly. WeightSize is a whole number of floats, so the copy below fills
  // `values` to its last byte.
  if (std::ssize(weights) != WeightSize()) return GK_PARAMETER_BUFFER_MISMATCH;
  std::vector<float> values(weights.size() / sizeof(float));
  std::memcpy(values.data(), weights.data(), weights.size());
  std::vector<float> reordered(values);
  Reorder(values, reordered);
  return Upload(std::move(reordered));
}

// Takes values already in the kernel's order, from Load or from Conv2D::Update. They are passed by
// value because Derive may lengthen them, so weights_ can be larger than WeightSize says.
template <class Self>
int WeightedLayer<Self>::Upload(std::vector<float> values) {
  Derive(values);
  // On failure the layer has no weights, rather than weights that what Derive made does not match.
  weights_ = {};
  weights_ = UploadBuffer(this->context_.device, std::as_bytes(std::span(values)));
  if (weights_) return 0;
  // Under the name of the concrete class, which the template's own does not give.
  return CheckStatus(GK_SURFACE_ALLOCATION_FAILURE, __FILE__, __LINE__,
                     QualifiedName(typeid(Self), "Load").c_str());
}

namespace {

// Channels o of the blob's layout go to the fixed-size kernel's groups.
void ReorderGroups(const ConvGroups& groups, int out_channels, int inputs, std::span<const float> blob,
                   size_t bias_offset, bool biases, std::span<float> reordered) {
  for (int o = 0; o < out_channels; ++o) {
    for (int i = 0; i < inputs; ++i) {
      for (int t = 0; t < groups.taps; ++t) {
        // For 2 inputs, 9 taps and 8 slots, weight t = 4 of output 1 and input 1 is read at (1 * 2
        // + 1) * 9 + 4 = 31 and goes 1 * 8 * 9 + 4 = 76 floats past the output's first weight.
        // Run's weight_base and input_stride describe the same places.
        reordered[groups.Weight(o, inputs) + static_cast<size_t>(i) * groups.Slots() * groups.taps + t] =
            blob[(static_cast<size_t>(o) * inputs + i) * groups.taps + t];
      }
    }
    if (biases) reordered[bias_offset + groups.Bias(o)] = blob[bias_offset + o];
  }
}

}  // namespace

// Conv2D

int Conv2D::Choose() {
  // Does not test the channels against the kernel's groups, as the depthwise and transposed layers
  // do; an empty thread space makes Update refuse them.
  kernel_ = SelectConvKernel(kConvClass, p_);
  out_pitch_ = ChannelPitch(p_.out_channels);
  return kernel_ ? 0 : GK_KERNEL_UNIMPLEMENTED;
}

// For 3 inputs, 16 outputs and 3 x 3 filters, the weights take 3 * 9 * 16 = 432 floats and the
// biases 16 more, 448 in all.
int64_t Conv2D::WeightCount(const ConvParameter& p) const {
  return BiasOffset(p) + int64_t{p.bias != 0} * p.out_channels;
}

int64_t Conv2D::BiasOffset(const ConvParameter& p) const {
  return int64_t{p.in_channels} * p.kernel_size * p.kernel_size * p.out_channels;
}

// Needs a chosen kernel. The answer depends on the plane size as well as the channels, so it can
// change on a reset that keeps the weight count.
int Conv2D::Tile() const {
  const ConvKernel& k = *kernel_;
  if (k.kernel_size != 3 || k.Stride() != 1 || k.Dilation() != 1) return 0;
  return ConvFilterTile(k.prec, p_.in_channels, p_.out_channels, p_.width, p_.height);
}

// Expects exactly weight_count_ floats in the kernel's order. tile_ is set on every path, so it
// describes the buffer that Upload is about to make.
void Conv2D::Derive(std::vector<float>& values) {
  tile_ = Tile();
  if (tile_ == 0) return;
  // Filters that would take the buffer past a 32-bit byte count are transformed on every call instead.
  const size_t count = TileFilterCount(tile_, p_.in_channels, p_.out_channels);
  if (values.size() + count > static_cast<size_t>(kLargestWeightCount)) {
    tile_ = 0;
    return;
  }
  // The resize comes first because it may move the storage: both the source and the target passed
  // below point into this vector. The filters begin at weight_count_, the offset that Call binds.
  values.resize(values.size() + count);
  TransformConvFilters(tile_, values.data(), p_.in_channels, p_.out_channels, values.data() + weight_count_);
}

int Conv2D::Update() {
  GK_RETURN_IF_FAILED(WeightedLayer::Update());
  // Before a Load there is nothing to rebuild, and with the same tiles the stored filters still
  // hold.
  if (!weights_ || Tile() == tile_) return 0;
  // The whole buffer is read, the weights and biases kept.
  std::vector<float> values(weights_.size / sizeof(float));
  GK_RETURN_IF_FAILED(ReadSurface(weights_, values.data(), values.size() * sizeof(float)));
  // Cuts off the old filters, so that Derive appends the new ones at the right place. The weights
  // are already in the kernel's order; passing them through Reorder again would scramble them.
  values.resize(weight_count_);
  return Upload(std::move(values));
}

ThreadSpace Conv2D::Threads() const {
  const ThreadSpace item = ConvItemThreads(*kernel_, p_.out_channels, out_pitch_, p_.width, p_.height);
  // Batch items are stacked down the thread space, and Run divides the height again to count them.
  return {item.width, item.height * p_.batch};
}

void Conv2D::Reorder(std::span<const float> blob, std::span<float> reordered) const {
  WeightedLayer::Reorder(blob, reordered);
  if (!kernel_->FixedSize()) return;
  GK_LOG(kDebug, "Reshaping %s weights", GetName());
  if (p_.bias != 0) GK_LOG(kDebug, "Reshaping %s bias", GetName());
  ReorderGroups(GroupsOf(*kernel_, out_pitch_), p_.out_channels, p_.in_channels, blob, BiasOffset(p_),
                p_.bias != 0, reordered);
}

int Conv2D::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  // The argument after the height fills the parameter that Conv2DKernel ignores. A tile_ of 0
  // tells Run to disregard the filter offset before it, which then points at the end of the
  // buffer.
  return Bind(In{0}, Out{0}, weights_, 0, static_cast<int>(BiasOffset(p_)), p_.in_channels, p_.out_channels,
              in_pitch_, out_pitch_, p_.width, p_.height, 1, p_.bias, p_.inplace_relu,
              static_cast<int>(weight_count_), tile_, OutputRow());
}

// Needs out_pitch_, and so a build. With a pitch of 16, channels 0, 16 and 32 begin a row of
// planes; 8 does not and is refused, leaving the earlier placement as it was.
int Conv2D::PlaceOutput(int first_channel) {
  if (first_channel < 0 || first_channel % out_pitch_ != 0) return GK_CHANNELS_UNDIVISIABLE;
  first_channel_ = first_channel;
  return 0;
}

// Computed from the current record on each call, so the placement follows a reset that changes the
// height. Channel 32 at a pitch of 16 lies 2 rows of planes down, which is row 56 for output
// planes 28 high.
int Conv2D::OutputRow() const { return first_channel_ / out_pitch_ * ConvOutputSize(p_.height, p_.stride); }

// ConvDepthwise2D

int ConvDepthwise2D::Choose() {
  kernel_ = SelectConvKernel(kConvClass, p_);
  out_pitch_ = ChannelPitch(p_.out_channels);
  // The null test has to come before the last line, which reads kernel_->x.
  if (!kernel_) return GK_KERNEL_UNIMPLEMENTED;
  if (p_.out_channels != p_.in_channels) return GK_INVALID_ARGUMENTS;
  return p_.out_channels % kernel_->x == 0 ? 0 : GK_CHANNELS_UNDIVISIABLE;
}

// One filter per channel: 16 channels of 3 x 3 take 144 floats, and 160 with biases. Choose makes
// in_channels and out_channels equal, so either could count the biases.
int64_t ConvDepthwise2D::WeightCount(const ConvParameter& p) const {
  return BiasOffset(p) + int64_t{p.bias != 0} * p.in_channels;
}

int64_t ConvDepthwise2D::BiasOffset(const ConvParameter& p) const {
  return int64_t{p.in_channels} * p.kernel_size * p.kernel_size;
}

ThreadSpace ConvDepthwise2D::Threads() const {
  const ThreadSpace item = ConvItemThreads(*kernel_, p_.out_channels, out_pitch_, p_.width, p_.height);
  return {item.width, item.height * p_.batch};
}

// The base copy settles the weights, which keep their order for each kernel; what can move are the
// biases of a fixed-size one.
void ConvDepthwise2D::Reorder(std::span<const float> blob, std::span<float> reordered) const {
  WeightedLayer::Reorder(blob, reordered);
  if (!kernel_->FixedSize()) return;
  GK_LOG(kDebug, "Reshaping %s weights", GetName());
  if (p_.bias == 0) return;
  GK_LOG(kDebug, "Reshaping %s bias", GetName());
  const ConvGroups groups = GroupsOf(*kernel_, out_pitch_);
  const size_t offset = BiasOffset(p_);
  for (int o = 0; o < p_.out_channels; ++o) reordered[offset + groups.Bias(o)] = blob[offset + o];
}

int ConvDepthwise2D::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  // Binds one channel count, for DepthwiseKernel's single parameter.
  return Bind(In{0}, Out{0}, weights_, 0, static_cast<int>(BiasOffset(p_)), p_.in_channels, in_pitch_,
              out_pitch_, p_.width, p_.height, p_.bias, p_.inplace_relu);
}

// ConvTranspose2D

int ConvTranspose2D::Choose() {
  kernel_ = SelectConvKernel(kConvClass, p_);
  out_pitch_ = ChannelPitch(p_.out_channels);
  if (!kernel_) return GK_KERNEL_UNIMPLEMENTED;
  // The kernels double the size; nothing else is a 2 x 2 transposed convolution of `stride` outputs.
  if (p_.stride != 2) return GK_INVALID_ARGUMENTS;
  return p_.out_channels % kernel_->x == 0 ? 0 : GK_CHANNELS_UNDIVISIABLE;
}

int64_t ConvTranspose2D::WeightCount(const ConvParameter& p) const {
  return BiasOffset(p) + int64_t{p.bias != 0} * p.out_channels;
}

// For 8 inputs, 4 outputs and 2 x 2 filters, the biases begin at 8 * 4 * 4 = 128. Reorder and Run
// count 4 taps a filter, which this matches for a kernel_size of 2.
int64_t ConvTranspose2D::BiasOffset(const ConvParameter& p) const {
  return int64_t{p.in_channels} * p.kernel_size * p.kernel_size * p.out_channels;
}

ThreadSpace ConvTranspose2D::Threads() const {
  const ThreadSpace item = ConvItemThreads(*kernel_, p_.out_channels, out_pitch_, p_.width, p_.height);
  return {item.width, item.height * p_.batch};
}

// Stored as [in][out][4]; the kernels read [out][in][4], or the groups of a fixed-size kernel.
void ConvTranspose2D::Reorder(std::span<const float> blob, std::span<float> reordered) const {
  // Puts the biases in place for the early return below, which rewrites the weights alone.
  WeightedLayer::Reorder(blob, reordered);
  GK_LOG(kDebug, "Reshaping %s weights", GetName());
  const int inputs = p_.in_channels;
  const int outputs = p_.out_channels;
  std::vector<float> by_output(static_cast<size_t>(inputs) * outputs * 4);
  for (int i = 0; i < inputs; ++i) {
    for (int o = 0; o < outputs; ++o) {
      // With 2 inputs and 3 outputs, the filter of input 1 and output 0 moves from (1 * 3 + 0) * 4
      // = 12 to (0 * 2 + 1) * 4 = 4.
      std::copy_n(&blob[(static_cast<size_t>(i) * outputs + o) * 4], 4,
                  &by_output[(static_cast<size_t>(o) * inputs + i) * 4]);
    }
  }
  if (!kernel_->FixedSize()) {
    std::copy(by_output.begin(), by_output.end(), reordered.begin());
    return;
  }
  if (p_.bias != 0) GK_LOG(kDebug, "Reshaping %s bias", GetName());
  // ReorderGroups takes weights and biases from one blob, so the transposed weights are laid over
  // a copy that still holds the biases.
  std::vector<float> staged(blob.begin(), blob.end());
  std::copy(by_output.begin(), by_output.end(), staged.begin());
  ReorderGroups(GroupsOf(*kernel_, out_pitch_), outputs, inputs, staged, BiasOffset(p_), p_.bias != 0,
                reordered);
}

int ConvTranspose2D::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  return Bind(In{0}, Out{0}, weights_, 0, static_cast<int>(BiasOffset(p_)), p_.in_channels, p_.out_channels,
              in_pitch_, out_pitch_, p_.width, p_.height, p_.bias, p_.inplace_relu);
}

// Dense

int Dense::Choose() {
  // kernel_ stays null in this layer, since no table row is selected. Code here must not go
  // through it, and KernelName is overridden for that reason.
  out_pitch_ = ChannelPitch(p_.out_channels, 1);
  if (p_.width != 1 && p_.height != 1 && p_.kernel_size != 1) return GK_INVALID_ARGUMENTS;
  const int rows = p_.out_channels / out_pitch_;
  // The same condition as in DenseKernel, so a layout it would refuse fails at the build already.
  return out_pitch_ % 4 == 0 && rows % 4 == 0 ? 0 : GK_CHANNELS_UNDIVISIABLE;
}

int64_t Dense::WeightCount(const ConvParameter& p) const {
  return BiasOffset(p) + int64_t{p.bias != 0} * p.out_channels;
}

int64_t Dense::BiasOffset(const ConvParameter& p) const {
  return int64_t{p.in_channels} * p.out_channels * p.kernel_size * p.kernel_size;
}

// 64 outputs at a pitch of 16 give 4 threads across and 1 down for each batch item; DenseKernel
// divides by that same rows / 4 to get the batch back.
ThreadSpace Dense::Threads() const { return {out_pitch_ / 4, p_.out_channels / out_pitch_ / 4 * p_.batch}; }

// The first out x in weights, [out][in], go to the groups of 4 x 4 outputs; the biases stay.
void Dense::Reorder(std::span<const float> blob, std::span<float> reordered) const {
  WeightedLayer::Reorder(blob, reordered);
  GK_LOG(kDebug, "Reshaping %s weights", GetName());
  const ConvGroups groups = DenseGroups(out_pitch_);
  for (int o = 0; o < p_.out_channels; ++o) {
    for (int i = 0; i < p_.in_channels; ++i) {
      // Must agree with the base and input_stride that DenseKernel gives the routine: an output's
      // weights start at groups.Weight and step by Slots() per input.
      reordered[groups.Weight(o, p_.in_channels) + static_cast<size_t>(i) * groups.Slots()] =
          blob[static_cast<size_t>(o) * p_.in_channels + i];
    }
  }
}

int Dense::Call(const Surfaces& /*inputs*/, const Surfaces& /*outputs*/) {
  return Bind(In{0}, Out{0}, weights_, 0, static_cast<int>(BiasOffset(p_)), p_.in_channels, p_.out_channels,
              in_pitch_, out_pitch_, p_.bias, p_.inplace_relu);
}

// The template's members are defined in this source file, so other files can link to them only for
// the classes instantiated here. A new weighted layer needs its own line.
template class WeightedLayer<Conv2D>;
template class WeightedLayer<ConvDepthwise2D>;
template class WeightedLayer<ConvTranspose2D>;
template class WeightedLayer<Dense>;

}  // namespace layer

namespace module {

// Builds the depthwise layer first because the pointwise one takes its input pitch from it. A
// failure in either step ends the build before the intermediate is counted.
int ConvSeparable2D::Build(const ConvParameter& p) {
  ConvParameter depthwise{
      .ctx = p.ctx,
      .in_channels = p.in_channels,
      .in_pitch = p.in_pitch,
      .out_channels = p.in_channels,
      .kernel_size = p.kernel_size,
      .stride = 1,
      .width = p.width,
      .height = p.height,
      .bias = 0,
      .inplace_relu = 0,
      .batch = p.batch,
      .prec = p.prec,
  };
  GK_RETURN_IF_FAILED(PlaceLayer<layer::ConvDepthwise2D>(
      0, depthwise,
      {"Failed to reset layer depthwise conv2d", "Failed to insert layer depthwise conv2d",
       "Fail to create thread space for depthwise"}));
  // Starts from the depthwise record, so the stride of 1, plane size, batch and precision carry
  // over; the pitch, outputs, bias, ReLU and kernel size are then replaced.
  ConvParameter pointwise = depthwise;
  pointwise.in_pitch = layers_[0]->OutputPitch();
  pointwise.out_channels = p.out_channels;
  pointwise.bias = p.bias;
  pointwise.inplace_relu = p.inplace_relu;
  pointwise.kernel_size = 1;
  GK_RETURN_IF_FAILED(
      PlaceLayer<layer::Conv2D>(1, pointwise,
                                {"Failed to reset layer conv2d", "Failed to insert layer conv2d",
                                 "Fail to create thread space for pointwise"}));
  // The one tensor between the two layers, which Call takes as intermediates.Slice(0, 1).
  intermediate_count_ = 1;
  return 0;
}

int ConvSeparable2D::Call(const Surfaces& inputs, const Surfaces& intermediates, const Surfaces& outputs) {
  const Surfaces scratch = intermediates.Slice(0, 1);
  // The scratch surface is this layer's output and the next one's input, so the two pushes must
  // keep this order.
  GK_CHECK(PushInLayer(0, true, inputs, scratch), "Fail to call ConvDepthwise");
  GK_CHECK(PushInLayer(1, false, scratch, outputs), "Fail to call ConvPointwise");
  return 0;
}

int Conv2D::PlaceOutput(int first_channel) {
  // No layer yet, or a first layer of another type, both lead to a null pointer and so to
  // GK_NOT_BUILT.
  auto* conv = layers_.empty() ? nullptr : dynamic_cast<layer::Conv2D*>(layers_[0].get());
  return conv ? conv->PlaceOutput(first_channel) : GK_NOT_BUILT;
}

}  // namespace module
}  // namespace gk::nn
