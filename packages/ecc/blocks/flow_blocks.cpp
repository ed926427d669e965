/*
 * Assembles the network's blocks from gk4nn modules. Build inserts modules under string keys and
 * passes output pitches along the chain; Call forms the same keys again and routes surfaces
 * between them, so key schemes and the order of the intermediates must change in both together.
 * DomainSpecific and EncoderDecoder are built from Subnets and lend them their first three
 * intermediates as scratch. ExitFlow builds one convolution in place of three stored layers, so
 * its weights have to go through Fold first.
 */
#include "packages/ecc/blocks/flow_blocks.h"

#include <cstring>
#include <string>

#include "gk4nn/ops/nn/concat.h"
#include "gk4nn/ops/nn/convolution.h"
#include "gk4nn/ops/nn/depth_space.h"
#include "gk4nn/ops/nn/elementwise.h"
#include "gk4nn/ops/nn/pooling.h"

namespace ecc {
namespace {

int Prec(int prec) { return prec ? 1 : 0; }

// Takes the size and channels of the pooling's input. Callers halve w and h themselves to match
// the block size of 2.
gk::nn::PoolingParameter Pool(const BlockParameter& p, int width, int height, int channels) {
  return {.ctx = p.ctx,
          .block_size = 2,
          .width = width,
          .height = height,
          .channels = channels,
          .batch = p.batch,
          .prec = Prec(p.prec)};
}

// The depth is fixed at 3 instead of copied from p, where it counts levels: each Subnet gets SC0,
// SC1 and SCX.
BlockParameter Level(const BlockParameter& p, int width, int height, int in, int pitch, int out) {
  return {.ctx = p.ctx,
          .depth = 3,
          .width = width,
          .height = height,
          .in_channels = in,
          .in_pitch = pitch,
          .out_channels = out,
          .batch = p.batch,
          .prec = p.prec};
}

}  // namespace

int Subnet::Build(const BlockParameter& p) {
  p_ = p;
  gk::nn::ConvParameter conv{.ctx = p.ctx,
                             .in_channels = p.in_channels,
                             .in_pitch = p.in_pitch,
                             .out_channels = p.out_channels,
                             .kernel_size = 3,
                             .width = p.width,
                             .height = p.height,
                             .bias = 1,
                             .inplace_relu = 1,
                             .batch = p.batch,
                             .prec = Prec(p.prec)};
  // Inserts depth - 1 convolutions; SCX below is the last. At depth 3, SC0 goes from in_channels
  // to out_channels and SC1 keeps out_channels.
  for (int i = 0; i + 1 < p.depth; ++i) {
    const std::string key = "SC" + std::to_string(i);
    GK_CHECK(InsertModule<gk::nn::module::ConvSeparable2D>(key, conv),
             "Failed to insert module ConvSeparable2D");
    conv.in_channels = p.out_channels;
    conv.in_pitch = GetModule(key)->OutputPitch();
  }
  GK_CHECK(InsertModule<gk::nn::module::Add>("Add", {.ctx = p.ctx,
                                                     .width = p.width,
                                                     .height = p.height,
                                                     .channels = p.out_channels,
                                                     .scale0 = 1,
                                                     .scale1 = 1,
                                                     .batch = p.batch,
                                                     .prec = Prec(p.prec)}),
           "Failed to insert layer Add");
  // SCX reads the sum, not the last convolution's output, so its input pitch comes from Add.
  conv.in_pitch = GetModule("Add")->OutputPitch();
  GK_CHECK(InsertModule<gk::nn::module::ConvSeparable2D>("SCX", conv),
           "Failed to insert module ConvSeparable2D");
  intermediate_count_ = 3;
  return 0;
}

// m[1] holds the first convolution's result and must survive until Add, so the loop works only in
// m[2] and m[0]. At depth 3 the data goes from the input to m[1], from m[1] to m[0], their sum to
// m[2], and from there to the output.
int Subnet::Call(const gk::Surfaces& inputs, const gk::Surfaces& m, const gk::Surfaces& outputs) {
  GK_CHECK(CallModule("SC0", {inputs[0]}, {m[0]}, {m[1]}, true), "Failed to call module SC");
  gk::Surface current = m[1];
  for (int i = 1; i + 1 < p_.depth; ++i) {
    // The depthwise step has read its input before the pointwise step writes m0.
    GK_CHECK(CallModule("SC" + std::to_string(i), {current}, {m[2]}, {m[0]}, true),
             "Failed to call module SC");
    current = m[0];
  }
  GK_CHECK(CallModule("Add", {m[1], current}, {}, {m[2]}, true), "Failed to call module Add");
  GK_CHECK(CallModule("SCX", {m[2]}, {m[0]}, {outputs[0]}, true), "Failed to call module SC2");
  return 0;
}

int DomainSpecific::Build(const BlockParameter& p) {
  p_ = p;
  // Three scratch surfaces for the Subnets, one for a Subnet's output and one for the pooled
  // result between levels. Call reuses them at each level, so the count does not grow with the
  // depth.
  intermediate_count_ = 5;
  if (p.depth < 1) return GK_NOT_BUILT;
  // These describe the level about to be inserted. For 64 x 32, out_channels 16 and depth 2, level
  // 0 ends as 16 channels of 32 x 16 and level 1 as 32 channels of 16 x 8.
  int w = p.width, h = p.height, in = p.in_channels, pitch = p.in_pitch, out = p.out_channels;
  for (int i = 0; i < p.depth; ++i) {
    const std::string n = std::to_string(i);
    GK_CHECK(InsertModule<Subnet>("Subnet" + n, Level(p, w, h, in, pitch, out)),
             "Fail to insert model Subnet");
    GK_CHECK(InsertModule<gk::nn::module::MaxPooling2D>("MaxPool" + n, Pool(p, w, h, out)),
             "Fail to insert module max pool");
    pitch = GetModule("MaxPool" + n)->OutputPitch();
    in = out;
    out *= 2;
    w /= 2;
    h /= 2;
  }
  return 0;
}

int DomainSpecific::Call(const gk::Surfaces& inputs, const gk::Surfaces& m, const gk::Surfaces& outputs) {
  gk::Surface current = inputs[0];
  for (int i = 0; i < p_.depth; ++i) {
    const std::string n = std::to_string(i);
    GK_CHECK(CallModule("Subnet" + n, {current}, m.Slice(0, 3), {m[3]}, true), "Fail to call module Subnet");
    // Switched only after the Subnet has read the previous surface. m[4] can serve as a level's
    // input and its pooled output, because by now the data has moved on to m[3].
    current = i + 1 == p_.depth ? outputs[0] : m[4];
    GK_CHECK(CallModule("MaxPool" + n, {m[3]}, {}, {current}, true), "Fail to call module MaxPooling");
  }
  return 0;
}

int EncoderDecoder::Build(const BlockParameter& p) {
  p_ = p;
  if (p.depth < 1) return GK_NOT_BUILT;
  int w = p.width, h = p.height, in = p.in_channels, pitch = p.in_pitch, out = p.out_channels, m = 0;
  // One counter runs through all prefixes, so a number depends on the insertion order. Depth 2
  // yields Subnet0, MaxPool1, Subnet2, MaxPool3, Subnet4, Tconv5, Concat6, Subnet7, Tconv8,
  // Concat9, Subnet10. Call derives the same numbers by formula, so a module inserted in between
  // shifts those after it.
  const auto name = [&m](const char* prefix) { return prefix + std::to_string(m++); };
  for (int j = 0; j < p.depth; ++j) {
    GK_CHECK(InsertModule<Subnet>(name("Subnet"), Level(p, w, h, in, pitch, out)),
             "Fail to insert model Subnet");
    const std::string pool = name("MaxPool");
    GK_CHECK(InsertModule<gk::nn::module::MaxPooling2D>(pool, Pool(p, w, h, out)),
             "Fail to insert model MaxPooling");
    pitch = GetModule(pool)->OutputPitch();
    in = out;
    out *= 2;
    // Halved here and doubled on the way up, so width and height need to be multiples of 2^depth
    // to meet the skips' sizes: at depth 2, 48 returns as 48, but 50 goes 25, 12, 24, 48.
    w /= 2;
    h /= 2;
  }
  const std::string middle = name("Subnet");
  GK_CHECK(InsertModule<Subnet>(middle, Level(p, w, h, in, pitch, out)), "Fail to insert model Subnet");
  pitch = GetModule(middle)->OutputPitch();
  // c is the channel count coming from below. With out_channels 16 and depth 2 it starts at 64:
  // Tconv makes 32, Concat adds the skip's 32 and the Subnet returns 32. The next step starts at
  // 32 and ends at 16, which is out_channels again.
  for (int c = out, j = 0; j < p.depth; ++j, c /= 2) {
    const std::string up = name("Tconv");
    GK_CHECK(InsertModule<gk::nn::module::ConvTranspose2D>(up, {.ctx = p.ctx,
                                                                .in_channels = c,
                                                                .in_pitch = pitch,
                                                                .out_channels = c / 2,
                                                                .kernel_size = 2,
                                                                .stride = 2,
                                                                .width = w,
                                                                .height = h,
                                                                .bias = 1,
                                                                .inplace_relu = 0,
                                                                .batch = p.batch,
                                                                .prec = Prec(p.prec)}),
             "Fail to insert model ConvTranspose2D");
    // Used for the skip as well as for the upsampled planes, so both must have the same pitch.
    const int q = GetModule(up)->OutputPitch();
    w *= 2;
    h *= 2;
    const std::string concat = name("Concat");
    GK_CHECK(InsertModule<gk::nn::module::Concat>(concat, {.ctx = p.ctx,
                                                           .in_channels = {c / 2, c / 2},
                                                           .channel_pitch = {q, q, q},
                                                           .width = w,
                                                           .height = h,
                                                           .batch = p.batch,
                                                           .prec = Prec(p.prec)}),
             "Fail to insert model ConcatV2");
    pitch = GetModule(concat)->OutputPitch();
    const std::string block = name("Subnet");
    GK_CHECK(InsertModule<Subnet>(block, Level(p, w, h, c, pitch, c / 2)), "Fail to insert model Subnet");
    pitch = GetModule(block)->OutputPitch();
  }
  intermediate_count_ = p.depth + 7;
  return 0;
}

int EncoderDecoder::Call(const gk::Surfaces& inputs, const gk::Surfaces& m, const gk::Surfaces& outputs) {
  const int depth = p_.depth;
  const gk::Surfaces scratch = m.Slice(0, 3);
  // Each level keeps its own surface, written on the way down and read only at the matching step
  // up. The four surfaces below are overwritten from step to step, which makes 3 + depth + 4 in
  // all.
  const auto skip = [&](int j) { return m[3 + j]; };
  const gk::Surface& pooled = m[3 + depth];
  const gk::Surface& joined = m[4 + depth];
  const gk::Surface& decoded = m[5 + depth];
  const gk::Surface& upsampled = m[6 + depth];
  // Only the first Subnet reads inputs[0] and only the last one writes outputs[0]; this lets the
  // two be one surface.
  gk::Surface current = inputs[0];
  for (int j = 0; j < depth; ++j) {
    GK_CHECK(CallModule("Subnet" + std::to_string(2 * j), {current}, scratch, {skip(j)}, true),
             "Failed to call module Subnet");
    GK_CHECK(CallModule("MaxPool" + std::to_string(2 * j + 1), {skip(j)}, {}, {pooled}, true),
             "Failed to call module MaxPool");
    current = pooled;
  }
  GK_CHECK(CallModule("Subnet" + std::to_string(2 * depth), {current}, scratch, {decoded}, true),
           "Failed to call module Subnet");
  for (int j = 0; j < depth; ++j) {
    // 2 * depth + 1 modules come before the first Tconv, and each step up adds three: at depth 2
    // this is 5, then 8.
    const int m0 = 2 * depth + 1 + 3 * j;
    GK_CHECK(CallModule("Tconv" + std::to_string(m0), {decoded}, {}, {upsampled}, true),
             "Failed to call module Tconv");
    // The skips are taken deepest first, since the first step up returns to the size of the
    // deepest level.
    GK_CHECK(
        CallModule("Concat" + std::to_string(m0 + 1), {upsampled, skip(depth - 1 - j)}, {}, {joined}, true),
        "Failed to call module Concat");
    GK_CHECK(CallModule("Subnet" + std::to_string(m0 + 2), {joined}, scratch,
                        {j + 1 == depth ? outputs[0] : decoded}, true),
             "Failed to call module Subnet");
  }
  return 0;
}

// Multiplies the three layers out. With one channel, weights of 2, 3 and 0.5 and biases of 1, 1
// and 0, an x becomes 0.5 * (3 * (2x + 1) + 1) = 3x + 2, so each fused weight is 3 and each bias
// 2. The pointers below are laid out from channels alone, so stored must hold at least
// StoredBytes(channels) bytes.
std::vector<uint8_t> ExitFlow::Fold(std::span<const uint8_t> stored, int channels) {
  const int C = channels;
  // Copied instead of cast, because a byte span need not be aligned for float.
  std::vector<float> f(stored.size() / sizeof(float));
  std::memcpy(f.data(), stored.data(), f.size() * sizeof(float));
  const float* w0 = f.data();                // [i][j][2][2]
  const float* b0 = w0 + size_t(4) * C * C;  // [j]
  const float* w1 = b0 + C;                  // [j][k][2][2]
  const float* b1 = w1 + size_t(4) * C * C;  // [k]
  const float* wc = b1 + C;                  // [o][k]
  const float* bc = wc + size_t(4) * C;      // [o]
  // a[i][q0][q1][k] = sum over j of w0[i][j][q0] w1[j][k][q1]
  std::vector<double> a(size_t(C) * 16 * C, 0.0);
  for (int i = 0; i < C; ++i) {
    for (int j = 0; j < C; ++j) {
      for (int q0 = 0; q0 < 4; ++q0) {
        const double x = w0[(size_t(i) * C + j) * 4 + q0];
        if (x == 0) continue;
        for (int q1 = 0; q1 < 4; ++q1) {
          double* row = &a[((size_t(i) * 4 + q0) * 4 + q1) * C];
          for (int k = 0; k < C; ++k) row[k] += x * w1[(size_t(j) * C + k) * 4 + q1];
        }
      }
    }
  }
  std::vector<float> fused(size_t(64) * C + 64);
  float* bias = fused.data() + size_t(64) * C;
  for (int o = 0; o < 4; ++o) {
    for (int q1 = 0; q1 < 4; ++q1) {
      // The first layer's bias passes through the second; both through the last.
      double b = bc[o];
      for (int k = 0; k < C; ++k) {
        double through = b1[k];
        for (int j = 0; j < C; ++j) through += double(w1[(size_t(j) * C + k) * 4 + q1]) * b0[j];
        b += double(wc[size_t(o) * C + k]) * through;
      }
      for (int q0 = 0; q0 < 4; ++q0) {
        // q0 stands lowest because the first depth-to-space step resolves it, leaving o * 4 + q1
        // as the channel. For o = 1, q1 = 2, q0 = 3 this is 27: output 1 at row 4y + 3, column 4x
        // + 2.
        const int out = (o * 4 + q1) * 4 + q0;
        // The same for all four q0, as the first layer adds b0 alike at each of its positions.
        bias[out] = float(b);
        for (int i = 0; i < C; ++i) {
          const double* row = &a[((size_t(i) * 4 + q0) * 4 + q1) * C];
          double s = 0;
          for (int k = 0; k < C; ++k) s += double(wc[size_t(o) * C + k]) * row[k];
          // The sums run in double and are rounded to float only here.
          fused[size_t(out) * C + i] = float(s);
        }
      }
    }
  }
  std::vector<uint8_t> bytes(fused.size() * sizeof(float));
  std::memcpy(bytes.data(), fused.data(), bytes.size());
  return bytes;
}

int ExitFlow::Build(const ExitFlowParameter& p) {
  const int prec = Prec(p.prec);
  // The 64 channels are 4 outputs times 16 positions. The ReLU stays off because the folded layers
  // are linear and negative values must pass.
  GK_CHECK(InsertModule<gk::nn::module::Conv2D>("Fused", {.ctx = p.ctx,
                                                          .in_channels = p.channels,
                                                          .in_pitch = p.in_pitch,
                                                          .out_channels = 64,
                                                          .kernel_size = 1,
                                                          .width = p.width,
                                                          .height = p.height,
                                                          .bias = 1,
                                                          .inplace_relu = 0,
                                                          .batch = p.batch,
                                                          .prec = prec}),
           "Fail to insert module Conv2D");
  int pitch = GetModule("Fused")->OutputPitch(), channels = 64, w = p.width, h = p.height;
  // The first step resolves q0 and the second q1, so their order is tied to Fold's channel
  // numbering. A 64 x 32 input goes from 64 channels to 16 of 128 x 64, then to 4 of 256 x 128.
  for (const char* name : {"DepthToSpace0", "DepthToSpace1"}) {
    GK_CHECK(InsertModule<gk::nn::module::DepthToSpace>(name, {.ctx = p.ctx,
                                                               .batch = p.batch,
                                                               .width = w,
                                                               .height = h,
                                                               .channels = channels,
                                                               .in_pitch = pitch,
                                                               .scale = 2,
                                                               .prec = prec}),
             "Fail to insert module DepthToSpace");
    pitch = GetModule(name)->OutputPitch();
    channels /= 4;
    w *= 2;
    h *= 2;
  }
  intermediate_count_ = 2;
  return 0;
}

int ExitFlow::Call(const gk::Surfaces& inputs, const gk::Surfaces& m, const gk::Surfaces& outputs) {
  GK_CHECK(CallModule("Fused", {inputs[0]}, {}, {m[0]}, true), "Failed to call module Conv2D");
  GK_CHECK(CallModule("DepthToSpace0", {m[0]}, {}, {m[1]}, true), "Failed to call module DepthToSpace");
  GK_CHECK(CallModule("DepthToSpace1", {m[1]}, {}, {outputs[0]}, true), "Failed to call module DepthToSpace");
  return 0;
}

}  // namespace ecc
