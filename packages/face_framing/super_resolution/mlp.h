// The control network of face super resolution, on the CPU: three control values in, for each residual
// block of the network the (factor, addend) pair of every feature channel out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gk4nn/core/module.h"

namespace sr {

struct MlpParameter {
  int layers = 4;  // of the trunk
  int hidden = 32;
  int blocks = 6;
  int in_features = 3;
  int out_channels = 32;  // the heads have `hidden` values
};

class Mlp {
 public:
  explicit Mlp(const MlpParameter& p) : p_(p) {}
  ~Mlp();

  // The weights in order: trunk W[0] (hidden x in), b[0], then W[l], b[l]; per block A, B, C, D. -3, reading
  // nothing, when the data are shorter than that.
  int Load(const void* data, size_t bytes);
  // Entry 2k: block k's factors, sigmoid(A x + B); entry 2k + 1 its addends, tanh(C x + D); x the trunk's
  // output. A control vector of another length is cut or padded with zeros.
  std::vector<std::vector<float>> run_mlp(const std::vector<float>& control) const;
  // A copy of the weights in which the layer names[k] holds block k's pairs, channel by channel. Names that
  // the map lacks, or entries shorter than the pairs, are left alone.
  gk::Weights ShiftWeights(const gk::Weights& weights, const std::vector<std::string>& names,
                           const std::vector<float>& control) const;

  size_t FloatCount() const;

 private:
  MlpParameter p_;
  std::vector<std::vector<float>> trunk_weights_, trunk_biases_;
  std::vector<std::vector<float>> a_, b_, c_, d_;
};

}  // namespace sr
