// The convolution kernels of the program, with the keys that each serves. A record takes the first kernel
// that serves its keys; a record that none serves has no kernel.
#pragma once

#include "gk4nn/ops/nn/conv_selection.h"

namespace gk::nn::conv_table {

// Bits of the families column, which tells the lookups that may return a row. A 4 x 2 map is
// looked up under this bit alone. Conv2D 1x1, depthwise 3x3 and transposed convolutions have rows
// of their own for it; a 3x3 Conv2D has none and reaches Conv2D_3x3 through kAnySize.
constexpr int kSZ4x2 = 1 << static_cast<int>(ConvFamily::kSZ4x2);
// The single-precision transposed convolution has no row of its own for 8 x 4 maps, so
// Transposed_Conv2D_2x2 serves them.
constexpr int kSZ8x4 = 1 << static_cast<int>(ConvFamily::kSZ8x4);
// Looked up for half-precision Conv2D only. Conv2D_3x3_SZ8x8_FP16 must stay above Conv2D_3x3_FP16,
// which carries this bit too and would otherwise be found first. With stride 2 or reflect padding
// the lookup passes that row and ends at a kAnySize one.
constexpr int kSZ8x8 = 1 << static_cast<int>(ConvFamily::kSZ8x8);
// Rows with this bit carry no other family bit. They come in pairs, bias 1 and bias 0, so the
// record's bias decides between the two, not their order.
constexpr int kAligned = 1 << static_cast<int>(ConvFamily::kAligned);
// 1 + 2 + 4 + 16 = 23. kAligned (8) must stay out: Conv2D_1x1 stands above Conv2D_1x1_Aligned and
// would win the aligned lookup as well. The fixed-size bits make generic rows the fallback for
// small maps that the special rows refuse, such as a 1x1 over 4 x 2 with kSamePadding.
constexpr int kAnySize = kSZ4x2 | kSZ8x4 | kSZ8x8 | 1 << static_cast<int>(ConvFamily::kGeneric);
// Bit s stands for stride s, so bit 0 stays unused; KeysOf yields no stride 0.
constexpr int kS1 = 1 << 1;
// ConvKernel::Stride() compares the whole mask with this bit, so a Conv2D or depthwise row that
// computes stride 2 must hold it by itself.
constexpr int kS2 = 1 << 2;
// Only transposed rows use it, and their Stride() is 2 by class; on any other row this mask would
// read as stride 1.
constexpr int kAnyStride = kS1 | kS2;
// Conv2D_3x3 holds this bit alone, so a dilated record passes it by and reaches the Dilation rows
// below.
constexpr int kD1 = 1 << 1;
// Bits 1 to 5, the whole range that KeysOf yields. ConvKernel::Dilation() reports 1 for this mask,
// which costs a 1x1 kernel nothing, as a single tap has no spacing. Aligned rows are found for a
// dilated record too, but SelectConvKernel returns them only if its dilation is 1.
constexpr int kAnyDilation = 0b111110;
// A bit position, not the value: kDefaultPadding is 0, so the mask is 1. A mask of 0 would match
// no record.
constexpr int kP0 = 1 << kDefaultPadding;
// At stride 1 it shares Conv2D rows with kP0, since the two paddings differ at stride 2 only. At
// stride 2 it needs a row of its own: Padding() reports kSamePadding for this bit alone, and
// kDefaultPadding for kP0 | kP1.
constexpr int kP1 = 1 << kSamePadding;
// Padding() reports reflection only when this is the row's entire mask. The 1x1 Conv2D rows lack
// the bit, so a 1x1 record with kReflectPadding finds no kernel.
constexpr int kP2 = 1 << kReflectPadding;
// On transposed rows this keeps the record's padding from deciding the match.
constexpr int kAnyPadding = kP0 | kP1 | kP2;

// Precision is matched exactly, one per row; KeysOf turns everything but kHalfPrecision into this
// value.
constexpr int kF32 = kSinglePrecision;
// Aligned half-precision rows have blocks of 16 columns against 8 in single precision, so the same
// map can change family: 24 columns pass the aligned test there (24 % 8 = 0) and fail it here (24
// % 16 = 8).
constexpr int kF16 = kHalfPrecision;
// Rows of this class exist for kernel sizes 1 and 3; a record of size 2 or 5 keeps that key and
// matches none.
constexpr auto kConv = ConvClass::kConv2D;
constexpr auto kDepthwise = ConvClass::kDepthwise;
// These rows require kernel size 2 and the precision, and the aligned ones the bias; full masks
// leave stride, dilation and padding open.
constexpr auto kTranspose = ConvClass::kTranspose;
// The family column decides how threads are counted and weights laid out, not which lookups find
// the row. Fixed-size rows share out whole planes, so ConvItemThreads never reads their x:
// Conv2D_1x1_SZ4x2 has x = 1, yet a thread covers 8 / 4 = 2 planes across and 8 / 2 = 4 down, 8
// channels.
constexpr auto kFixed4x2 = ConvFamily::kSZ4x2;
// The group depends on z: a block 8 wide and 8 high holds 1 x 2 planes of 8 x 4, one 16 wide holds
// 2 x 2. The transposed row's planes are 16 x 8, so its thread has just one.
constexpr auto kFixed8x4 = ConvFamily::kSZ8x4;
// Not a FixedSize() family: its threads are counted by blocks, as for kAny. One block covers the
// whole map for 4 channels, so 32 channels at pitch 8 take {2, 4}, 8 threads.
constexpr auto kFixed8x8 = ConvFamily::kSZ8x8;
// SelectConvKernel returns such a row only when the map's width and height are multiples of its z
// and y.
constexpr auto kWhole = ConvFamily::kAligned;
// These rows have bias -1, so AddsBias() is true even when the record has no biases. Any map size
// will do, as block counts round up: 60 columns in blocks of 8 take 8.
constexpr auto kAny = ConvFamily::kGeneric;

// ConvKernel::Dilation() looks for a mask of exactly one bit, so kD(3) = 8 reads back as 3. Larger
// dilations go with smaller blocks: y drops from 8 to 4 at dilation 4 in single precision and at 3
// in half, where z also drops from 16 to 8 at 5.
constexpr int kD(int dilation) { return 1 << dilation; }

// clang-format off
inline constexpr ConvKernel kKernels[] = {
  // name                                       layer     prec  k  family    x  y   z  families  strides dilations     paddings          bias
  {"Conv2D_1x1_SZ4x2",                          kConv,    kF32, 1, kFixed4x2, 1, 8,  8, kSZ4x2,   kS1, kD1,          kP0,              -1},
  {"Conv2D_1x1_SZ8x4",                          kConv,    kF32, 1, kFixed8x4, 1, 8,  8, kSZ8x4,   kS1, kD1,          kP0,              -1},
  {"Conv2D_1x1",                                kConv,    kF32, 1, kAny,      4, 8,  8, kAnySize, kS1, kAnyDilation, kP0 | kP1,        -1},
  {"Conv2D_3x3",                                kConv,    kF32, 3, kAny,      4, 8,  8, kAnySize, kS1, kD1,          kP0 | kP1,        -1},
  {"Conv2D_3x3_Dilation_2",                     kConv,    kF32, 3, kAny,      4, 8,  8, kAnySize, kS1, kD(2),        kP0 | kP1,        -1},
  {"Conv2D_3x3_Dilation_3",                     kConv,    kF32, 3, kAny,      4, 8,  8, kAnySize, kS1, kD(3),        kP0 | kP1,        -1},
  {"Conv2D_3x3_Dilation_4",                     kConv,    kF32, 3, kAny,      4, 4,  8, kAnySize, kS1, kD(4),        kP0 | kP1,        -1},
  {"Conv2D_3x3_Dilation_5",                     kConv,    kF32, 3, kAny,      4, 4,  8, kAnySize, kS1, kD(5),        kP0 | kP1,        -1},
  {"Conv2D_3x3_ReflectPadding",                 kConv,    kF32, 3, kAny,      4, 8,  8, kAnySize, kS1, kD1,          kP2,              -1},
  {"Conv2D_3x3_S2",                             kConv,    kF32, 3, kAny,      4, 8,  8, kAnySize, kS2, kD1,          kP0,              -1},
  {"Conv2D_3x3_S2_SamePadding",                 kConv,    kF32, 3, kAny,      4, 8,  8, kAnySize, kS2, kD1,          kP1,              -1},
  {"Conv2D_3x3_S2_ReflectPadding",              kConv,    kF32, 3, kAny,      4, 8,  8, kAnySize, kS2, kD1,          kP2,              -1},
  {"Conv2D_1x1_Aligned",                        kConv,    kF32, 1, kWhole,    4, 8,  8, kAligned, kS1, kAnyDilation, kP0 | kP1,         1},
  {"Conv2D_1x1_Aligned_NoBias",                 kConv,    kF32, 1, kWhole,    4, 8,  8, kAligned, kS1, kAnyDilation, kP0 | kP1,         0},
  {"Conv2D_3x3_Aligned",                        kConv,    kF32, 3, kWhole,    4, 8,  8, kAligned, kS1, kAnyDilation, kP0 | kP1,         1},
  {"Conv2D_3x3_Aligned_NoBias",                 kConv,    kF32, 3, kWhole,    4, 8,  8, kAligned, kS1, kAnyDilation, kP0 | kP1,         0},
  {"Conv2D_3x3_Aligned_ReflectPadding",         kConv,    kF32, 3, kWhole,    4, 8,  8, kAligned, kS1, kAnyDilation, kP2,               1},
  {"Conv2D_3x3_Aligned_NoBias_ReflectPadding",  kConv,    kF32, 3, kWhole,    4, 8,  8, kAligned, kS1, kAnyDilation, kP2,               0},
  {"Conv2D_3x3_S2_Aligned",                     kConv,    kF32, 3, kWhole,    4, 8,  8, kAligned, kS2, kAnyDilation, kP0,               1},
  {"Conv2D_3x3_S2_Aligned_NoBias",              kConv,    kF32, 3, kWhole,    4, 8,  8, kAligned, kS2, kAnyDilation, kP0,               0},
  {"Conv2D_3x3_S2_Aligned_SamePadding",         kConv,    kF32, 3, kWhole,    4, 8,  8, kAligned, kS2, kAnyDilation, kP1,               1},
  {"Conv2D_3x3_S2_Aligned_NoBias_SamePadding",  kConv,    kF32, 3, kWhole,    4, 8,  8, kAligned, kS2, kAnyDilation, kP1,               0},
  {"Conv2D_3x3_S2_Aligned_ReflectPadding",      kConv,    kF32, 3, kWhole,    4, 8,  8, kAligned, kS2, kAnyDilation, kP2,               1},
  {"Conv2D_3x3_S2_Aligned_NoBias_ReflectPadding", kConv,  kF32, 3, kWhole,    4, 8,  8, kAligned, kS2, kAnyDilation, kP2,               0},

  {"Conv2D_1x1_SZ4x2_FP16",                     kConv,    kF16, 1, kFixed4x2, 1, 8,  8, kSZ4x2,   kS1, kD1,          kP0,              -1},
  {"Conv2D_1x1_SZ8x4_FP16",                     kConv,    kF16, 1, kFixed8x4, 1, 8, 16, kSZ8x4,   kS1, kD1,          kP0,              -1},
  {"Conv2D_1x1_FP16",                           kConv,    kF16, 1, kAny,      4, 8, 16, kAnySize, kS1, kAnyDilation, kP0 | kP1,        -1},
  {"Conv2D_3x3_SZ8x8_FP16",                     kConv,    kF16, 3, kFixed8x8, 4, 8,  8, kSZ8x8,   kS1, kD1,          kP0,              -1},
  {"Conv2D_3x3_FP16",                           kConv,    kF16, 3, kAny,      4, 8, 16, kAnySize, kS1, kD1,          kP0 | kP1,        -1},
  {"Conv2D_3x3_Dilation_2_FP16",                kConv,    kF16, 3, kAny,      4, 8, 16, kAnySize, kS1, kD(2),        kP0 | kP1,        -1},
  {"Conv2D_3x3_Dilation_3_FP16",                kConv,    kF16, 3, kAny,      4, 4, 16, kAnySize, kS1, kD(3),        kP0 | kP1,        -1},
  {"Conv2D_3x3_Dilation_4_FP16",                kConv,    kF16, 3, kAny,      4, 4, 16, kAnySize, kS1, kD(4),        kP0 | kP1,        -1},
  {"Conv2D_3x3_Dilation_5_FP16",                kConv,    kF16, 3, kAny,      4, 4,  8, kAnySize, kS1, kD(5),        kP0 | kP1,        -1},
  {"Conv2D_3x3_FP16_ReflectPadding",            kConv,    kF16, 3, kAny,      4, 8, 16, kAnySize, kS1, kD1,          kP2,              -1},
  {"Conv2D_3x3_S2_FP16",                        kConv,    kF16, 3, kAny,      4, 8, 16, kAnySize, kS2, kD1,          kP0,              -1},
  {"Conv2D_3x3_S2_FP16_SamePadding",            kConv,    kF16, 3, kAny,      4, 8, 16, kAnySize, kS2, kD1,          kP1,              -1},
  {"Conv2D_3x3_S2_FP16_ReflectPadding",         kConv,    kF16, 3, kAny,      4, 8, 16, kAnySize, kS2, kD1,          kP2,              -1},
  {"Conv2D_1x1_FP16_Aligned",                   kConv,    kF16, 1, kWhole,    4, 8, 16, kAligned, kS1, kAnyDilation, kP0 | kP1,         1},
  {"Conv2D_1x1_FP16_Aligned_NoBias",            kConv,    kF16, 1, kWhole,    4, 8, 16, kAligned, kS1, kAnyDilation, kP0 | kP1,         0},
  {"Conv2D_3x3_FP16_Aligned",                   kConv,    kF16, 3, kWhole,    4, 8, 16, kAligned, kS1, kAnyDilation, kP0 | kP1,         1},
  {"Conv2D_3x3_FP16_Aligned_NoBias",            kConv,    kF16, 3, kWhole,    4, 8, 16, kAligned, kS1, kAnyDilation, kP0 | kP1,         0},
  {"Conv2D_3x3_FP16_Aligned_ReflectPadding",    kConv,    kF16, 3, kWhole,    4, 8, 16, kAligned, kS1, kAnyDilation, kP2,               1},
  {"Conv2D_3x3_FP16_Aligned_NoBias_ReflectPadding", kConv, kF16, 3, kWhole,   4, 8, 16, kAligned, kS1, kAnyDilation, kP2,               0},
  {"Conv2D_3x3_S2_FP16_Aligned",                kConv,    kF16, 3, kWhole,    4, 8, 16, kAligned, kS2, kAnyDilation, kP0,               1},
  {"Conv2D_3x3_S2_FP16_Aligned_NoBias",         kConv,    kF16, 3, kWhole,    4, 8, 16, kAligned, kS2, kAnyDilation, kP0,               0},
  {"Conv2D_3x3_S2_FP16_Aligned_SamePadding",    kConv,    kF16, 3, kWhole,    4, 8, 16, kAligned, kS2, kAnyDilation, kP1,               1},
  {"Conv2D_3x3_S2_FP16_Aligned_NoBias_SamePadding", kConv, kF16, 3, kWhole,   4, 8, 16, kAligned, kS2, kAnyDilation, kP1,               0},
  {"Conv2D_3x3_S2_FP16_Aligned_ReflectPadding", kConv,    kF16, 3, kWhole,    4, 8, 16, kAligned, kS2, kAnyDilation, kP2,               1},
  {"Conv2D_3x3_S2_FP16_Aligned_NoBias_ReflectPadding", kConv, kF16, 3, kWhole, 4, 8, 16, kAligned, kS2, kAnyDilation, kP2,              0},

  {"Depthwise_Conv2D_3x3_SZ4x2",                kDepthwise, kF32, 3, kFixed4x2, 1, 8, 8, kSZ4x2,  kS1, kAnyDilation, kP0,              -1},
  {"Depthwise_Conv2D_3x3_SZ8x4",                kDepthwise, kF32, 3, kFixed8x4, 1, 8, 8, kSZ8x4,  kS1, kAnyDilation, kP0,              -1},
  {"Depthwise_Conv2D_3x3",                      kDepthwise, kF32, 3, kAny,      2, 8, 8, kAnySize, kS1, kAnyDilation, kAnyPadding,     -1},
  {"Depthwise_Conv2D_3x3_S2",                   kDepthwise, kF32, 3, kAny,      2, 8, 8, kAnySize, kS2, kAnyDilation, kP0,             -1},
  {"Depthwise_Conv2D_5x5",                      kDepthwise, kF32, 5, kAny,      2, 8, 8, kAnySize, kS1, kAnyDilation, kP0 | kP1,       -1},
  {"Depthwise_Conv2D_5x5_ReflectPadding",       kDepthwise, kF32, 5, kAny,      2, 8, 8, kAnySize, kS1, kAnyDilation, kP2,             -1},
  {"Depthwise_Conv2D_3x3_Aligned",              kDepthwise, kF32, 3, kWhole,    2, 8, 8, kAligned, kS1, kAnyDilation, kAnyPadding,      1},
  {"Depthwise_Conv2D_3x3_Aligned_NoBias",       kDepthwise, kF32, 3, kWhole,    2, 8, 8, kAligned, kS1, kAnyDilation, kAnyPadding,      0},
  {"Depthwise_Conv2D_3x3_S2_Aligned",           kDepthwise, kF32, 3, kWhole,    2, 8, 8, kAligned, kS2, kAnyDilation, kP0,              1},
  {"Depthwise_Conv2D_3x3_S2_Aligned_NoBias",    kDepthwise, kF32, 3, kWhole,    2, 8, 8, kAligned, kS2, kAnyDilation, kP0,              0},
  {"Depthwise_Conv2D_5x5_Aligned",              kDepthwise, kF32, 5, kWhole,    2, 8, 8, kAligned, kS1, kAnyDilation, kP0 | kP1,        1},
  {"Depthwise_Conv2D_5x5_Aligned_NoBias",       kDepthwise, kF32, 5, kWhole,    2, 8, 8, kAligned, kS1, kAnyDilation, kP0 | kP1,        0},
  {"Depthwise_Conv2D_5x5_Aligned_ReflectPadding", kDepthwise, kF32, 5, kWhole,  2, 8, 8, kAligned, kS1, kAnyDilation, kP2,              1},
  {"Depthwise_Conv2D_5x5_Aligned_NoBias_ReflectPadding", kDepthwise, kF32, 5, kWhole, 2, 8, 8, kAligned, kS1, kAnyDilation, kP2,        0},

  {"Depthwise_Conv2D_3x3_SZ4x2_FP16",           kDepthwise, kF16, 3, kFixed4x2, 1, 8,  8, kSZ4x2,   kS1, kAnyDilation, kP0,            -1},
  {"Depthwise_Conv2D_3x3_SZ8x4_FP16",           kDepthwise, kF16, 3, kFixed8x4, 1, 8, 16, kSZ8x4,   kS1, kAnyDilation, kP0,            -1},
  {"Depthwise_Conv2D_3x3_FP16",                 kDepthwise, kF16, 3, kAny,      1, 8, 16, kAnySize, kS1, kAnyDilation, kP0 | kP1,      -1},
  {"Depthwise_Conv2D_3x3_S2_FP16",              kDepthwise, kF16, 3, kAny,      1, 8, 16, kAnySize, kS2, kAnyDilation, kP0,            -1},
  {"Depthwise_Conv2D_5x5_FP16",                 kDepthwise, kF16, 5, kAny,      1, 8, 16, kAnySize, kS1, kAnyDilation, kP0 | kP1,      -1},
  {"Depthwise_Conv2D_5x5_FP16_ReflectPadding",  kDepthwise, kF16, 5, kAny,      1, 8, 16, kAnySize, kS1, kAnyDilation, kP2,            -1},
  {"Depthwise_Conv2D_3x3_FP16_Aligned",         kDepthwise, kF16, 3, kWhole,    1, 8, 16, kAligned, kS1, kAnyDilation, kP0 | kP1,       1},
  {"Depthwise_Conv2D_3x3_FP16_Aligned_NoBias",  kDepthwise, kF16, 3, kWhole,    1, 8, 16, kAligned, kS1, kAnyDilation, kP0 | kP1,       0},
  {"Depthwise_Conv2D_3x3_S2_FP16_Aligned",      kDepthwise, kF16, 3, kWhole,    1, 8, 16, kAligned, kS2, kAnyDilation, kP0,             1},
  {"Depthwise_Conv2D_3x3_S2_FP16_Aligned_NoBias", kDepthwise, kF16, 3, kWhole,  1, 8, 16, kAligned, kS2, kAnyDilation, kP0,             0},
  {"Depthwise_Conv2D_5x5_FP16_Aligned",         kDepthwise, kF16, 5, kWhole,    1, 8, 16, kAligned, kS1, kAnyDilation, kP0 | kP1,       1},
  {"Depthwise_Conv2D_5x5_FP16_Aligned_NoBias",  kDepthwise, kF16, 5, kWhole,    1, 8, 16, kAligned, kS1, kAnyDilation, kP0 | kP1,       0},
  {"Depthwise_Conv2D_5x5_FP16_Aligned_ReflectPadding", kDepthwise, kF16, 5, kWhole, 1, 8, 16, kAligned, kS1, kAnyDilation, kP2,         1},
  {"Depthwise_Conv2D_5x5_FP16_Aligned_NoBias_ReflectPadding", kDepthwise, kF16, 5, kWhole, 1, 8, 16, kAligned, kS1, kAnyDilation, kP2,  0},

  {"Transposed_Conv2D_2x2_SZ4x2",               kTranspose, kF32, 2, kFixed4x2, 1, 8,  8, kSZ4x2,            kAnyStride, kAnyDilation, kAnyPadding, -1},
  {"Transposed_Conv2D_2x2",                     kTranspose, kF32, 2, kAny,      4, 4,  8, kAnySize,          kAnyStride, kAnyDilation, kAnyPadding, -1},
  {"Transposed_Conv2D_2x2_Aligned",             kTranspose, kF32, 2, kWhole,    4, 4,  8, kAligned,          kAnyStride, kAnyDilation, kAnyPadding,  1},
  {"Transposed_Conv2D_2x2_Aligned_NoBias",      kTranspose, kF32, 2, kWhole,    4, 4,  8, kAligned,          kAnyStride, kAnyDilation, kAnyPadding,  0},
  {"Transposed_Conv2D_2x2_SZ4x2_FP16",          kTranspose, kF16, 2, kFixed4x2, 1, 8,  8, kSZ4x2,            kAnyStride, kAnyDilation, kAnyPadding, -1},
  {"Transposed_Conv2D_2x2_SZ8x4_FP16",          kTranspose, kF16, 2, kFixed8x4, 1, 8, 16, kSZ8x4,            kAnyStride, kAnyDilation, kAnyPadding, -1},
  {"Transposed_Conv2D_2x2_FP16",                kTranspose, kF16, 2, kAny,      1, 8, 16, kAnySize,          kAnyStride, kAnyDilation, kAnyPadding, -1},
  {"Transposed_Conv2D_2x2_FP16_Aligned",        kTranspose, kF16, 2, kWhole,    1, 8, 16, kAligned,          kAnyStride, kAnyDilation, kAnyPadding,  1},
  {"Transposed_Conv2D_2x2_FP16_Aligned_NoBias", kTranspose, kF16, 2, kWhole,    1, 8, 16, kAligned,          kAnyStride, kAnyDilation, kAnyPadding,  0},
};
// clang-format on

constexpr size_t kCount = std::size(kKernels);
// 49 Conv2D, 28 depthwise and 9 transposed rows. Adding or removing a row stops the build until
// this number follows. Reordering does not, so a new special row must be placed with care above
// the generic row that serves the same keys.
static_assert(kCount == 86);

}  // namespace gk::nn::conv_table
