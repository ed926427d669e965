// The three eye networks as models over the shared operators: eye flow, gaze quality and refinement.
#pragma once

#include "gk4nn/core/model.h"
#include "gk4nn/ops/nn/conv_selection.h"

namespace ecc {

struct ECCParameter {
  gk::ModuleContext ctx;
  int in_channels = 4;
  int base_channels = 32;  // of the stored weights, at the first level
  int live_channels = 0;   // that the network runs with, the first of each stored tensor; 0: all
  int width = 64;          // of one eye
  int height = 32;
  int batch = 2;
  int prec = 0;
};

// Both eyes, 4 channels at pitch 4 in the network's precision, to 4 single-precision channels at pitch 4:
// vertical motion, horizontal motion, the logit of the lid opening and an unused channel. Ten
// intermediates, each of the largest tensor; the last carries the working tensor.
class ECC : public gk::ModelOf<ECCParameter> {
 public:
  static constexpr int kWeightBytes = 8'112'032;  // as stored; the exit's three layers are folded into one
  explicit ECC(const ECCParameter& p);

  // The fewest channels at the first level that reproduce the stored network exactly: halved while every
  // channel left out is one whose weights and bias are all zero, so that it holds zero throughout.
  static int LiveChannels(std::span<const uint8_t> blob, int base_channels = 32);
  // The stored blob's slices, the exit's folded, narrowed to the live channels.
  gk::Weights SplitWeights(std::span<const uint8_t> blob) const override;

 private:
  int Build(const ECCParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  ECCParameter p_{};
};

struct EccNGParameter {
  gk::ModuleContext ctx;
  int in_channels = 8;
  int base_channels = 32;  // of the stored weights, at the first convolution
  int live_channels = 0;   // that the network runs with, as for the eye-flow network; 0: all
  int width = 64;
  int height = 64;
  int prec = 0;
};

// One 8-channel tensor at pitch 4 (both eyes above each other, then the same eyes warped by their
// motion) to 16 single-precision values, of which the first three are the logits of "leave alone",
// "plain eyes" and "glasses". Two intermediates.
class EccNG : public gk::ModelOf<EccNGParameter> {
 public:
  static constexpr int kWeightBytes = 1'575'872;
  explicit EccNG(const EccNGParameter& p) { Construct("EccNG", p); }

  // As ECC::LiveChannels.
  static int LiveChannels(std::span<const uint8_t> blob, int base_channels = 32);
  gk::Weights SplitWeights(std::span<const uint8_t> blob) const override;

 private:
  int Build(const EccNGParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;

  EccNGParameter p_{};
};

struct EccRefineryNetParameter {
  gk::ModuleContext ctx;
  int in_channels = 6;
  int base_channels = 64;  // of the stored weights, at the first convolution
  int live_channels = 0;   // that the network runs with, as for the eye-flow network; 0: all
  int width = 64;
  int height = 32;
  int prec = 0;
  int batch = 2;
};

// Per eye 6 channels at pitch 3 (the warped eye, then the previous refined eye) to the refined eye's 3
// channels, all in the network's precision. Six intermediates: three of scratch, then the two skip
// tensors and the up-sampled tensor.
class EccRefineryNet : public gk::ModelOf<EccRefineryNetParameter> {
 public:
  static constexpr int kWeightBytes = 2'461'548;
  static constexpr int kSkipIndex = 3;
  explicit EccRefineryNet(const EccRefineryNetParameter& p) { Construct("EccRefineryNet", p); }

  // As ECC::LiveChannels.
  static int LiveChannels(std::span<const uint8_t> blob, int base_channels = 64);
  // The stored blob as the network of `live_channels` reads it.
  static std::vector<uint8_t> Narrow(std::span<const uint8_t> blob, int base_channels, int live_channels);
  gk::Weights SplitWeights(std::span<const uint8_t> blob) const override;

 private:
  int Channels() const { return p_.live_channels ? p_.live_channels : p_.base_channels; }
  int Build(const EccRefineryNetParameter& p) override;
  int Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
           const gk::Surfaces& outputs) override;
  // InsertModule, then the record at debug level.
  template <class M>
  int Insert(const std::string& key, const typename M::Parameter& record);
  // `last` describes the last convolution inserted, on the way in and out.
  int BuildDownwardNet(gk::nn::ConvParameter& last);
  int BuildUpwardNet(gk::nn::ConvParameter& last);
  int CallDownwardNet(const gk::Surfaces& inputs, const gk::Surfaces& intermediates);
  int CallUpwardNet(const gk::Surfaces& inputs, const gk::Surfaces& intermediates,
                    const gk::Surfaces& outputs);
  int UpSampleBlock(const char* name, const char* skip, int skip_channels, int out_channels,
                    gk::nn::ConvParameter& last);
  int CallUpSampleBlock(const char* name, const gk::Surfaces& m, const gk::Surface& skip);

  EccRefineryNetParameter p_{};
};

}  // namespace ecc
