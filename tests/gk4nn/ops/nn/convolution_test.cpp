/*
 * Runs the convolution modules on random tensors and compares what they write with the sums of the
 * reference functions, within a tolerance that depends on the precision. A typical test turns a
 * ConvCase into a record with RecordOf, builds the module, loads its weights through LoadAll, and
 * lets Run upload the input, execute and download the result. The weights must be loaded before a
 * module runs. Other tests cover the layout of loaded weights, resets to another map, outputs
 * placed in a shared tensor, thread spaces and the records that have to be refused.
 */
#include "gk4nn/ops/nn/convolution.h"

#include <cstring>

#include "gk4nn/ops/nn/concat.h"
#include "gk4nn/ops/nn/program.h"
#include "tests/gk4nn/ops/nn/conv_reference.h"

namespace gk::nn {
namespace {

using test::Tensor;

// Maps the bytes 0 to 255 to -0.5 up to 127 / 256, in steps of 1 / 256. Such values are exact even
// in half precision, so storing the weights in either format adds no error of its own to a
// comparison.
std::vector<float> RandomWeights(size_t count) {
  const std::vector<uint8_t> bytes = test::RandomBytes(count);
  std::vector<float> weights(count);
  for (size_t i = 0; i < count; ++i) weights[i] = (static_cast<int>(bytes[i]) - 128) / 256.0f;
  return weights;
}

std::vector<uint8_t> Bytes(const std::vector<float>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The inverse of Bytes. The byte count has to be a multiple of sizeof(float), since the size of
// the vector is rounded down while the copy takes every byte.
std::vector<float> Floats(const std::vector<uint8_t>& bytes) {
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

// Half precision keeps 11 bits of each result.
float Tolerance(int prec) { return prec == kHalfPrecision ? 2e-3f : 1e-5f; }

// Hands the program with the kernels to the base fixture, whose ctx_ the tests put into their
// records. The two helpers keep the calling order in one place: load every layer, then run.
class ConvolutionTest : public test::OperatorTest {
 protected:
  ConvolutionTest() : OperatorTest(Program()) {}

  // Loads the weights of each layer in turn from `weights`.
  static void LoadAll(Module& module, const std::vector<float>& weights) {
    // Counts floats while WeightSize counts bytes. A separable convolution of 8 into 16 channels,
    // for example, takes 72 floats for its depthwise layer and then 8 * 16 + 16 = 144 for its
    // pointwise one.
    size_t offset = 0;
    for (const auto& layer : module.GetLayers()) {
      const size_t count = layer->WeightSize() / sizeof(float);
      // The slice below is cut with plain iterators, so its end has to be known to lie within the
      // vector first.
      ASSERT_LE(offset + count, weights.size());
      const std::vector<float> slice(weights.begin() + offset, weights.begin() + offset + count);
      ASSERT_EQ(layer->Load(Bytes(slice)), 0);
      offset += count;
    }
    // Weights left over mean that the test and the module disagree about the layers. A failed
    // assertion leaves only this function, not the test that called it.
    ASSERT_EQ(offset, weights.size());
  }

  // Runs a module from `input`, laid out with `in_pitch`, into a tensor of `shape`.
  Tensor Run(Module& module, const Tensor& input, int prec, int in_pitch, const Tensor& shape,
             const Surfaces& intermediates = {}) {
    const Surface in = Upload(input, prec, in_pitch);
    const Surface out = Blank(shape, prec);
    // An expectation and not an assertion, because a fatal assertion can only return from a
    // function without a result, and this one returns a tensor.
    EXPECT_EQ(RunModule(module, {in}, {out}, intermediates), 0);
    return Download(out, shape, prec);
  }
};

// One row of a table of convolutions. The padding code goes unchanged to the record and, where a
// test passes it on, to the reference definition, so both must read 0, 1 and 2 alike. The bias is
// a number and not a flag because the weight counts multiply by it.
struct ConvCase {
  const char* what;
  int in_channels, out_channels, kernel_size, stride, dilation, padding;
  int width, height, batch;
  int prec;
  int bias = 1;
  int relu = 0;
  int in_pitch = 0;  // 0: the usual one
};

// Turns a row into the record of a module. A pitch of 0 in the row is replaced by the usual one
// for the input channels; the tests upload with the pitch found in this record, since module and
// surface have to agree on where a plane lies.
ConvParameter RecordOf(const ModuleContext& ctx, const ConvCase& c) {
  return {.ctx = ctx,
          .in_channels = c.in_channels,
          .in_pitch = c.in_pitch ? c.in_pitch : ChannelPitch(c.in_channels),
          .out_channels = c.out_channels,
          .kernel_size = c.kernel_size,
          .stride = c.stride,
          .width = c.width,
          .height = c.height,
          .bias = c.bias,
          .inplace_relu = c.relu,
          .batch = c.batch,
          .prec = c.prec,
          .dilation = c.dilation,
          .padding_type = c.padding};
}

constexpr int kF32 = kSinglePrecision;
constexpr int kF16 = kHalfPrecision;

// Compares each kernel family with the direct sum, on every instruction set that the helper goes
// through. The names of the rows say what each size is there to reach, such as a map ending in
// half a tile or a stride on an odd width.
TEST_F(ConvolutionTest, Conv2DIsItsDefinition) {
  const ConvCase cases[] = {
      {"3x3, 40 wide", 16, 16, 3, 1, 1, 0, 40, 24, 1, kF16, 1, 1},
      {"3x3, aligned, no bias", 4, 16, 3, 1, 1, 0, 48, 24, 1, kF16, 0},
      {"3x3, 9 into 3, batch 2", 9, 3, 3, 1, 1, 0, 13, 7, 2, kF32},
      {"3x3, one channel", 1, 1, 3, 1, 1, 0, 19, 11, 1, kF16},
      {"3x3, 8 x 8", 8, 8, 3, 1, 1, 0, 8, 8, 1, kF16, 1, 1},
      // By tiles of 2 x 2: odd sizes end in half a tile, output channels in part of a group.
      {"3x3, tiles, odd sizes, batch 2", 12, 10, 3, 1, 1, 0, 21, 13, 2, kF32},
      {"3x3, tiles, reflect", 8, 9, 3, 1, 1, 2, 19, 5, 1, kF16, 1, 1},
      {"3x3, tiles, one row", 9, 8, 3, 1, 1, 1, 35, 1, 1, kF32},
      {"3x3, one row of large tiles", 9, 8, 3, 1, 1, 1, 35, 3, 1, kF16},
      {"3x3, the tiles of a small map in one run, batch 2", 12, 10, 3, 1, 1, 0, 10, 6, 2, kF32, 1, 1},
      {"3x3, large tiles, odd sizes, reflect, batch 2", 12, 10, 3, 1, 1, 2, 21, 13, 2, kF16, 1, 1},
      {"3x3, 4 x 2", 5, 9, 3, 1, 1, 0, 4, 2, 2, kF16},
      {"dilation 2", 6, 8, 3, 1, 2, 0, 20, 12, 1, kF16},
      {"dilation 3, same", 6, 8, 3, 1, 3, 1, 20, 12, 1, kF32},
      {"dilation 5", 6, 8, 3, 1, 5, 0, 21, 13, 1, kF16},
      {"reflect, pitch 3, batch 2", 6, 4, 3, 1, 1, 2, 9, 7, 2, kF16, 1, 1, 3},
      {"stride 2", 5, 4, 3, 2, 1, 0, 17, 10, 1, kF32},
      {"stride 2, same", 5, 4, 3, 2, 1, 1, 16, 9, 1, kF16},
      {"stride 2, reflect, aligned", 4, 8, 3, 2, 1, 2, 32, 16, 2, kF16},
      {"1x1, 4 x 2", 32, 64, 1, 1, 1, 0, 4, 2, 1, kF16},
      {"1x1, 8 x 4, batch 2", 8, 32, 1, 1, 1, 0, 8, 4, 2, kF32, 1, 1},
      {"1x1, pitch 3", 6, 5, 1, 1, 1, 0, 7, 5, 2, kF32, 1, 0, 3},
      {"1x1, aligned", 12, 8, 1, 1, 1, 0, 32, 16, 1, kF16, 0},
      {"1x1, 21 x 17, batch 2", 5, 9, 1, 1, 1, 0, 21, 17, 2, kF32, 1, 1},
  };
  // The module is built and loaded inside the callback, so that no instruction set inherits
  // anything from a module made under the one before. A fatal assertion inside leaves this
  // callback only.
  test::ForEachInstructionSet([&] {
    for (const ConvCase& c : cases) {
      SCOPED_TRACE(c.what);
      module::Conv2D conv(RecordOf(ctx_, c));
      // Separates a record that was refused from a kernel that computes wrongly; a module that was
      // not built could not be loaded or run.
      ASSERT_TRUE(conv.IsBuilt());
      const Tensor input = Tensor::Random(c.in_channels, c.width, c.height, c.batch);
      // Held as size_t, so the products of channels and taps below are worked out in that type
      // too. The row of 9 into 3 channels needs 9 * 9 * 3 weights and 3 biases, 246 values in all.
      const size_t taps = c.kernel_size * c.kernel_size;
      const std::vector<float> weights =
          RandomWeights(c.in_channels * taps * c.out_channels + c.bias * c.out_channels);
      LoadAll(conv, weights);
      const test::ConvDefinition how{.out_channels = c.out_channels,
                                     .kernel_size = c.kernel_size,
                                     .stride = c.stride,
                                     .dilation = c.dilation,
                                     .padding = c.padding,
                                     .relu = c.relu != 0};
      // The expected tensor also gives the shape of the output surface: a stride of 2 turns 17 x
      // 10 into 9 x 5, because the reference rounds sizes up.
      const Tensor expected = test::Convolve(input, weights, c.bias, how);
      EXPECT_TRUE(test::Near(Run(conv, input, c.prec, RecordOf(ctx_, c).in_pitch, expected), expected,
                             Tolerance(c.prec)));
    }
  });
}

// Large enough to be shared among threads, by rows and by groups of output channels: every thread count
// gives the same values, those of the definition.
TEST_F(ConvolutionTest, ThreadsShareTheWorkWithoutChangingIt) {
  const ConvCase cases[] = {
      {"3x3, tiles, 4 rows of them", 32, 30, 3, 1, 1, 0, 48, 8, 1, kF16, 1, 1},
      {"3x3, tiles, batch 2", 24, 20, 3, 1, 1, 0, 40, 24, 2, kF32},
      {"3x3, direct, batch 2", 6, 16, 3, 1, 1, 0, 64, 32, 2, kF32},
      {"3x3, the tiles of a small map in one run, batch 2", 128, 128, 3, 1, 1, 0, 8, 4, 2, kF32},
      {"1x1, runs of pixels", 40, 36, 1, 1, 1, 0, 40, 24, 1, kF16},
      {"1x1, runs of pixels, batch 2", 40, 36, 1, 1, 1, 0, 40, 24, 2, kF16},
      {"3x3, dilation 3", 16, 24, 3, 1, 3, 0, 40, 24, 1, kF16, 1, 1},
  };
  // Makes a context while the variable is set. It exists only during the call of AddProgram, so
  // the thread count has to be picked up there, and removing it keeps it from contexts created
  // later in the same process.
  const auto on_threads = [&](const char* threads) {
    setenv("GKRT_THREADS", threads, 1);
    const ModuleContext ctx = AddProgram(Program());
    unsetenv("GKRT_THREADS");
    return ctx;
  };
  // Both contexts are made once, ahead of the loop, and serve all the rows.
  const ModuleContext one = on_threads("1");
  const ModuleContext seven = on_threads("7");
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Tensor input = Tensor::Random(c.in_channels, c.width, c.height, c.batch);
    const std::vector<float> weights =
        RandomWeights(c.in_channels * c.kernel_size * c.kernel_size * c.out_channels + c.out_channels);
    // Stride and padding stay at their defaults of 1 and 0, which is what all rows of this table
    // have. A row with another stride or padding would need them passed on here as well.
    const test::ConvDefinition how{.out_channels = c.out_channels,
                                   .kernel_size = c.kernel_size,
                                   .dilation = c.dilation,
                                   .relu = c.relu != 0};
    const Tensor expected = test::Convolve(input, weights, true, how);
    std::vector<Tensor> results;
    // Both runs use the same input and weights, so the thread count is the only thing that differs
    // between the two results.
    for (const ModuleContext& ctx : {one, seven}) {
      module::Conv2D conv(RecordOf(ctx, c));
      ASSERT_TRUE(conv.IsBuilt());
      LoadAll(conv, weights);
      results.push_back(Run(conv, input, c.prec, RecordOf(ctx, c).in_pitch, expected));
      EXPECT_TRUE(test::Near(results.back(), expected, Tolerance(c.prec)));
    }
    // An exact comparison, unlike the one with the reference. Sharing the work may not even change
    // the rounding, as it could if the terms of a sum were added in another order for another
    // number of threads.
    EXPECT_EQ(results[0].values, results[1].values);
  }
}

// Each output channel is made from the input channel of the same number, so every row has equal
// channel counts. The table spans both kernel sizes, the small maps of 4 x 2 and 8 x 4, and a
// channel count that is no multiple of 4.
TEST_F(ConvolutionTest, DepthwiseIsItsDefinition) {
  const ConvCase cases[] = {
      {"3x3, 40 wide", 16, 16, 3, 1, 1, 0, 40, 24, 1, kF16, 1, 1},
      {"5x5, reflect, batch 2", 8, 8, 5, 1, 1, 2, 32, 16, 2, kF16, 0},
      {"5x5, 9 wide", 4, 4, 5, 1, 1, 0, 9, 7, 1, kF32},
      {"5x5, reflect, 8 x 4", 4, 4, 5, 1, 1, 2, 8, 4, 2, kF16, 1, 1},
      {"3x3, stride 2", 6, 6, 3, 2, 1, 0, 15, 9, 1, kF32},
      {"3x3, 4 x 2", 32, 32, 3, 1, 1, 0, 4, 2, 1, kF16},
      {"3x3, 8 x 4", 16, 16, 3, 1, 1, 0, 8, 4, 2, kF32, 1, 1},
      {"3x3, pitch 3", 6, 6, 3, 1, 1, 0, 11, 5, 1, kF32, 1, 0, 3},
      {"3x3, 9 channels", 9, 9, 3, 1, 1, 0, 20, 12, 1, kF16},
  };
  test::ForEachInstructionSet([&] {
    for (const ConvCase& c : cases) {
      SCOPED_TRACE(c.what);
      module::ConvDepthwise2D conv(RecordOf(ctx_, c));
      ASSERT_TRUE(conv.IsBuilt());
      const Tensor input = Tensor::Random(c.in_channels, c.width, c.height, c.batch);
      // One plane of taps per channel, and one bias if there is any: 9 channels of 3 x 3 need 9 *
      // (9 + 1) = 90 values, 8 channels of 5 x 5 without biases need 200.
      const std::vector<float> weights =
          RandomWeights(c.in_channels * (c.kernel_size * c.kernel_size + c.bias));
      LoadAll(conv, weights);
      // The dilation is not passed on, so the rows have to keep it at 1.
      const test::ConvDefinition how{.out_channels = c.out_channels,
                                     .kernel_size = c.kernel_size,
                                     .stride = c.stride,
                                     .padding = c.padding,
                                     .relu = c.relu != 0,
                                     .depthwise = true};
      const Tensor expected = test::Convolve(input, weights, c.bias, how);
      EXPECT_TRUE(test::Near(Run(conv, input, c.prec, RecordOf(ctx_, c).in_pitch, expected), expected,
                             Tolerance(c.prec)));
    }
  });
}

// The reference has a fixed kernel of 2 x 2 with stride 2 and knows neither padding nor relu. The
// rows therefore keep to that shape and leave relu at 0.
TEST_F(ConvolutionTest, TransposeIsItsDefinition) {
  const ConvCase cases[] = {
      {"4 x 2", 16, 16, 2, 2, 1, 0, 4, 2, 1, kF16},
      {"4 x 2, single precision", 8, 16, 2, 2, 1, 0, 4, 2, 2, kF32},
      {"8 x 4", 16, 16, 2, 2, 1, 0, 8, 4, 1, kF16},
      {"8 x 4, single precision", 8, 8, 2, 2, 1, 0, 8, 4, 1, kF32, 0},
      {"9 channels, batch 2", 9, 4, 2, 2, 1, 0, 5, 3, 2, kF32},
      {"aligned", 32, 32, 2, 2, 1, 0, 16, 8, 1, kF16, 1},
      {"20 x 15, batch 2", 6, 5, 2, 2, 1, 0, 20, 15, 2, kF16},
  };
  test::ForEachInstructionSet([&] {
    for (const ConvCase& c : cases) {
      SCOPED_TRACE(c.what);
      module::ConvTranspose2D conv(RecordOf(ctx_, c));
      ASSERT_TRUE(conv.IsBuilt());
      const Tensor input = Tensor::Random(c.in_channels, c.width, c.height, c.batch);
      const std::vector<float> weights =
          RandomWeights(c.in_channels * 4 * c.out_channels + c.bias * c.out_channels);
      LoadAll(conv, weights);
      // The result is twice as wide and high as the input, so a map of 5 x 3 is downloaded as 10 x
      // 6.
      const Tensor expected = test::TransposeConvolve(input, weights, c.bias, c.out_channels);
      EXPECT_TRUE(test::Near(Run(conv, input, c.prec, RecordOf(ctx_, c).in_pitch, expected), expected,
                             Tolerance(c.prec)));
    }
  });
}

// Covers the two modules that do not fit the tables above: a dense layer, whose output lies with a
// pitch of its own, and a separable convolution, which needs a surface between its two layers.
TEST_F(ConvolutionTest, DenseAndSeparableAreTheirDefinitions) {
  test::ForEachInstructionSet([&] {
    for (const int prec : {kF32, kF16}) {
      const ConvCase c{"dense", 256, 16, 1, 1, 1, 0, 1, 1, 2, prec};
      module::Dense dense(RecordOf(ctx_, c));
      ASSERT_TRUE(dense.IsBuilt());
      const Tensor input = Tensor::Random(256, 1, 1, 2);
      const std::vector<float> weights = RandomWeights(256 * 16 + 16);
      LoadAll(dense, weights);
      const Tensor expected = test::Dense(input, weights, true, 16);
      // Uploads and downloads by hand, because Run gives no way to choose the output pitch. The 4
      // used for it is the pitch that OutputPitch reports for a dense layer of 16 outputs.
      const Surface in = Upload(input, prec, 32);
      const Surface out = Blank(expected, prec, 4);
      EXPECT_EQ(RunModule(dense, {in}, {out}), 0);
      EXPECT_TRUE(test::Near(Download(out, expected, prec, 4), expected, Tolerance(prec)));
    }
    const ConvCase c{"separable", 8, 16, 3, 1, 1, 0, 12, 6, 2, kF16, 1, 1};
    module::ConvSeparable2D separable(RecordOf(ctx_, c));
    ASSERT_TRUE(separable.IsBuilt());
    const Tensor input = Tensor::Random(8, 12, 6, 2);
    // The depthwise half has no biases, only 8 channels of 9 taps. The 16 biases belong to the
    // pointwise half.
    const std::vector<float> depthwise = RandomWeights(8 * 9);
    const std::vector<float> pointwise = RandomWeights(8 * 16 + 16);
    // The order in this vector is the order of the module's layers, since LoadAll cuts it from
    // front to back.
    std::vector<float> weights = depthwise;
    weights.insert(weights.end(), pointwise.begin(), pointwise.end());
    LoadAll(separable, weights);
    // Neither bias nor relu applies to the first step; relu follows the pointwise step only. The
    // kernel size is the default of 3.
    const Tensor middle = test::Convolve(input, depthwise, false, {.out_channels = 8, .depthwise = true});
    // The intermediate tensor is stored in half precision.
    const Tensor rounded = Download(Upload(middle, kF16), middle, kF16);
    const Tensor expected =
        test::Convolve(rounded, pointwise, true, {.out_channels = 16, .kernel_size = 1, .relu = true});
    EXPECT_EQ(separable.IntermediateCount(), 1);
    // The caller supplies the intermediate surface, shaped like the output of the depthwise step.
    const Surfaces scratch{Blank(middle, kF16)};
    EXPECT_TRUE(test::Near(Run(separable, input, kF16, 4, expected, scratch), expected, Tolerance(kF16)));
  });
}

// Reads clamp to the input surface's edge and writes outside the output surface are dropped.
TEST_F(ConvolutionTest, TensorsMayRunPastTheirSurfaces) {
  // The record claims a width of 12, while the surfaces made below hold only 10 columns.
  const ConvCase c{"past the edge", 1, 2, 3, 1, 1, 0, 12, 6, 1, kF32};
  module::Conv2D conv(RecordOf(ctx_, c));
  const std::vector<float> weights = RandomWeights(1 * 9 * 2 + 2);
  LoadAll(conv, weights);
  const Tensor stored = Tensor::Random(1, 10, 6);
  Tensor seen(1, 12, 6);
  // Describes what clamped reads deliver: columns 10 and 11 repeat column 9. This reaches the
  // compared values, since a 3 x 3 kernel at column 9 also reads column 10.
  seen.Fill([&](int, int, int y, int x) { return stored.at(0, 0, y, std::min(x, 9)); });
  const Tensor expected = test::Convolve(seen, weights, true, {.out_channels = 2});
  const Tensor small(2, 10, 6);
  const Surface in = Upload(stored);
  const Surface out = Blank(small, kF32, 1);  // two planes of 10 columns, one above the other
  ASSERT_EQ(RunModule(conv, {in}, {out}), 0);
  const Tensor actual = Download(out, small, kF32, 1);
  // The output's planes lie 12 columns apart: only the first 10 of plane 0 land on the surface.
  for (int y = 0; y < 6; ++y) {
    // Plane 1 is left out of the comparison, because the module and the download do not place it
    // at the same columns.
    for (int x = 0; x < 10; ++x)
      EXPECT_NEAR(actual.at(0, 0, y, x), expected.at(0, 0, y, x), 1e-5) << x << ", " << y;
  }
}

// Checks weight counts and the order in which loaded weights are stored. The blobs are filled with
// numbers that tell where each value came from, so the expected lists can be read as channel and
// tap numbers.
TEST_F(ConvolutionTest, WeightsAreCountedCheckedAndLaidOutOnLoad) {
  module::Conv2D conv({.ctx = ctx_,
                       .in_channels = 8,
                       .in_pitch = 4,
                       .out_channels = 16,
                       .kernel_size = 3,
                       .width = 20,
                       .height = 20});
  const auto& layer = conv.GetLayers()[0];
  // 8 * 9 * 16 weights and 16 biases are 1168 floats, or 4672 bytes.
  EXPECT_EQ(layer->WeightSize(), 4672);
  EXPECT_EQ(conv.OutputPitch(), 8);
  // One float short of the full size, which has to be refused instead of being read past its end.
  EXPECT_EQ(layer->Load(std::vector<uint8_t>(4668)), GK_PARAMETER_BUFFER_MISMATCH);
  // The capture has to start before Print and is read back after it. Print reports floats, where
  // WeightSize counts bytes.
  testing::internal::CaptureStdout();
  layer->Print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Total var size: 1168\n");

  // A 1 x 1 kernel of a 4 x 2 map computes channels 0, 1, 16, 17, 32, 33, 48 and 49 in one thread.
  module::Conv2D fixed({.ctx = ctx_,
                        .in_channels = 2,
                        .in_pitch = 2,
                        .out_channels = 64,
                        .kernel_size = 1,
                        .width = 4,
                        .height = 2});
  std::vector<float> blob(2 * 64 + 64);
  // Input 0 of channel o gets the weight o and input 1 gets 100 + o, so 117 can only be input 1 of
  // channel 17, found at blob[35]. The biases start at 2 * 64 = 128.
  for (int o = 0; o < 64; ++o) {
    blob[o * 2] = o;
    blob[o * 2 + 1] = 100 + o;
    blob[128 + o] = o;
  }
  const auto* pointwise = dynamic_cast<const layer::Conv2D*>(fixed.GetLayers()[0].get());
  const std::vector<float> laid = Floats(pointwise->ReshapeWeights(Bytes(blob)));
  // The first eight values are the weights of one thread's eight channels for input 0, the next
  // eight those of the same channels for input 1.
  EXPECT_THAT(std::vector(laid.begin(), laid.begin() + 16),
              testing::ElementsAre(0, 1, 16, 17, 32, 33, 48, 49, 100, 101, 116, 117, 132, 133, 148, 149));
  // The biases keep the same grouping and follow all the weights; the second thread begins with
  // channels 2 and 3.
  EXPECT_THAT(std::vector(laid.begin() + 128, laid.begin() + 140),
              testing::ElementsAre(0, 1, 16, 17, 32, 33, 48, 49, 2, 3, 18, 19));

  // A transposed kernel of a 4 x 2 map: two plane rows a thread, its weights stored [in][out][4].
  module::ConvTranspose2D up({.ctx = ctx_,
                              .in_channels = 1,
                              .in_pitch = 1,
                              .out_channels = 32,
                              .kernel_size = 2,
                              .stride = 2,
                              .width = 4,
                              .height = 2});
  std::vector<float> taps(32 * 4 + 32);
  // With one input channel, tap t of output channel o has the value o * 4 + t, so 32 is the first
  // tap of channel 8.
  for (int i = 0; i < 32 * 4; ++i) taps[i] = i;
  for (int o = 0; o < 32; ++o) taps[128 + o] = o;
  const auto* transpose = dynamic_cast<const layer::ConvTranspose2D*>(up.GetLayers()[0].get());
  const std::vector<float> grouped = Floats(transpose->ReshapeWeights(Bytes(taps)));
  // Channels 0 and 8 stand side by side, each with its four taps together: they lie in the two
  // plane rows that one thread computes.
  EXPECT_THAT(std::vector(grouped.begin(), grouped.begin() + 8),
              testing::ElementsAre(0, 1, 2, 3, 32, 33, 34, 35));
  // The biases pair up in the same way: 0 with 8, then 1 with 9.
  EXPECT_THAT(std::vector(grouped.begin() + 128, grouped.begin() + 134),
              testing::ElementsAre(0, 8, 1, 9, 2, 10));

  // A dense layer of 16 outputs is one thread: [in][16].
  module::Dense dense({.ctx = ctx_,
                       .in_channels = 3,
                       .in_pitch = 3,
                       .out_channels = 16,
                       .kernel_size = 1,
                       .width = 1,
                       .height = 1});
  std::vector<float> matrix(3 * 16 + 16);
  for (int i = 0; i < 48; ++i) matrix[i] = i;
  const auto* fully = dynamic_cast<const layer::Dense*>(dense.GetLayers()[0].get());
  const std::vector<float> transposed = Floats(fully->ReshapeWeights(Bytes(matrix)));
  // The blob holds [out][in], so the weights of input 0 lie 3 apart, at 0, 3, 6 and 9. Stored as
  // [in][16], they become neighbours.
  EXPECT_THAT(std::vector(transposed.begin(), transposed.begin() + 4), testing::ElementsAre(0, 3, 6, 9));
}

// A reset changes the map of a module whose weights are already loaded. None are loaded again in
// this test after a reset, so a correct result shows that the kernel still matches the layout of
// the weights it was given.
TEST_F(ConvolutionTest, ResetsKeepTheKernelAndItsWeights) {
  const ConvCase c{"aligned", 4, 8, 3, 1, 1, 0, 48, 24, 1, kF16, 1, 1};
  ConvParameter record = RecordOf(ctx_, c);
  module::Conv2D conv(record);
  const std::vector<float> weights = RandomWeights(4 * 9 * 8 + 8);
  LoadAll(conv, weights);
  // Kept as a copy, to compare with the name after the reset.
  const std::string name = conv.GetLayers()[0]->GetName();

  // Another size keeps the aligned kernel, which serves it too.
  record.width = 37;
  record.height = 11;
  ASSERT_EQ(conv.Reset(record), 0);
  // A different kernel could expect the weights in a different order, so the name must not change
  // although the size does.
  EXPECT_EQ(conv.GetLayers()[0]->GetName(), name);
  const Tensor input = Tensor::Random(4, 37, 11);
  const Tensor expected = test::Convolve(input, weights, true, {.out_channels = 8, .relu = true});
  EXPECT_TRUE(test::Near(Run(conv, input, kF16, 4, expected), expected, Tolerance(kF16)));

  // A fixed-size kernel lays out its weights for its own map, and computes any other as well.
  module::Conv2D fixed(RecordOf(ctx_, {"4 x 2", 16, 32, 1, 1, 1, 0, 4, 2, 1, kF16}));
  const std::vector<float> pointwise = RandomWeights(16 * 32 + 32);
  LoadAll(fixed, pointwise);
  ASSERT_EQ(fixed.Reset(RecordOf(ctx_, {"6 x 3", 16, 32, 1, 1, 1, 0, 6, 3, 1, kF16})), 0);
  // The name still carries the old size of 4 x 2 while the map is now 6 x 3, which shows that the
  // layer did not select again.
  EXPECT_THAT(fixed.GetLayers()[0]->GetName(), testing::HasSubstr("SZ4x2"));
  const Tensor wider = Tensor::Random(16, 6, 3);
  const Tensor product = test::Convolve(wider, pointwise, true, {.out_channels = 32, .kernel_size = 1});
  EXPECT_TRUE(test::Near(Run(fixed, wider, kF16, 8, product), product, Tolerance(kF16)));

  // Other channels would need other weights.
  record.in_channels = 5;
  // 5 input channels would need 5 * 9 * 8 + 8 = 368 values, where 4 * 9 * 8 + 8 = 296 are loaded.
  EXPECT_EQ(conv.Reset(record), GK_PARAMETER_BUFFER_MISMATCH);
  // A refused reset must leave the record as it was, so the module still describes its own
  // weights.
  EXPECT_EQ(dynamic_cast<const layer::Conv2D*>(conv.GetLayers()[0].get())->parameter().in_channels, 4);
}

// Two convolutions that write their channels into one tensor, the second placed after the first, make the
// join of their outputs without a copy: the join finds both inputs in place and leaves them so. The second
// runs first: the first, whose planes end in part of a block, writes only its own rows. With the second
// written apart, the join copies only that one.
TEST_F(ConvolutionTest, PlacedOutputsJoinInPlace) {
  for (const int prec : {kF32, kF16}) {
    SCOPED_TRACE(prec);
    const ConvCase c{"3x3", 4, 8, 3, 1, 1, 2, 13, 7, 1, prec, 1, 1};
    module::Conv2D first(RecordOf(ctx_, c)), second(RecordOf(ctx_, c));
    const std::vector<float> weights0 = RandomWeights(4 * 9 * 8 + 8), weights1 = RandomWeights(4 * 9 * 8 + 8);
    LoadAll(first, weights0);
    LoadAll(second, weights1);
    const int pitch = first.OutputPitch();
    // An offset of one channel more than the pitch is refused, while 8 and 0 are accepted below.
    EXPECT_EQ(second.PlaceOutput(pitch + 1), GK_CHANNELS_UNDIVISIABLE);
    // The pitches are those of the two inputs, followed by that of the output. Only the first
    // varies, for the mismatch tried at the end.
    const auto join = [&](int first_pitch) {
      return module::Concat({.ctx = ctx_,
                             .in_channels = {8, 8},
                             .channel_pitch = {first_pitch, pitch, pitch},
                             .width = 13,
                             .height = 7,
                             .prec = prec});
    };
    module::Concat concat = join(pitch);
    const Tensor input = Tensor::Random(4, 13, 7);
    const test::ConvDefinition how{.out_channels = 8, .padding = 2, .relu = true};
    const Tensor a = test::Convolve(input, weights0, true, how),
                 b = test::Convolve(input, weights1, true, how);
    Tensor expected(16, 13, 7);
    expected.Fill(
        [&](int n, int ch, int y, int x) { return ch < 8 ? a.at(n, ch, y, x) : b.at(n, ch - 8, y, x); });
    // The same modules serve both rounds. An offset of 0 in the second round takes back the
    // placement made in the first.
    for (const bool placed : {true, false}) {
      SCOPED_TRACE(placed ? "both in place" : "the second apart");
      ASSERT_EQ(second.PlaceOutput(placed ? 8 : 0), 0);
      test::ForEachInstructionSet([&] {
        const Surface in = Upload(input, prec, 4), joined = Blank(expected, prec, pitch);
        // When placed, both convolutions write to the joined surface, and the join then receives
        // that one surface as both inputs and as its output.
        const Surface apart = placed ? joined : Blank(b, prec, pitch);
        ASSERT_EQ(RunModule(second, {in}, {apart}), 0);
        ASSERT_EQ(RunModule(first, {in}, {joined}), 0);
        ASSERT_EQ(RunModule(concat, {joined, apart}, {joined}), 0);
        EXPECT_TRUE(test::Near(Download(joined, expected, prec, pitch), expected, Tolerance(prec)));
      });
    }
    // An input in place must lie with the output's pitch.
    module::Concat other = join(2 * pitch);
    const Surface joined = Blank(expected, prec, pitch);
    // The first input shares the output's surface but claims twice its pitch, so its channels
    // could not stay where they are. The join has to report this.
    EXPECT_EQ(RunModule(other, {joined, joined}, {joined}), GK_INVALID_ARGUMENTS);
  }
}

// Tiled convolutions transform their filters when the weights arrive: new weights, and a reset to a map
// of other tiles (the large ones of a wide map, the small ones of a tiny one), are computed with their own.
TEST_F(ConvolutionTest, TiledFiltersFollowTheWeightsAndTheMap) {
  // Both maps have the same channels and kernel size, so one set of 16 * 9 * 12 + 12 = 1740 values
  // fits either of them.
  const ConvCase wide{"40 x 24", 16, 12, 3, 1, 1, 0, 40, 24, 1, kF16, 1, 1};
  const ConvCase tiny{"10 x 2", 16, 12, 3, 1, 1, 0, 10, 2, 1, kF16, 1, 1};
  const size_t count = 16 * 9 * 12 + 12;
  test::ForEachInstructionSet([&] {
    module::Conv2D conv(RecordOf(ctx_, wide));
    ASSERT_TRUE(conv.IsBuilt());
    // Runs the module as it stands, without loading anything: the weights passed in serve only the
    // reference. They have to be the ones loaded last.
    const auto check = [&](const ConvCase& c, const std::vector<float>& weights) {
      SCOPED_TRACE(c.what);
      const Tensor input = Tensor::Random(c.in_channels, c.width, c.height);
      const Tensor expected = test::Convolve(input, weights, true, {.out_channels = 12, .relu = true});
      EXPECT_TRUE(test::Near(Run(conv, input, kF16, RecordOf(ctx_, c).in_pitch, expected), expected,
                             Tolerance(kF16)));
    };
    // These weights are replaced before the first run. Filters still made from them would give
    // values far from those of the later set.
    LoadAll(conv, RandomWeights(count));
    const std::vector<float> later = RandomWeights(count);
    LoadAll(conv, later);
    check(wide, later);
    // From here on only the map changes, so the filters for its tiles must come from the weights
    // the layer already holds. Going back to the wide map checks the change in the other direction
    // too.
    ASSERT_EQ(conv.Reset(RecordOf(ctx_, tiny)), 0);
    check(tiny, later);
    ASSERT_EQ(conv.Reset(RecordOf(ctx_, wide)), 0);
    check(wide, later);
  });
}

// Tries records that must not build, each a small step away from one that does, and then calls
// that must fail although the module was built.
TEST_F(ConvolutionTest, RefusesWhatItCannotCompute) {
  const auto builds = [&](const ConvParameter& p) { return module::Conv2D(p).IsBuilt(); };
  const ConvParameter good{.ctx = ctx_,
                           .in_channels = 4,
                           .in_pitch = 4,
                           .out_channels = 4,
                           .kernel_size = 3,
                           .width = 8,
                           .height = 6};
  // Without this check, the refusals below could all come from a mistake in the record they start
  // from.
  EXPECT_TRUE(builds(good));
  for (const auto& change : std::vector<void (*)(ConvParameter&)>{
           [](ConvParameter& p) { p.kernel_size = 5; },  // no kernel
           [](ConvParameter& p) { p.in_channels = 0; },  // nothing to divide by
           [](ConvParameter& p) { p.in_pitch = 0; },
           [](ConvParameter& p) { p.kernel_size = 0; },  // would select 3 x 3 and read past the weights
           [](ConvParameter& p) {
             // For this map the 1 x 1 kernel wants 4 plane rows a thread, and with 2 there would
             // be no thread at all to run.
             p.width = 4, p.height = 2, p.kernel_size = 1, p.out_channels = 16;
           },  // 2 plane rows
       }) {
    // Every change starts from a fresh copy, so only one reason for refusal is present at a time.
    ConvParameter p = good;
    change(p);
    EXPECT_FALSE(builds(p));
  }
  // The kernel size is the right one for a transposed convolution; the stride of 1 is what does
  // not fit.
  EXPECT_FALSE(module::ConvTranspose2D({.ctx = ctx_,
                                        .in_channels = 4,
                                        .in_pitch = 4,
                                        .out_channels = 4,
                                        .kernel_size = 2,
                                        .stride = 1,
                                        .width = 8,
                                        .height = 6})
                   .IsBuilt());
  // A depthwise layer makes one output channel per input channel, so 4 into 8 cannot be computed.
  EXPECT_FALSE(module::ConvDepthwise2D({.ctx = ctx_,
                                        .in_channels = 4,
                                        .in_pitch = 4,
                                        .out_channels = 8,
                                        .kernel_size = 3,
                                        .width = 8,
                                        .height = 6})
                   .IsBuilt());
  // A dense layer works on planes of 1 x 1, and this record asks for a 3 x 3 kernel on a 2 x 2
  // map.
  EXPECT_FALSE(module::Dense({.ctx = ctx_,
                              .in_channels = 4,
                              .in_pitch = 4,
                              .out_channels = 16,
                              .kernel_size = 3,
                              .width = 2,
                              .height = 2})
                   .IsBuilt());

  // Calls without weights, or without their surfaces, fail.
  module::Conv2D unloaded(good);
  const Tensor tensor = Tensor::Random(4, 8, 6);
  EXPECT_NE(RunModule(unloaded, {Upload(tensor)}, {Blank(tensor)}), 0);
  // With 4 * 9 * 4 + 4 = 148 values loaded, the absent input surface is the remaining reason for
  // the next call to fail.
  LoadAll(unloaded, RandomWeights(4 * 9 * 4 + 4));
  EXPECT_NE(RunModule(unloaded, {}, {Blank(tensor)}), 0);
  module::ConvSeparable2D separable(good);
  EXPECT_NE(separable(Surfaces{Upload(tensor)}, {}, Surfaces{Blank(tensor)}).ExecuteSync(5000), 0);
}

// Checks the thread count that a built layer reports, with the output pitch chosen by the module
// itself and not passed in.
TEST_F(ConvolutionTest, ThreadSpacesFollowTheKernelsBlocks) {
  module::Conv2D conv({.ctx = ctx_,
                       .in_channels = 16,
                       .in_pitch = 8,
                       .out_channels = 32,
                       .kernel_size = 3,
                       .width = 64,
                       .height = 32,
                       .batch = 2});
  // The batch multiplies the second number: a map of 64 x 32 takes 16 x 16 threads, and two of
  // them take 16 x 32.
  EXPECT_EQ(conv.GetLayers()[0]->Threads(), (ThreadSpace{16, 32}));
  module::Conv2D fixed({.ctx = ctx_,
                        .in_channels = 8,
                        .in_pitch = 8,
                        .out_channels = 64,
                        .kernel_size = 1,
                        .width = 4,
                        .height = 2});
  // All 64 channels fit into one row of 8 threads, each computing eight channels of the 4 x 2 map.
  EXPECT_EQ(fixed.GetLayers()[0]->Threads(), (ThreadSpace{8, 1}));
  module::Dense dense({.ctx = ctx_,
                       .in_channels = 256,
                       .in_pitch = 32,
                       .out_channels = 16,
                       .kernel_size = 1,
                       .width = 1,
                       .height = 1});
  // One thread computes all 16 outputs, however many inputs it has to sum over.
  EXPECT_EQ(dense.GetLayers()[0]->Threads(), (ThreadSpace{1, 1}));
  EXPECT_EQ(dense.OutputPitch(), 4);
}

}  // namespace
}  // namespace gk::nn
