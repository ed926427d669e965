// The three eye networks: eye flow, gaze quality and refinement, over plain tensors of planes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ecc {

// Items of `channels` planes of height x width values, one after another.
struct Tensor {
  int items = 0, channels = 0, height = 0, width = 0;
  std::vector<float> values;

  Tensor() = default;
  Tensor(int n, int c, int h, int w)
      : items(n), channels(c), height(h), width(w), values(size_t(n) * c * h * w) {}
  int Plane() const { return height * width; }
  float* Channel(int item, int c) { return values.data() + (size_t(item) * channels + c) * Plane(); }
  const float* Channel(int item, int c) const {
    return values.data() + (size_t(item) * channels + c) * Plane();
  }
};

// Takes the blob's arrays in order; `ok` turns false when the blob runs short.
class WeightReader {
 public:
  explicit WeightReader(std::span<const float> blob) : blob_(blob) {}
  std::span<const float> Take(size_t count);
  size_t Used() const { return used_; }
  bool ok() const { return ok_; }

 private:
  std::span<const float> blob_;
  size_t used_ = 0;
  bool ok_ = true;
};

// Half precision stores every layer's output as a half, as the half road of the runtime does.
enum class Precision { kSingle, kHalf };

// Both eyes as a batch of two tiles of 4 x 32 x 64 (R, G, B in -1..1, then the warp position) to 4 x 32 x 64:
// vertical motion, horizontal motion, the logit of the lid opening and an unused channel.
class EyeFlowNetwork {
 public:
  static constexpr size_t kBytes = 8'112'032;
  static constexpr int kWidth = 32;  // the first block's channels
  // Takes its weights from the reader.
  bool Load(WeightReader& reader);
  Tensor Forward(const Tensor& tiles, Precision precision) const;

 private:
  struct Separable {
    std::span<const float> depthwise, pointwise, bias;
    int in = 0, out = 0;
  };
  struct Block {
    Separable sc0, sc1, scx;
  };
  struct Transposed {
    std::vector<float> weights;  // regrouped as [position][out][in]
    std::span<const float> bias;
    int in = 0, out = 0;
  };
  Tensor Run(const Block& block, const Tensor& x, Precision precision) const;

  Block down0_, down1_, enc0_, enc2_, enc4_, dec7_, dec10_;
  Transposed up5_, up8_, exit0_, exit1_;
  std::span<const float> exitConv_, exitBias_;
};

// One 8 x 64 x 64 tensor (the two tiles above each other, then the same tiles warped) to 16 values, of which
// the first three are the logits of "leave alone", "plain eyes" and "glasses".
class GazeClassifier {
 public:
  static constexpr size_t kBytes = 1'575'872;
  bool Load(WeightReader& reader);
  std::vector<float> Forward(const Tensor& input, Precision precision) const;

 private:
  struct Conv {
    std::span<const float> weights, bias;
    int in = 0, out = 0;
  };
  Conv convs_[4];
  std::span<const float> dense_, denseBias_;
};

// Per eye 6 x 32 x 64 (the warped eye, then the previous refined eye; B, G, R in 0..1) to 3 x 32 x 64.
class RefineryNetwork {
 public:
  static constexpr size_t kBytes = 2'461'548;
  bool Load(WeightReader& reader);
  Tensor Forward(const Tensor& input, Precision precision) const;

 private:
  struct Conv {
    std::span<const float> weights, bias;
    int in = 0, out = 0, size = 3;
  };
  Conv c1_0_, c1_1_, c2_, c2a_, c2b_, c3_, c3a_, c3b_, c4_, up4_, up5_, out_;
  std::span<const float> up4Depthwise_, up5Depthwise_;
};

// The floats of a little-endian blob.
std::vector<float> FloatsOf(std::span<const uint8_t> bytes);

}  // namespace ecc
