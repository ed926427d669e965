/*
 * Checks which kernel is chosen for a layer class and a record, and how many threads that kernel
 * gets for a map. One test sends a table of records through SelectConvKernelChoice, one compares
 * the kernel table with the kernels registered in the program, and one passes what
 * SelectConvKernel returns on to ConvItemThreads. Nothing is executed on a surface here, so these
 * tests pin the decisions and not the computed values.
 */
#include "gk4nn/ops/nn/conv_selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gk4nn/ops/nn/conv_table.h"
#include "gk4nn/ops/nn/program.h"
#include "platform/runtime/program.h"

namespace gk::nn {
namespace {

// The expected x, y and z are compared even where the name is null, because a record without a
// kernel still gets these three values.
struct Case {
  ConvClass layer;
  ConvParameter record;
  const char* name;  // null: no kernel
  int x, y, z;
};

// The parameters after the height default to the plainest record, so a row spells out only what
// sets it apart. Channels and pitches are left at their own defaults: the rows vary only what is
// passed here.
ConvParameter Record(int prec, int kernel_size, int stride, int width, int height, int dilation = 1,
                     int padding = kDefaultPadding, int bias = 1) {
  return {.kernel_size = kernel_size,
          .stride = stride,
          .width = width,
          .height = height,
          .bias = bias,
          .prec = prec,
          .dilation = dilation,
          .padding_type = padding};
}

constexpr auto kConv = ConvClass::kConv2D;
constexpr auto kDepthwise = ConvClass::kDepthwise;
constexpr auto kTranspose = ConvClass::kTranspose;
constexpr int kF32 = kSinglePrecision;
constexpr int kF16 = kHalfPrecision;

TEST(ConvSelection, AnswersEveryFamily) {
  // Neighbouring rows differ in few fields, to show which one moves the answer. In single
  // precision a 3 x 3 convolution of 64 x 32 gets the aligned kernel, while a width of 60 or a
  // dilation of 6 leads back to the plain one. In half precision 48 x 24 is aligned and 40 x 24 is
  // not. A changed fallback rule therefore shows as a changed name in a particular row.
  const Case cases[] = {
      // Fixed sizes, and records that only look like them.
      {kConv, Record(kF32, 1, 1, 4, 2), "Conv2D_1x1_SZ4x2", 1, 8, 8},
      {kConv, Record(kF32, 1, 1, 4, 3), "Conv2D_1x1", 4, 8, 8},
      {kConv, Record(kF32, 1, 1, 4, 2, 2), "Conv2D_1x1", 4, 8, 8},
      {kConv, Record(kF32, 1, 1, 4, 2, 1, kSamePadding), "Conv2D_1x1", 4, 8, 8},
      {kConv, Record(kF32, 1, 1, 4, 2, 1, kReflectPadding), nullptr, 4, 8, 8},
      {kConv, Record(kF16, 1, 1, 4, 2), "Conv2D_1x1_SZ4x2_FP16", 1, 8, 8},
      {kConv, Record(kF16, 1, 1, 8, 4), "Conv2D_1x1_SZ8x4_FP16", 1, 8, 16},
      {kConv, Record(kF16, 3, 1, 8, 4), "Conv2D_3x3_FP16", 4, 8, 16},
      {kConv, Record(kF16, 3, 1, 8, 8), "Conv2D_3x3_SZ8x8_FP16", 4, 8, 8},
      {kConv, Record(kF16, 3, 1, 8, 8, 1, kSamePadding), "Conv2D_3x3_FP16", 4, 8, 16},
      {kDepthwise, Record(kF16, 3, 1, 8, 8), "Depthwise_Conv2D_3x3_FP16", 1, 8, 16},
      {kDepthwise, Record(kF16, 3, 1, 8, 4, 4), "Depthwise_Conv2D_3x3_SZ8x4_FP16", 1, 8, 16},
      {kDepthwise, Record(kF16, 3, 2, 8, 4), "Depthwise_Conv2D_3x3_S2_FP16", 1, 8, 16},
      {kTranspose, Record(kF32, 2, 2, 4, 2), "Transposed_Conv2D_2x2_SZ4x2", 1, 8, 8},
      {kTranspose, Record(kF32, 2, 2, 8, 4), "Transposed_Conv2D_2x2", 4, 4, 8},
      {kTranspose, Record(kF16, 2, 1, 8, 4, 1, kReflectPadding), "Transposed_Conv2D_2x2_SZ8x4_FP16", 1, 8,
       16},
      // Aligned, and refused by the aligned test.
      {kConv, Record(kF32, 3, 1, 64, 32), "Conv2D_3x3_Aligned", 4, 8, 8},
      {kConv, Record(kF32, 3, 1, 64, 32, 2), "Conv2D_3x3_Dilation_2", 4, 8, 8},
      {kConv, Record(kF32, 3, 1, 60, 32), "Conv2D_3x3", 4, 8, 8},
      {kConv, Record(kF32, 3, 1, 64, 32, 6), "Conv2D_3x3", 4, 8, 8},
      {kConv, Record(kF16, 3, 1, 48, 24), "Conv2D_3x3_FP16_Aligned", 4, 8, 16},
      {kConv, Record(kF16, 3, 1, 48, 24, 1, kDefaultPadding, 0), "Conv2D_3x3_FP16_Aligned_NoBias", 4, 8, 16},
      {kConv, Record(kF16, 3, 1, 40, 24), "Conv2D_3x3_FP16", 4, 8, 16},
      {kConv, Record(kF32, 3, 2, 32, 16, 1, kSamePadding, 0), "Conv2D_3x3_S2_Aligned_NoBias_SamePadding", 4,
       8, 8},
      {kConv, Record(kF16, 3, 1, 96, 48, 5), "Conv2D_3x3_Dilation_5_FP16", 4, 4, 8},
      {kDepthwise, Record(kF32, 3, 1, 30, 16, 1, kSamePadding), "Depthwise_Conv2D_3x3", 2, 8, 8},
      {kDepthwise, Record(kF32, 5, 2, 32, 16), nullptr, 2, 8, 8},
      {kDepthwise, Record(kF16, 5, 1, 64, 32, 1, kReflectPadding, 0),
       "Depthwise_Conv2D_5x5_FP16_Aligned_NoBias_ReflectPadding", 1, 8, 16},
      {kTranspose, Record(kF16, 2, 2, 16, 8, 1, kDefaultPadding, 0),
       "Transposed_Conv2D_2x2_FP16_Aligned_NoBias", 1, 8, 16},
      {kTranspose, Record(kF16, 2, 2, 16, 4), "Transposed_Conv2D_2x2_FP16", 1, 8, 16},
      {kTranspose, Record(kF32, 2, 2, 16, 4, 1, kDefaultPadding, 0), "Transposed_Conv2D_2x2_Aligned_NoBias",
       4, 4, 8},
      // Keys that fall back: kernel size 4, stride 3, padding 3, dilation 0.
      {kConv, Record(kF32, 4, 1, 20, 20), "Conv2D_3x3", 4, 8, 8},
      {kConv, Record(kF32, 3, 3, 20, 20), "Conv2D_3x3", 4, 8, 8},
      {kConv, Record(kF16, 3, 1, 20, 20, 0, 3), "Conv2D_3x3_FP16", 4, 8, 16},
      {kConv, Record(2, 3, 1, 20, 20), "Conv2D_3x3", 4, 8, 8},
      // No kernel.
      {kConv, Record(kF32, 1, 2, 20, 20), nullptr, 4, 8, 8},
      {kConv, Record(kF16, 3, 2, 20, 20, 3, kSamePadding), nullptr, 4, 8, 16},
      {kConv, Record(kF32, 2, 1, 20, 20), nullptr, 4, 8, 8},
      {kDepthwise, Record(kF32, 1, 1, 20, 20), nullptr, 2, 8, 8},
      {kTranspose, Record(kF16, 3, 2, 20, 20), nullptr, 1, 8, 16},
      // What the padded cells answer: the kernel that computes the record, never one of another stride or
      // precision.
      {kConv, Record(kF32, 3, 1, 20, 20, 3, kSamePadding), "Conv2D_3x3_Dilation_3", 4, 8, 8},
      {kConv, Record(kF16, 3, 1, 20, 20, 4, kSamePadding), "Conv2D_3x3_Dilation_4_FP16", 4, 4, 16},
      {kConv, Record(kF16, 3, 1, 20, 20, 1, kReflectPadding), "Conv2D_3x3_FP16_ReflectPadding", 4, 8, 16},
      {kConv, Record(kF16, 1, 1, 4, 2, 3), "Conv2D_1x1_FP16", 4, 8, 16},
      {kDepthwise, Record(kF32, 3, 2, 20, 20, 1, kSamePadding), nullptr, 2, 8, 8},
      {kDepthwise, Record(kF32, 3, 2, 32, 16, 1, kReflectPadding), nullptr, 2, 8, 8},
      {kDepthwise, Record(kF32, 3, 1, 20, 20, 1, kReflectPadding), "Depthwise_Conv2D_3x3", 2, 8, 8},
      {kDepthwise, Record(kF16, 3, 1, 20, 20, 1, kSamePadding), "Depthwise_Conv2D_3x3_FP16", 1, 8, 16},
      {kDepthwise, Record(kF16, 3, 1, 32, 16, 1, kSamePadding), "Depthwise_Conv2D_3x3_FP16_Aligned", 1, 8,
       16},
      {kDepthwise, Record(kF16, 3, 1, 20, 20, 1, kReflectPadding), nullptr, 2, 8, 16},
      {kDepthwise, Record(kF16, 5, 1, 20, 20, 1, kSamePadding), "Depthwise_Conv2D_5x5_FP16", 1, 8, 16},
      {kDepthwise, Record(kF16, 5, 2, 20, 20, 1, kReflectPadding), nullptr, 2, 8, 16},
  };
  for (const Case& c : cases) {
    const ConvKernelChoice choice = SelectConvKernelChoice(c.layer, c.record);
    // The trace must be in place before the expectations, whose failures it labels. Several rows
    // share a name, so the reported x, y and z may be needed to tell them apart.
    SCOPED_TRACE(c.name ? c.name : "no kernel");
    // A std::string must not be built from a null pointer, so a missing kernel is compared as an
    // empty string on both sides.
    EXPECT_EQ(choice.kernel_name ? std::string(choice.kernel_name) : "", c.name ? c.name : "");
    EXPECT_EQ(choice.x, c.x);
    EXPECT_EQ(choice.y, c.y);
    EXPECT_EQ(choice.z, c.z);
  }
}

// Each name belongs to one layer class and one precision, and the program has a kernel of that name.
TEST(ConvSelection, NamesTheProgramsKernels) {
  std::set<std::string> registered;
  // Collecting the registered names first lets the loop below look each one up, whatever the order
  // of either list.
  for (const gkrt::KernelInfo& kernel : Program().kernels()) registered.insert(kernel.name);
  std::set<std::string> names;
  for (const ConvKernel& kernel : conv_table::kKernels) {
    const std::string name = kernel.name;
    // The insertion reports false for a name that is already in the set, which is how a duplicate
    // in the table is found.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_TRUE(registered.count(name)) << name;
    // The two sides must agree both ways: a half precision kernel has to carry the suffix, and a
    // single precision one must not.
    EXPECT_EQ(name.find("_FP16") != std::string::npos, kernel.prec == kHalfPrecision) << name;
    const char* base = kernel.layer == ConvClass::kConv2D      ? "Conv2D_"
                       : kernel.layer == ConvClass::kDepthwise ? "Depthwise_"
                                                               : "Transposed_";
    EXPECT_THAT(name, ::testing::StartsWith(base));
  }
  // Pins the number of distinct names, so a kernel added to the table or dropped from it has to be
  // matched by a change here.
  EXPECT_EQ(names.size(), 86u);
}

TEST(ConvSelection, ThreadsOfFixedSizeKernelsCoverWholeGroups) {
  const ConvKernel* pointwise = SelectConvKernel(kConv, Record(kF32, 1, 1, 4, 2));
  // The pointer is dereferenced next, so a null has to end the test here.
  ASSERT_NE(pointwise, nullptr);
  // 64 channels at a pitch of 16 are 4 plane rows, just what one thread takes, hence the 1.
  EXPECT_EQ(ConvItemThreads(*pointwise, 64, 16, 4, 2), (ThreadSpace{8, 1}));
  // 16 channels are 2 plane rows, and a thread needs 4.
  EXPECT_EQ(ConvItemThreads(*pointwise, 16, 8, 4, 2), (ThreadSpace{0, 0}));
  const ConvKernel* transpose = SelectConvKernel(kTranspose, Record(kF32, 2, 2, 4, 2));
  // The fixed-size transposed kernel takes 2 plane rows a thread: 32 channels at a pitch of 8 are
  // 4 rows, which makes 2 threads down.
  EXPECT_EQ(ConvItemThreads(*transpose, 32, 8, 4, 2), (ThreadSpace{8, 2}));
  const ConvKernel* generic = SelectConvKernel(kTranspose, Record(kF32, 2, 2, 8, 4));
  EXPECT_EQ(ConvItemThreads(*generic, 32, 8, 8, 4), (ThreadSpace{2, 4}));
  const ConvKernel* plain = SelectConvKernel(kConv, Record(kF32, 3, 1, 64, 32));
  // 16 x 16 threads over a map of 64 x 32 come to 4 x 2 pixels for each. The channel count does
  // not add to this space, unlike in the fixed-size cases above, where it sets the second number.
  EXPECT_EQ(ConvItemThreads(*plain, 32, 8, 64, 32), (ThreadSpace{16, 16}));
  // A 3 x 3 convolution of a 4 x 2 map runs the general kernel, with its thread space.
  const ConvKernel* small = SelectConvKernel(kConv, Record(kF16, 3, 1, 4, 2));
  EXPECT_EQ(ConvItemThreads(*small, 16, 8, 4, 2), (ThreadSpace{2, 2}));
}

}  // namespace
}  // namespace gk::nn
