// The blocks of the eye-flow network: a residual block of separable convolutions, the entry stage, the
// encoder-decoder and the exit stage.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gk4nn/core/model.h"

namespace ecc {

struct BlockParameter {
  gk::ModuleContext ctx;
  int depth = 3;  // Subnet: separable convolutions, the last included; the others: levels
  int width = 0;  // of the input
  int height = 0;
  int in_channels = 0;
  int in_pitch = 0;
  int out_channels = 0;  // Subnet: of its output; the others: of level 0
  int batch = 2;
  int prec = 0;
};

struct ExitFlowParameter {
  gk::ModuleContext ctx;
  int width = 0;  // of the input
  int height = 0;
  int channels = 0;  // kept by both transposed convolutions
  int in_pitch = 0;
  int batch = 2;
  int prec = 0;
};

// {x}, {m0, m1, m2}, {y}: y = SCX(a + SC1(a)) with a = SC0(x), each a separable 3 x 3 convolution with
// bias and ReLU.
class Subnet : public gk::ModelOf<BlockParameter> {
 public:
  explicit Subnet(const BlockParameter& p) { Construct("Subnet", p); }

 private:
  int Build(const BlockParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  BlockParameter p_{};
};

// {x}, 5 intermediates, {y}: per level a Subnet and a 2 x 2 max pooling; the channels double per level.
class DomainSpecific : public gk::ModelOf<BlockParameter> {
 public:
  explicit DomainSpecific(const BlockParameter& p) { Construct("DomainSpecific", p); }

 private:
  int Build(const BlockParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  BlockParameter p_{};
};

// {x}, depth + 7 intermediates, {y}: a U of Subnets at the input's size, with skip connections; the
// input and the output may be one surface.
class EncoderDecoder : public gk::ModelOf<BlockParameter> {
 public:
  explicit EncoderDecoder(const BlockParameter& p) { Construct("EncoderDecoder", p); }

 private:
  int Build(const BlockParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  BlockParameter p_{};
};

// {x}, {m0, m1}, {y}: two 2 x 2 transposed convolutions and a 1 x 1 convolution to four channels at four
// times the input's size. All three are linear, so they run as one: a 1 x 1 convolution to the 64 values
// of each input pixel's 4 x 4 outputs, and two depth-to-space steps. The input and the output may be one
// surface.
class ExitFlow : public gk::ModelOf<ExitFlowParameter> {
 public:
  explicit ExitFlow(const ExitFlowParameter& p) { Construct("ExitFlow", p); }

  // Bytes of the three layers as the weight blob holds them: the transposed convolutions [in][out][2][2]
  // with their biases, then the 1 x 1 convolution [4][in] with its biases.
  static size_t StoredBytes(int channels) {
    return 4 * (2 * (4 * size_t(channels) * channels + channels) + 4 * channels + 4);
  }
  // Those weights as the single 1 x 1 convolution's, [64][in] and 64 biases, output channel
  // ((o * 4 + dy1 * 2 + dx1) * 4 + dy0 * 2 + dx0) for output o at (4y + 2 dy0 + dy1, 4x + 2 dx0 + dx1).
  static std::vector<uint8_t> Fold(std::span<const uint8_t> stored, int channels);

 private:
  int Build(const ExitFlowParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;
};

}  // namespace ecc
