/*
 * Builds and runs three small networks, and shrinks their stored weights when trailing channels
 * are dead. For each network, LiveChannels replays the stored blob through a Narrowing and halves
 * the width while nothing but zeros is lost. Build then lays out the modules at that width, and
 * SplitWeights cuts the blob to match. The order of layers in a Narrow function, the order of
 * insertion in Build and the module names used in Call describe the same network, so a change to
 * one has to be made in the others. Call passes tensors between modules through a few shared
 * intermediate surfaces that are overwritten again and again, which makes the order of calls part
 * of the design.
 */
#include "packages/ecc/model/networks.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "gk4nn/core/logger.h"
#include "gk4nn/ops/nn/concat.h"
#include "gk4nn/ops/nn/convolution.h"
#include "gk4nn/ops/nn/depth_space.h"
#include "gk4nn/ops/nn/pooling.h"
#include "gk4nn/ops/nn/precision.h"
#include "gk4nn/ops/nn/reorder.h"
#include "packages/ecc/blocks/flow_blocks.h"

namespace ecc {
namespace {

// Any non-zero precision becomes 1, so a layer's record holds only 0 or 1 whatever the caller
// passed.
int Prec(int prec) { return prec ? 1 : 0; }

// The largest intermediate count of the named sub-modules.
template <class M>
int MostIntermediates(const M& model, std::initializer_list<const char*> names) {
  // The maximum is enough, not the sum, because the sub-modules run one after another and can
  // reuse the same surfaces. An empty list gives 0.
  int most = 0;
  for (const char* name : names) most = std::max(most, model.GetModule(name)->IntermediateCount());
  return most;
}

// The channels of a stored tensor that a narrower network keeps.
struct Kept {
  // `all` is the stored channel count and gives the strides into the blob; `channels` are the
  // indices copied, in the order the narrower network will see them.
  int all = 0;
  std::vector<int> channels;
};

// The first `n` of `all`.
Kept First(int all, int n) {
  // First(64, 16) keeps channels 0 to 15 of 64. With n equal to `all` every channel is kept, which
  // is how inputs and final outputs pass through unchanged.
  Kept k{.all = all};
  for (int c = 0; c < n; ++c) k.channels.push_back(c);
  return k;
}

// Two tensors of `all` / 2 joined, of each the first `n` / 2.
Kept Joined(int all, int n) {
  // For a tensor made of two halves, keeping the first n would take everything from the first
  // half. Joined(64, 32) keeps 0 to 15 and 32 to 47 instead, so that each half loses the same
  // share of its tail.
  Kept k = First(all / 2, n / 2);
  k.all = all;
  for (int c = 0; c < n / 2; ++c) k.channels.push_back(all / 2 + c);
  return k;
}

// Copies a stored blob, layer after layer, into the layout of the same network with only the kept
// channels. `exact` stays true while every output channel left out has only zero weights and a zero bias:
// it is then zero after the layer's activation, and the narrower network computes the same.
class Narrowing {
 public:
  // The bytes are copied into a float vector, so the caller's span needs neither float alignment
  // nor to outlive this object. Bytes beyond a whole number of floats are left out, and the
  // comparison of Used() with the blob's size then fails.
  explicit Narrowing(std::span<const uint8_t> stored) : in_(stored.size() / sizeof(float)) {
    std::memcpy(in_.data(), stored.data(), in_.size() * sizeof(float));
  }

  // [channel][taps], no biases.
  void Depthwise(const Kept& c, int taps) {
    // Nothing is checked for dropped channels here: a depthwise layer without biases turns an
    // all-zero input channel into an all-zero output channel, whatever its weights are. The
    // convolution before it has already vouched for those zeros.
    const size_t weights = Take(size_t(c.all) * taps);
    const float* w = in_.data() + weights;
    for (int k : c.channels) out_.insert(out_.end(), w + size_t(k) * taps, w + size_t(k + 1) * taps);
  }
  // [out][in][taps], then the biases.
  void Conv(const Kept& in, const Kept& out, int taps) {
    // Both offsets are taken before any pointer is formed, because Take may resize `in_` and move
    // its storage. The size_t casts keep the products from overflowing int.
    const size_t weights = Take(size_t(out.all) * in.all * taps), biases = Take(out.all);
    const float *w = in_.data() + weights, *b = in_.data() + biases;
    for (int o : out.channels) {
      for (int i : in.channels) {
        // Steps over whole stored rows, so the stride is `in.all` and not the number of kept
        // inputs. With in.all = 32 and taps = 9, the weights for output 2 and input 5 start at (2
        // * 32 + 5) * 9 = 621.
        const float* from = w + (size_t(o) * in.all + i) * taps;
        out_.insert(out_.end(), from, from + taps);
      }
    }
    for (int o : out.channels) out_.push_back(b[o]);
    // Only dropped outputs are tested. Weights that read a dropped input can be non-zero without
    // harm, as that input is zero once the layer that produced it has passed the same test.
    Dropped(out, [&](int o) {
      return b[o] != 0 || std::any_of(w + size_t(o) * in.all * taps, w + size_t(o + 1) * in.all * taps,
                                      [](float x) { return x != 0; });
    });
  }
  // [in][out][4], then the biases.
  void Transposed(const Kept& in, const Kept& out) {
    const size_t weights = Take(size_t(in.all) * out.all * 4), biases = Take(out.all);
    const float *w = in_.data() + weights, *b = in_.data() + biases;
    // The stored order has the input channel outermost here, so the loops are the other way round
    // than in Conv, and the weights written keep that order.
    for (int i : in.channels) {
      for (int o : out.channels) {
        const float* from = w + (size_t(i) * out.all + o) * 4;
        out_.insert(out_.end(), from, from + 4);
      }
    }
    for (int o : out.channels) out_.push_back(b[o]);
    Dropped(out, [&](int o) {
      if (b[o] != 0) return true;
      // The weights of one output are scattered over all inputs in this layout, so they are
      // gathered input by input. Dropped inputs are scanned too, which can only make the test
      // stricter.
      for (int i = 0; i < in.all; ++i) {
        const float* at = w + (size_t(i) * out.all + o) * 4;
        if (std::any_of(at, at + 4, [](float x) { return x != 0; })) return true;
      }
      return false;
    });
  }

  bool Exact() const { return exact_; }
  // In bytes, to be compared with the size of the blob. After a short blob this counts what the
  // layers asked for and is larger than the blob.
  size_t Used() const { return at_ * sizeof(float); }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes(out_.size() * sizeof(float));
    std::memcpy(bytes.data(), out_.data(), bytes.size());
    return bytes;
  }

 private:
  // The offset of the next `n` floats; a blob that ends early reads as zeros and is not exact.
  size_t Take(size_t n) {
    // Returns an offset and not a pointer, since the resize below can move the data. Growing the
    // vector keeps the later reads in range even when the blob does not fit the network.
    const size_t at = at_;
    at_ += n;
    if (at_ > in_.size()) {
      exact_ = false;
      in_.resize(at_, 0.0f);
    }
    return at;
  }
  template <class Live>
  void Dropped(const Kept& out, Live live) {
    // `exact_` only ever goes from true to false: the loop stops at the first live channel that
    // would be lost, and later layers skip the scan altogether. The weights are still copied after
    // that, so the result has its full size.
    std::vector<bool> kept(out.all, false);
    for (int o : out.channels) kept[o] = true;
    for (int o = 0; o < out.all && exact_; ++o) exact_ = kept[o] || !live(o);
  }

  std::vector<float> in_, out_;
  size_t at_ = 0;
  bool exact_ = true;
};

// The eye-flow network's layers before its exit, narrowed from `base` to `live` channels at the first
// level.
Narrowing NarrowFlow(std::span<const uint8_t> stored, int in_channels, int base, int live) {
  Narrowing n(stored);
  // Multiplies before dividing: 128 channels at base 32 and live 8 give 128 * 8 / 32 = 32, while
  // live / base alone would be 0 in integers.
  const auto first = [&](int all) { return First(all, all * live / base); };
  const auto subnet = [&](const Kept& in, int out) {
    // Three pairs of a 9-tap depthwise and a one-tap convolution. The first pair goes from the
    // input's channels to the output's, the other two stay at the output's width.
    Kept o = first(out);
    n.Depthwise(in, 9);
    n.Conv(in, o, 1);
    for (int i = 0; i < 2; ++i) {
      n.Depthwise(o, 9);
      n.Conv(o, o, 1);
    }
    return o;
  };
  // The network's input is never narrowed; only what the layers themselves produce is.
  Kept x = First(in_channels, in_channels);
  // With base 32 the widths are 32 and 64 here, then 128, 256 and 512 in the next loop. These are
  // the outputs of the two entry levels and of the encoder down to its middle.
  for (int level = 0; level < 2; ++level) x = subnet(x, base << level);      // the entry stage
  for (int level = 0; level < 3; ++level) x = subnet(x, 4 * base << level);  // down and the middle
  // The way back up, from c = 16 * base to 8 * base. Each step halves the channels by a transposed
  // convolution and joins the result with a tensor of equal width, hence Joined for the input of
  // the next block. With base 32 and live 16, the 512 joined channels keep 0 to 127 and 256 to
  // 383. It ends at 4 * base channels, the width the exit reads.
  for (int c = 16 * base; c > 4 * base; c /= 2) {
    n.Transposed(x, first(c / 2));
    x = subnet(Joined(c, c * live / base), c / 2);
  }
  return n;
}

// The gaze-quality network narrowed likewise.
Narrowing NarrowClassifier(std::span<const uint8_t> stored, int in_channels, int base, int live) {
  Narrowing n(stored);
  Kept x = First(in_channels, in_channels);
  // Four convolutions with biases, each twice as wide as the one before: base 16 gives 16, 32, 64
  // and 128. The pooling layers between them hold no weights and do not appear.
  for (int i = 0; i < 4; ++i) {
    const Kept out = First(base << i, live << i);
    n.Conv(x, out, 9);
    x = out;
  }
  // The dense layer is stored like a one-tap convolution. Its sixteen outputs are all kept, so
  // only its inputs shrink.
  n.Conv(x, First(16, 16), 1);
  return n;
}

// The refinement network narrowed likewise: its splits halve the kept channels of a tensor, and its
// interleaving and depth-to-space steps keep the first channels first.
Narrowing NarrowRefinery(std::span<const uint8_t> stored, int in_channels, int base, int live) {
  Narrowing n(stored);
  const auto first = [&](int all) { return First(all, all * live / base); };
  const auto after = [](Kept k, const Kept& more) {  // `more` after the channels of `k`
    // Shifts the second tensor's indices behind all stored channels of the first, not behind the
    // kept ones, because they index the stored layout. The order has to be that of the
    // concatenation in UpSampleBlock, skip tensor first.
    for (int c : more.channels) k.channels.push_back(k.all + c);
    k.all += more.all;
    return k;
  };
  const int c = base;
  n.Conv(First(in_channels, in_channels), first(c), 9);           // conv1_0
  n.Conv(first(c), first(c), 9);                                  // conv1_1
  // The split cuts this output in the middle, so each half must keep its own first channels. With
  // base 32 and live 16, channels 0 to 7 and 16 to 23 stay, and each half of 16 arrives at the
  // next layers with its first 8.
  n.Conv(first(c), Joined(c, live), 9);                           // conv2, then split
  for (int i = 0; i < 2; ++i) n.Conv(first(c / 2), first(c), 9);  // conv2A, conv2B
  // The input is the interleaving of two tensors of c channels. The first `live` of both fill the
  // first 2 * live places, so First fits here and Joined would not.
  n.Conv(first(2 * c), Joined(2 * c, 2 * live), 9);               // conv3, then split
  for (int i = 0; i < 2; ++i) n.Conv(first(c), first(2 * c), 9);  // conv3A, conv3B
  n.Conv(first(4 * c), first(2 * c), 1);                          // conv4
  // The skip tensor is the output of conv2 before its split, so its kept channels still have the
  // Joined layout. For base 32 and live 16 the input keeps 0 to 7, 16 to 23 and, from the
  // depth-to-space tensor, 32 to 39 of 48.
  n.Conv(after(Joined(c, live), first(c / 2)), first(2 * c), 9);  // up4
  n.Depthwise(first(2 * c), 25);
  n.Conv(after(first(c), first(c / 2)), first(c), 9);  // up5
  n.Depthwise(first(c), 25);
  // The network's input and the two padding slots are kept whole, as is the three-channel output.
  n.Conv(after(first(c), First(in_channels + 2, in_channels + 2)), First(3, 3), 9);  // output_conv
  return n;
}

// Halves `base` while the narrowing stays exact and uses the whole blob.
template <class Narrow>
int Live(std::span<const uint8_t> blob, int base, Narrow narrow) {
  // Each try narrows the stored blob afresh from `base`. If channels beyond 8 of 32 are dead, 16
  // and 8 succeed, 4 fails and the result is 8. A blob that does not fit the layout fails the
  // first try and keeps `base`. An odd width ends the search.
  int live = base;
  while (live % 2 == 0 && live > 1) {
    const Narrowing n = narrow(blob, base, live / 2);
    if (!n.Exact() || n.Used() != blob.size()) break;
    live /= 2;
  }
  return live;
}

}  // namespace

// ---------------------------------------------------------------- eye flow

ECC::ECC(const ECCParameter& p) { Construct("ECC", p); }

// The exit's weights are the tail of the blob and are set aside first; the size check also keeps
// the subtraction below from wrapping around. The walk assumes the default number of input
// channels. A blob stored for another number would not be used up exactly, and so stays at its
// base width.
int ECC::LiveChannels(std::span<const uint8_t> blob, int base_channels) {
  const size_t exit = ExitFlow::StoredBytes(4 * base_channels);
  if (base_channels < 1 || blob.size() < exit) return base_channels;
  return Live(blob.first(blob.size() - exit), base_channels, [](auto body, int base, int live) {
    return NarrowFlow(body, ECCParameter{}.in_channels, base, live);
  });
}

// Chains the modules at a quarter of the frame size after the first one: it ends at 2 * b
// channels, the encoder-decoder at 4 * b, and the exit reads these. A `live_channels` of 0 means
// the stored width. Each record takes the output pitch of the module before it, which therefore
// has to be inserted first.
int ECC::Build(const ECCParameter& p) {
  if (p.width < 16 || p.height < 16 || p.in_channels < 0 || p.base_channels < 0) return GK_NOT_BUILT;
  if (p.live_channels < 0 || p.live_channels > p.base_channels) return GK_NOT_BUILT;
  p_ = p;
  const int b = p.live_channels ? p.live_channels : p.base_channels;
  GK_CHECK(InsertModule<DomainSpecific>("DS", {.ctx = p.ctx,
                                               .depth = 2,
                                               .width = p.width,
                                               .height = p.height,
                                               .in_channels = p.in_channels,
                                               .in_pitch = 4,
                                               .out_channels = b,
                                               .batch = p.batch,
                                               .prec = p.prec}),
           "Fail to insert module DomainSpecific");
  GK_CHECK(InsertModule<EncoderDecoder>("EncDec", {.ctx = p.ctx,
                                                   .depth = 2,
                                                   .width = p.width / 4,
                                                   .height = p.height / 4,
                                                   .in_channels = 2 * b,
                                                   .in_pitch = GetModule("DS")->OutputPitch(),
                                                   .out_channels = 4 * b,
                                                   .batch = p.batch,
                                                   .prec = p.prec}),
           "Fail to insert module EncoderDecoder");
  GK_CHECK(InsertModule<ExitFlow>("Exit", {.ctx = p.ctx,
                                           .width = p.width / 4,
                                           .height = p.height / 4,
                                           .channels = 4 * b,
                                           .in_pitch = GetModule("EncDec")->OutputPitch(),
                                           .batch = p.batch,
                                           .prec = p.prec}),
           "Fail to insert module ExitFlow");
  if (p.prec) {
    // The cast treats the result as one plane with four values per pixel and the images of a batch
    // below each other: 64 x 32 with a batch of 2 becomes 256 x 64.
    GK_CHECK(InsertModule<gk::nn::module::ToFloat2D>(
                 "Cast", {.ctx = p.ctx, .width = 4 * p.width, .height = p.batch * p.height}),
             "Fail to insert module cast to float");
  }
  // One surface more than the hungriest sub-module needs. Call uses the last one to hand tensors
  // from module to module, so it must lie outside the range the sub-modules use as scratch.
  intermediate_count_ = 1 + MostIntermediates(*this, {"DS", "EncDec", "Exit"});
  return 0;
}

// Splits the blob in two: the body goes through the common split, the exit's stored layers are
// folded into one and placed by hand. A model that is not built, or a blob shorter than the exit,
// gives an empty result.
gk::Weights ECC::SplitWeights(std::span<const uint8_t> blob) const {
  const int base = p_.base_channels, live = p_.live_channels ? p_.live_channels : base;
  const size_t exit = ExitFlow::StoredBytes(4 * base);
  if (!IsBuilt() || blob.size() < exit) return {};
  const std::span<const uint8_t> body = blob.first(blob.size() - exit);
  std::vector<uint8_t> fused = ExitFlow::Fold(blob.last(exit), 4 * base);
  gk::Weights weights;
  // At full width the body can be split as stored. Otherwise it is cut down first, so that the
  // layer sizes agree with the narrower modules that Build inserted. Exactness is not checked
  // again here; the width is expected to come from LiveChannels.
  if (live == base) {
    weights = Model::SplitWeights(body);
  } else {
    weights = Model::SplitWeights(NarrowFlow(body, p_.in_channels, base, live).Bytes());
    // The exit reads the first of the decoder's channels.
    Narrowing exit_weights(fused);
    // Only the inputs shrink: all 64 outputs of the folded layer stay, so what follows it is
    // unaffected by the narrowing.
    exit_weights.Conv(First(4 * base, 4 * live), First(64, 64), 1);
    fused = exit_weights.Bytes();
  }
  const auto layer = std::dynamic_pointer_cast<gk::Model>(GetModule("Exit"))->GetModule("Fused");
  // The body carries no bytes for the exit, so its entry is written under the folded layer's own
  // name after the split; doing it before would lose it to the assignment of `weights`.
  weights[layer->GetLayers()[0]->GetName()] = std::move(fused);
  return weights;
}

int ECC::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates, const gk::Surfaces& outputs) {
  // `x` is both input and output of the middle modules, so each result replaces the one before it.
  // The same list of intermediates is passed to them as scratch, with `x` as its last used
  // element.
  const gk::Surface x = intermediates[intermediate_count_ - 1];
  GK_CHECK(CallModule("DS", inputs, intermediates, {x}, true), "Failed to call DomainSpecific");
  GK_CHECK(CallModule("EncDec", {x}, intermediates, {x}, true), "Failed to call EncoderDecoder");
  // Without reduced precision the exit writes straight to the caller's surface. Otherwise its
  // result goes back into `x` first, because the cast needs a source apart from the output.
  if (!p_.prec) {
    GK_CHECK(CallModule("Exit", {x}, intermediates, outputs, true), "Failed to call ExitFlow");
    return 0;
  }
  GK_CHECK(CallModule("Exit", {x}, intermediates, {x}, true), "Failed to call ExitFlow");
  GK_CHECK(CallModule("Cast", {x}, {}, outputs, true), "Failed to call Cast");
  return 0;
}

// ---------------------------------------------------------------- gaze quality

int EccNG::LiveChannels(std::span<const uint8_t> blob, int base_channels) {
  // The whole blob is walked, since this network has no separately stored exit. As with the eye
  // flow, the default number of input channels is assumed.
  return Live(blob, base_channels, [](auto all, int base, int live) {
    return NarrowClassifier(all, EccNGParameter{}.in_channels, base, live);
  });
}

gk::Weights EccNG::SplitWeights(std::span<const uint8_t> blob) const {
  // A live width of 0 stands for the stored one; in both cases the blob already has the layout
  // Build used, and the copy is spared.
  if (!p_.live_channels || p_.live_channels == p_.base_channels) return Model::SplitWeights(blob);
  return Model::SplitWeights(
      NarrowClassifier(blob, p_.in_channels, p_.base_channels, p_.live_channels).Bytes());
}

int EccNG::Build(const EccNGParameter& p) {
  if (p.base_channels < 1 || p.live_channels < 0 || p.live_channels > p.base_channels) return GK_NOT_BUILT;
  p_ = p;
  const int prec = Prec(p.prec);
  const int base = p.live_channels ? p.live_channels : p.base_channels;
  int in = p.in_channels, pitch = 4, w = p.width, h = p.height;
  // Four rounds of convolution and pooling, the width doubling and the size halving in each. From
  // 64 x 64 with base 16 the result is 128 channels at 4 x 4. The names are rebuilt in Call and
  // have to match.
  for (int i = 0; i < 4; ++i) {
    const std::string conv = "conv" + std::to_string(i) + "w", pool = "pool" + std::to_string(i) + "w";
    const int out = base << i;
    GK_CHECK(InsertModule<gk::nn::module::Conv2D>(conv, {.ctx = p.ctx,
                                                         .in_channels = in,
                                                         .in_pitch = pitch,
                                                         .out_channels = out,
                                                         .kernel_size = 3,
                                                         .width = w,
                                                         .height = h,
                                                         .bias = 1,
                                                         .inplace_relu = 1,
                                                         .prec = prec}),
             "Fail to insert %s", conv.c_str());
    GK_CHECK(
        InsertModule<gk::nn::module::MaxPooling2D>(
            pool, {.ctx = p.ctx, .block_size = 2, .width = w, .height = h, .channels = out, .prec = prec}),
        "Fail to insert %s", pool.c_str());
    // The next convolution reads the pooled tensor, so pitch and channels are taken from here,
    // after the pooling module exists.
    pitch = GetModule(pool)->OutputPitch();
    in = out;
    w /= 2;
    h /= 2;
  }
  // Has to leave a single cell, since the dense layer is built for 1 x 1: an input of 64 x 64
  // arrives here as 4 x 4, which the block of 4 reduces to one.
  GK_CHECK(InsertModule<gk::nn::module::AvgPooling2D>("avgpool", {.ctx = p.ctx,
                                                                  .block_size = 4,
                                                                  .width = w,
                                                                  .height = h,
                                                                  .channels = in,
                                                                  .safe_mode = 1,
                                                                  .prec = prec}),
           "Fail to insert avg pool");
  // Always single precision: the sixteen outputs are floats whatever the network's precision.
  GK_CHECK(InsertModule<gk::nn::module::Dense>("dense", {.ctx = p.ctx,
                                                         .in_channels = in,
                                                         .in_pitch = GetModule("avgpool")->OutputPitch(),
                                                         .out_channels = 16,
                                                         .kernel_size = 1,
                                                         .width = 1,
                                                         .height = 1,
                                                         .bias = 1,
                                                         .inplace_relu = 0,
                                                         .prec = 0}),
           "Fail to insert dense");
  // Two surfaces suffice because Call alternates between them: convolutions write the first,
  // pooling the second.
  intermediate_count_ = 2;
  return 0;
}

int EccNG::Call(const gk::Surfaces& inputs, const gk::Surfaces& m, const gk::Surfaces& outputs) {
  // The caller's input is only read in the first round. From then on m[1] is the source and m[0]
  // the target, so no layer reads the surface it writes.
  gk::Surface current = inputs[0];
  for (int i = 0; i < 4; ++i) {
    const std::string conv = "conv" + std::to_string(i) + "w", pool = "pool" + std::to_string(i) + "w";
    GK_CHECK(CallModule(conv, {current}, {}, {m[0]}, true), "Fail to call %s", conv.c_str());
    GK_CHECK(CallModule(pool, {m[0]}, {}, {m[1]}, true), "Fail to call %s", pool.c_str());
    current = m[1];
  }
  // The roles swap here: the last pooled tensor in m[1] is averaged into m[0], which no longer
  // holds anything needed.
  GK_CHECK(CallModule("avgpool", {m[1]}, {}, {m[0]}, true), "Fail to call avgpool");
  GK_CHECK(CallModule("dense", {m[0]}, {}, outputs, true), "Fail to call dense");
  return 0;
}

// ---------------------------------------------------------------- refinement

namespace {

// Holds a pointer to the name, not a copy; the records below pass string literals, which outlive
// the call.
struct Field {
  const char* name;
  int value;
};

// A record, one field to a line, between a first and a last line that name its type.
void LogFields(gk::LogLevel level, const char* type, std::initializer_list<Field> fields) {
  gk::Logger& log = gk::Logger::Instance();
  log.Log(level, "====Begin print %s values====", type);
  for (const Field& f : fields) log.Log(level, "%s %s %d", type, f.name, f.value);
  log.Log(level, "====End print %s values====", type);
}

// One overload for each record type that EccRefineryNet::Insert is used with. They have to be
// declared above Insert: its argument types live in gk::nn, so argument-dependent lookup would not
// find an overload in this namespace that comes later.
void LogRecord(const gk::nn::ConvParameter& p) {
  LogFields(gk::kDebug, "ConvParameter",
            {{"in_channels", p.in_channels},
             {"in_pitch", p.in_pitch},
             {"out_channels", p.out_channels},
             {"kernel_size", p.kernel_size},
             {"stride", p.stride},
             {"width", p.width},
             {"height", p.height},
             {"bias", p.bias},
             {"inplace_relu", p.inplace_relu},
             {"batch", p.batch},
             {"prec", p.prec},
             {"dilation", p.dilation},
             {"reserved[0]", p.reserved[0]},
             {"reserved[1]", p.reserved[1]},
             {"padding_type", p.padding_type}});
}

// Logged at trace level, unlike the other records, so these lines can be absent from a debug log
// that shows the rest.
void LogRecord(const gk::nn::ConcatParameter& p) {
  LogFields(gk::kTrace, "ConcatParameter",
            {{"in_channels[0]", p.in_channels[0]},
             {"in_channels[1]", p.in_channels[1]},
             {"channel_pitch[0]", p.channel_pitch[0]},
             {"channel_pitch[1]", p.channel_pitch[1]},
             {"channel_pitch[2]", p.channel_pitch[2]},
             {"width", p.width},
             {"height", p.height},
             {"batch", p.batch},
             {"prec", p.prec}});
}

void LogRecord(const gk::nn::ReorderParameter& p) {
  LogFields(gk::kDebug, "ReorderParameter",
            {{"in_channels", p.in_channels},
             {"in_pitch", p.in_pitch},
             {"width", p.width},
             {"height", p.height},
             {"batch", p.batch},
             {"pieces", p.pieces},
             {"prec", p.prec}});
}

void LogRecord(const gk::nn::PoolingParameter& p) {
  LogFields(gk::kDebug, "PoolingParameter",
            {{"block_size", p.block_size},
             {"batch", p.batch},
             {"width", p.width},
             {"height", p.height},
             {"channels", p.channels},
             {"channel_pitch", p.channel_pitch},
             {"safe_mode", p.safe_mode}});
}

void LogRecord(const gk::nn::DepthSpaceParameter& p) {
  LogFields(gk::kDebug, "DepthSpaceParameter",
            {{"batch", p.batch},
             {"width", p.width},
             {"height", p.height},
             {"channels", p.channels},
             {"in_pitch", p.in_pitch},
             {"scale", p.scale},
             {"prec", p.prec}});
}

}  // namespace

template <class M>
int EccRefineryNet::Insert(const std::string& key, const typename M::Parameter& record) {
  // The record is logged only after a successful insertion; a negative status goes back to the
  // caller, whose GK_CHECK reports it.
  const int status = InsertModule<M>(key, record);
  if (status >= 0) LogRecord(record);
  return status;
}

int EccRefineryNet::LiveChannels(std::span<const uint8_t> blob, int base_channels) {
  // Walks the blob with the default number of input channels, as Narrow does too, so that both
  // read the same layout.
  return Live(blob, base_channels, [](auto all, int base, int live) {
    return NarrowRefinery(all, EccRefineryNetParameter{}.in_channels, base, live);
  });
}

std::vector<uint8_t> EccRefineryNet::Narrow(std::span<const uint8_t> blob, int base_channels,
                                            int live_channels) {
  // With equal widths the bytes are returned as stored. Otherwise channels are cut without a look
  // at Exact(), so the network computes the same only for a width that LiveChannels would accept.
  if (live_channels == base_channels) return {blob.begin(), blob.end()};
  return NarrowRefinery(blob, EccRefineryNetParameter{}.in_channels, base_channels, live_channels).Bytes();
}

gk::Weights EccRefineryNet::SplitWeights(std::span<const uint8_t> blob) const {
  if (!p_.live_channels) return Model::SplitWeights(blob);
  return Model::SplitWeights(Narrow(blob, p_.base_channels, p_.live_channels));
}

int EccRefineryNet::Build(const EccRefineryNetParameter& p) {
  // At least two channels are required because conv2's output is split into two halves.
  if (p.base_channels < 2 || p.live_channels < 0 || p.live_channels > p.base_channels) return GK_NOT_BUILT;
  p_ = p;
  // `last` carries the description of the most recent convolution from the downward half to the
  // upward half, so the two builds cannot change places.
  gk::nn::ConvParameter last{.ctx = p.ctx};
  GK_CHECK(BuildDownwardNet(last), "Fail to insert BuildDownwardNet");
  GK_CHECK(BuildUpwardNet(last), "Fail to insert BuildUpwardNet");
  // Three scratch surfaces, m[0] to m[2], and three from kSkipIndex on that hold tensors for
  // longer. The two groups must not overlap.
  intermediate_count_ = 6;
  return 0;
}

int EccRefineryNet::BuildUpwardNet(gk::nn::ConvParameter& last) {
  const EccRefineryNetParameter& p = p_;
  const int c = Channels();
  // Needs conv2, conv1_1 and conv4 to be inserted already, since their pitches are read. The first
  // block joins the half-size tensor of conv2, the second the full-size one of conv1_1. With c =
  // 32 they give 64 channels at half size and 32 at full size.
  GK_CHECK(UpSampleBlock("up4", "conv2", c, 2 * c, last), "UpSampleBlock_up4 fail");
  GK_CHECK(UpSampleBlock("up5", "conv1_1", c, c, last), "UpSampleBlock_up5 fail");
  const int up = last.out_channels;
  const int w = last.width, h = last.height;
  // Puts the network's own input beside the upsampled features, so the last convolution sees the
  // original pixels too. The input is read with a pitch of 3.
  GK_CHECK(Insert<gk::nn::module::Concat>("concat_up5_and_input",
                                          {.ctx = p.ctx,
                                           .in_channels = {up, p.in_channels},
                                           .channel_pitch = {GetModule("depthwise_up5")->OutputPitch(), 3, 0},
                                           .width = w,
                                           .height = h,
                                           .batch = p.batch,
                                           .prec = Prec(p.prec)}),
           "Fail to insert concat_up5_and_input");
  // The concatenation's two unused slots are zeros, and their weights too.
  GK_CHECK(Insert<gk::nn::module::Conv2D>("output_conv",
                                          {.ctx = p.ctx,
                                           .in_channels = up + p.in_channels + 2,
                                           .in_pitch = GetModule("concat_up5_and_input")->OutputPitch(),
                                           .out_channels = 3,
                                           .kernel_size = 3,
                                           .width = w,
                                           .height = h,
                                           .bias = 1,
                                           .inplace_relu = 1,
                                           .batch = p.batch,
                                           .prec = Prec(p.prec),
                                           .padding_type = gk::nn::kReflectPadding}),
           "Fail to insert output_conv");
  // With c = 32 and three input channels the convolution above reads 32 + 3 + 2 = 37 channels.
  // NarrowRefinery counts the same two extra slots.
  return 0;
}

int EccRefineryNet::BuildDownwardNet(gk::nn::ConvParameter& last) {
  const EccRefineryNetParameter& p = p_;
  const int prec = Prec(p.prec);
  // Fills `last` on every call, so after the final one it describes conv4, which is what
  // UpSampleBlock starts from. GK_CHECK returns only from the lambda, hence the
  // GK_RETURN_IF_FAILED around each use.
  const auto conv = [&](const char* key, int in, int pitch, int out, int w, int h, int stride = 1,
                        int kernel = 3) -> int {
    last = {.ctx = p.ctx,
            .in_channels = in,
            .in_pitch = pitch,
            .out_channels = out,
            .kernel_size = kernel,
            .stride = stride,
            .width = w,
            .height = h,
            .bias = 1,
            .inplace_relu = 1,
            .batch = p.batch,
            .prec = prec,
            .padding_type = kernel == 1 ? gk::nn::kDefaultPadding : gk::nn::kReflectPadding};
    GK_CHECK(Insert<gk::nn::module::Conv2D>(key, last), "Fail to insert %s", key);
    return 0;
  };
  const auto pitch = [&](const char* key) { return GetModule(key)->OutputPitch(); };
  // `in` means the channels of the tensor for a split, but those of each input for an
  // interleaving: a split with 32 gives 16 + 16, an interleaving with 32 gives 64. No argument
  // reveals M, so the callers have to name it through operator().
  const auto reorder = [&]<class M>(const char* key, int in, int in_pitch, int w, int h) {
    return Insert<M>(key, {.ctx = p.ctx,
                           .in_channels = in,
                           .in_pitch = in_pitch,
                           .width = w,
                           .height = h,
                           .batch = p.batch,
                           .pieces = 2,
                           .prec = prec});
  };
  const int W = p.width, H = p.height, c = Channels();
  // The insertion order follows the order in which NarrowRefinery walks the blob.
  GK_RETURN_IF_FAILED(conv("conv1_0", p.in_channels, 3, c, W, H));
  GK_RETURN_IF_FAILED(conv("conv1_1", c, pitch("conv1_0"), c, W, H));
  GK_CHECK(Insert<gk::nn::module::MaxPooling2D>("pool1", {.ctx = p.ctx,
                                                          .block_size = 2,
                                                          .width = W,
                                                          .height = H,
                                                          .channels = c,
                                                          .batch = p.batch,
                                                          .prec = prec}),
           "Fail to insert pool1");
  GK_RETURN_IF_FAILED(conv("conv2", c, pitch("pool1"), c, W / 2, H / 2));
  GK_CHECK(reorder.operator()<gk::nn::module::ChannelSplit>("conv2_split", c, pitch("conv2"), W / 2, H / 2),
           "Fail to insert split");
  // The width and height of a record are those of the input. With a stride of 2 these two layers
  // take W / 2 x H / 2 and leave W / 4 x H / 4, the size the interleaving is given.
  GK_RETURN_IF_FAILED(conv("conv2A", c / 2, pitch("conv2_split"), c, W / 2, H / 2, 2));
  GK_RETURN_IF_FAILED(conv("conv2B", c / 2, pitch("conv2_split"), c, W / 2, H / 2, 2));
  // One pitch serves both inputs; conv2A and conv2B have identical records apart from their names.
  GK_CHECK(reorder.operator()<gk::nn::module::InterleaveConcat>("conv2_concat_shuffle", c, pitch("conv2B"),
                                                                W / 4, H / 4));
  GK_RETURN_IF_FAILED(conv("conv3", 2 * c, pitch("conv2_concat_shuffle"), 2 * c, W / 4, H / 4));
  GK_CHECK(
      reorder.operator()<gk::nn::module::ChannelSplit>("conv3_split", 2 * c, pitch("conv3"), W / 4, H / 4),
      "Fail to insert conv3_split");
  GK_RETURN_IF_FAILED(conv("conv3A", c, pitch("conv3_split"), 2 * c, W / 4, H / 4));
  GK_RETURN_IF_FAILED(conv("conv3B", c, pitch("conv3_split"), 2 * c, W / 4, H / 4));
  GK_CHECK(reorder.operator()<gk::nn::module::InterleaveConcat>("conv3_concat_shuffle", 2 * c,
                                                                pitch("conv3B"), W / 4, H / 4),
           "Fail to insert conv3_concat_shuffle");
  // Folds the 4 * c interleaved channels back to 2 * c with a 1 x 1 kernel, which needs no
  // reflected border.
  GK_RETURN_IF_FAILED(conv("conv4", 4 * c, pitch("conv3_concat_shuffle"), 2 * c, W / 4, H / 4, 1, 1));
  return 0;
}

// Depth to space, the skip tensor before it, a 3 x 3 convolution and a 5 x 5 depthwise convolution.
// `last` describes the block's input on the way in and its output on the way out.
int EccRefineryNet::UpSampleBlock(const char* name, const char* skip, int skip_channels, int out_channels,
                                  gk::nn::ConvParameter& last) {
  const int prec = Prec(p_.prec);
  const std::string n = name;
  // Copied out before `last` is overwritten below. A stride of 2 means the previous layer's output
  // is half the size its record states.
  const int c = last.out_channels, w = last.stride == 2 ? last.width / 2 : last.width;
  const int h = last.stride == 2 ? last.height / 2 : last.height;
  // The module whose output this block reads: conv4 for the first block, the first block's
  // depthwise layer for the second. Any name but "up4" takes the second path, so a further block
  // needs its own case here.
  const char* const pitch_name = n == "up4" ? "conv4" : "depthwise_up4";
  GK_LOG(kDebug, "pitchName %s", pitch_name);
  const int in_pitch = GetModule(pitch_name)->OutputPitch();
  GK_CHECK(Insert<gk::nn::module::DepthToSpace>("depthToSpace_" + n, {.ctx = p_.ctx,
                                                                      .batch = p_.batch,
                                                                      .width = w,
                                                                      .height = h,
                                                                      .channels = c,
                                                                      .in_pitch = in_pitch,
                                                                      .scale = 2,
                                                                      .prec = prec}),
           "Failed to insert module depthToSpace_%s", name);
  // Depth to space turns c channels into c / 4 at twice the size: 64 become 16, and with a skip
  // tensor of 32 the convolution reads 48. The skip tensor comes first, and the stored weights
  // depend on that order. Its size has to be 2 * w x 2 * h.
  GK_CHECK(Insert<gk::nn::module::Concat>(
               "concat2_" + n, {.ctx = p_.ctx,
                                .in_channels = {skip_channels, c / 4},
                                .channel_pitch = {GetModule(skip)->OutputPitch(),
                                                  GetModule("depthToSpace_" + n)->OutputPitch(), 0},
                                .width = 2 * w,
                                .height = 2 * h,
                                .batch = p_.batch,
                                .prec = prec}),
           "Fail to insert model concat2_%s", name);
  last = {.ctx = p_.ctx,
          .in_channels = skip_channels + c / 4,
          .in_pitch = GetModule("concat2_" + n)->OutputPitch(),
          .out_channels = out_channels,
          .kernel_size = 3,
          .width = 2 * w,
          .height = 2 * h,
          .bias = 1,
          .inplace_relu = 1,
          .batch = p_.batch,
          .prec = prec,
          .padding_type = gk::nn::kReflectPadding};
  GK_CHECK(Insert<gk::nn::module::Conv2D>("conv2_" + n, last), "Failed to insert module conv2_%s", name);
  // The same record is reused for the depthwise layer, so size, padding and precision carry over.
  // Without bias and activation it matches the 25 bare taps per channel that NarrowRefinery reads,
  // and it leaves `last` with the output the next step needs.
  last.in_channels = out_channels;
  last.in_pitch = GetModule("conv2_" + n)->OutputPitch();
  last.kernel_size = 5;
  last.bias = 0;
  last.inplace_relu = 0;
  GK_CHECK(Insert<gk::nn::module::ConvDepthwise2D>("depthwise_" + n, last),
           "Failed to insert module depthwise_%s", name);
  return 0;
}

int EccRefineryNet::Call(const gk::Surfaces& inputs, const gk::Surfaces& m, const gk::Surfaces& outputs) {
  // The downward half has to run first: it leaves the three tensors from kSkipIndex on that the
  // upward half reads.
  GK_CHECK(CallDownwardNet(inputs, m), "Fail in CallDownwardNet");
  GK_CHECK(CallUpwardNet(inputs, m, outputs), "Fail in CallUpwardNet");
  return 0;
}

int EccRefineryNet::CallDownwardNet(const gk::Surfaces& inputs, const gk::Surfaces& m) {
  if (std::ssize(m) < 6) return GK_INVALID_ARGUMENTS;
  // `s1` and `s2` keep the outputs of conv1_1 and conv2 until the upward half joins them, so
  // nothing in between may write there. `s3` receives the result of conv4.
  const gk::Surface s1 = m[kSkipIndex], s2 = m[kSkipIndex + 1], s3 = m[kSkipIndex + 2];
  const auto call = [&](const char* key, const gk::Surfaces& in, const gk::Surface& out) -> int {
    GK_CHECK(CallModule(key, in, {}, {out}, true), "Fail to call %s", key);
    return 0;
  };
  GK_RETURN_IF_FAILED(call("conv1_0", {inputs[0]}, m[0]));
  GK_RETURN_IF_FAILED(call("conv1_1", {m[0]}, s1));
  GK_RETURN_IF_FAILED(call("pool1", {s1}, m[1]));
  GK_RETURN_IF_FAILED(call("conv2", {m[1]}, s2));
  GK_CHECK(CallModule("conv2_split", {s2}, {}, {m[0], m[2]}, true), "Fail to call conv2_split");
  // conv2A has to run before conv2B, which writes its result over conv2A's input in m[0].
  GK_RETURN_IF_FAILED(call("conv2A", {m[0]}, m[1]));
  GK_RETURN_IF_FAILED(call("conv2B", {m[2]}, m[0]));
  GK_RETURN_IF_FAILED(call("conv2_concat_shuffle", {m[1], m[0]}, m[2]));
  GK_RETURN_IF_FAILED(call("conv3", {m[2]}, m[0]));
  GK_CHECK(CallModule("conv3_split", {m[0]}, {}, {m[1], m[2]}, true));
  // The same dependence, one surface on: conv3B overwrites m[1], so conv3A must have read it by
  // then. The results stay in the order A, B for the interleaving.
  GK_RETURN_IF_FAILED(call("conv3A", {m[1]}, m[0]));
  GK_RETURN_IF_FAILED(call("conv3B", {m[2]}, m[1]));
  GK_RETURN_IF_FAILED(call("conv3_concat_shuffle", {m[0], m[1]}, m[2]));
  return call("conv4", {m[2]}, s3);
}

int EccRefineryNet::CallUpwardNet(const gk::Surfaces& inputs, const gk::Surfaces& m,
                                  const gk::Surfaces& outputs) {
  const gk::Surface s1 = m[kSkipIndex], s2 = m[kSkipIndex + 1], s3 = m[kSkipIndex + 2];
  // From small to large: the half-size skip tensor first, then the full-size one. Both blocks read
  // and replace the tensor in `s3`.
  GK_CHECK(CallUpSampleBlock("up4", m, s2), "Fail to call CallUpSampleBlock up4");
  GK_CHECK(CallUpSampleBlock("up5", m, s1), "Fail to call CallUpSampleBlock up5");
  // Reads the network's input once more, so the caller's surface must still hold it after all
  // earlier layers have run.
  GK_CHECK(CallModule("concat_up5_and_input", {s3, inputs[0]}, {}, {m[0]}, true),
           "Fail to call concat_up5_and_input");
  GK_CHECK(CallModule("output_conv", {m[0]}, {}, {outputs[0]}, true), "Fail to call output_conv");
  return 0;
}

int EccRefineryNet::CallUpSampleBlock(const char* name, const gk::Surfaces& m, const gk::Surface& skip) {
  const std::string n = name;
  // `s3` is the block's input and its output. It is rewritten by the last step only, after m[0]
  // and m[1] have taken over the data. Its size grows on the way, from 2 * c channels at a quarter
  // of the width and height to c channels at full size, so the surface has to hold the largest.
  const gk::Surface s3 = m[kSkipIndex + 2];
  GK_CHECK(CallModule("depthToSpace_" + n, {s3}, {}, {m[1]}, true), "Fail to call depthToSpace_%s", name);
  GK_CHECK(CallModule("concat2_" + n, {skip, m[1]}, {}, {m[0]}, true), "Fail to call concat2_%s", name);
  GK_CHECK(CallModule("conv2_" + n, {m[0]}, {}, {m[1]}, true), "Fail to call conv2_%s", name);
  GK_CHECK(CallModule("depthwise_" + n, {m[1]}, {}, {s3}, true), "Fail to call depthwise_%s", name);
  return 0;
}

}  // namespace ecc
