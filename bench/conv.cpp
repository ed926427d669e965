// 3 x 3 convolutions in half precision through their modules, against one core's peak of multiply-adds.

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes the file named here once per additional instruction set, so
// the path must resolve from the include root and follow the file if it moves.
#define HWY_TARGET_INCLUDE "bench/conv.cpp"
#include <hwy/foreach_target.h>

#include <hwy/highway.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/suite.h"
#include "gk4nn/ops/nn/convolution.h"
#include "gk4nn/ops/nn/program.h"

// From here to HWY_AFTER_NAMESPACE the code is compiled again for each target, with that target's
// instructions enabled and in a namespace of its own, so that the versions don't collide at link
// time.
HWY_BEFORE_NAMESPACE();
namespace bench::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Independent multiply-adds on whole vectors, enough of them to hide their latency.
double MultiplyAdds(int64_t rounds, float* sink) {
  // Must equal the number of s variables below: the loop doesn't use it, but the returned count
  // does, so adding a chain in one place alone would skew the peak.
  constexpr int kChains = 12;
  const hn::ScalableTag<float> d;
  // With this factor and addend each lane tends to 0.001 / (1 - 0.999) = 1, from below for s0 and
  // from above for s11, so the values neither overflow nor shrink into slow denormals however many
  // rounds run.
  const auto factor = hn::Set(d, 0.999f);
  const auto addend = hn::Set(d, 0.001f);
  // The starting values differ so that the compiler can't fold equal chains into one.
  auto s0 = hn::Set(d, 0.0f), s1 = hn::Set(d, 1.0f), s2 = hn::Set(d, 2.0f), s3 = hn::Set(d, 3.0f);
  auto s4 = hn::Set(d, 4.0f), s5 = hn::Set(d, 5.0f), s6 = hn::Set(d, 6.0f), s7 = hn::Set(d, 7.0f);
  auto s8 = hn::Set(d, 8.0f), s9 = hn::Set(d, 9.0f), s10 = hn::Set(d, 10.0f), s11 = hn::Set(d, 11.0f);
  for (int64_t r = 0; r < rounds; ++r) {
    s0 = hn::MulAdd(s0, factor, addend);
    s1 = hn::MulAdd(s1, factor, addend);
    s2 = hn::MulAdd(s2, factor, addend);
    s3 = hn::MulAdd(s3, factor, addend);
    s4 = hn::MulAdd(s4, factor, addend);
    s5 = hn::MulAdd(s5, factor, addend);
    s6 = hn::MulAdd(s6, factor, addend);
    s7 = hn::MulAdd(s7, factor, addend);
    s8 = hn::MulAdd(s8, factor, addend);
    s9 = hn::MulAdd(s9, factor, addend);
    s10 = hn::MulAdd(s10, factor, addend);
    s11 = hn::MulAdd(s11, factor, addend);
  }
  // Adding up all twelve chains and storing a lane of the sum through `sink` makes each chain
  // count towards a visible result; a chain left out could be removed as dead code.
  const auto sum =
      hn::Add(hn::Add(hn::Add(hn::Add(s0, s1), hn::Add(s2, s3)), hn::Add(hn::Add(s4, s5), hn::Add(s6, s7))),
              hn::Add(hn::Add(s8, s9), hn::Add(s10, s11)));
  *sink = hn::GetLane(sum);
  // With 8 float lanes, for example, 20 million rounds give 20e6 * 12 * 8 = 1.92e9 multiply-adds.
  // The cast comes first, so the product is formed in double.
  return static_cast<double>(rounds) * kChains * hn::Lanes(d);
}

}  // namespace bench::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace bench {
namespace {

// Builds the table of per-target versions from which HWY_DYNAMIC_DISPATCH picks one for the
// processor at run time. It belongs in the part that is compiled once.
HWY_EXPORT(MultiplyAdds);

// Multiply-adds a second on this core.
double Peak() {
  float sink = 0;
  double count = 0;
  // Each run stores the same count, so it fits whichever run supplies the median time. The lanes
  // counted are 32-bit floats, also where the result is later held against half-precision layers.
  const double seconds =
      MedianSeconds([&] { count = HWY_DYNAMIC_DISPATCH(MultiplyAdds)(20'000'000, &sink); });
  return count / seconds;
}

struct Shape {
  int in_channels, out_channels, width, height;

  // Nine taps for each pair of input and output channel at each position: 9 * 16 * 16 * 160 * 96 =
  // 35.4 million for the first shape. The leading 9.0 keeps the product out of int.
  double MultiplyAdds() const { return 9.0 * in_channels * out_channels * width * height; }
};

// The first two cost the same, since twice the channels on both sides offset a quarter of the
// positions; the third costs twice as much.
constexpr Shape kShapes[] = {{16, 16, 160, 96}, {32, 32, 80, 48}, {64, 32, 80, 48}};

// A module of zero weights between surfaces of the record's sizes.
template <class M>
class Timed {
 public:
  // Takes the record by value because it fills in the context, which exists once the rig does;
  // that is also why the module is an optional, built in the body. `out_scale` is the output's
  // width and height relative to the input's.
  Timed(gk::nn::ConvParameter record, int threads, int out_scale = 1) : rig_(gk::nn::Program(), threads) {
    record.ctx = rig_.ctx;
    module_.emplace(record);
    for (const auto& layer : module_->GetLayers()) {
      if (layer->Load(std::vector<uint8_t>(layer->WeightSize())) != 0) throw std::runtime_error("no weights");
    }
    const auto tensor = [&](int channels, int scale) {
      // Channels lie side by side in groups of `pitch`, and further groups and batch items are
      // stacked downwards. If the pitch were 4, 32 channels at 80x48 would take 80 * 4 = 320
      // across and 48 * 8 = 384 down, and twice that height for a batch of 2.
      const int pitch = gk::ChannelPitch(channels);
      return rig_.surfaces.Add2D(record.width * scale * pitch,
                                 record.height * scale * gk::CeilDiv(channels, pitch) * record.batch);
    };
    inputs_ = {tensor(record.in_channels, 1)};
    intermediates_ = {tensor(record.in_channels, 1)};
    outputs_ = {tensor(record.out_channels, out_scale)};
  }

  // One launch, waited for to its end, so that timing a call times the whole convolution. A
  // failure throws rather than entering the median as a quick run.
  void operator()() {
    if ((*module_)(inputs_, intermediates_, outputs_).ExecuteSync(5000) != 0) {
      throw std::runtime_error("a launch failed");
    }
  }

  // Names the last layer alone, so a module of several layers is reported under its final one. The
  // list must not be empty.
  const char* kernel() const { return module_->GetLayers().back()->GetName(); }

 private:
  // Declared first so that it is built before the module that uses its context and destroyed after
  // it.
  Rig rig_;
  std::optional<M> module_;
  gk::Surfaces inputs_;
  gk::Surfaces intermediates_;
  gk::Surfaces outputs_;
};

// Defaults shared by the cases below, which then override single fields. A kernel size of 2 stands
// for the transposed convolutions and gets stride 2; other sizes get stride 1.
gk::nn::ConvParameter Record(int in_channels, int out_channels, int kernel_size, int width, int height) {
  return {.in_channels = in_channels,
          .in_pitch = gk::ChannelPitch(in_channels),
          .out_channels = out_channels,
          .kernel_size = kernel_size,
          .stride = kernel_size == 2 ? 2 : 1,
          .width = width,
          .height = height,
          .inplace_relu = 1,
          .prec = gk::kHalfPrecision};
}

// The small maps of the eye network, on one thread.
void SmallMaps() {
  // The caller supplies the work of one launch, batch included, because it depends on the kind of
  // convolution. std::ref keeps the module and its surfaces from being copied.
  const auto report = [](const char* what, auto& timed, double multiply_adds) {
    const double seconds = MedianSeconds(std::ref(timed));
    std::printf("%-40s %-36s %7.1f us, %5.1f G/s\n", what, timed.kernel(), seconds * 1e6,
                multiply_adds / seconds * 1e-9);
  };
  Timed<gk::nn::module::Conv2D> classifier(Record(128, 256, 3, 8, 8), 1);
  report("3x3, 128 -> 256 at 8x8", classifier, 9.0 * 128 * 256 * 64);
  Timed<gk::nn::module::ConvSeparable2D> separable8x4(Record(64, 64, 3, 8, 4), 1);
  // A depthwise pass costs 9 per channel and a pointwise one 64, so 73 * 64 * 32 = 149,504,
  // against 1,179,648 for a full 3x3 convolution.
  report("separable 3x3, 64 -> 64 at 8x4", separable8x4, (9.0 + 64) * 64 * 32);
  Timed<gk::nn::module::ConvSeparable2D> separable4x2(Record(128, 128, 3, 4, 2), 1);
  report("separable 3x3, 128 -> 128 at 4x2", separable4x2, (9.0 + 128) * 128 * 8);
  // The final 2 is the output scale: stride 2 turns 4x2 into 8x4, and the output surface must have
  // room for it. The work is counted over the 8 input positions, each spread over 2x2 outputs.
  Timed<gk::nn::module::ConvTranspose2D> up4x2(Record(128, 128, 2, 4, 2), 1, 2);
  report("transposed 2x2, 128 -> 128 at 4x2", up4x2, 4.0 * 128 * 128 * 8);
  Timed<gk::nn::module::ConvTranspose2D> up8x4(Record(64, 64, 2, 8, 4), 1, 2);
  report("transposed 2x2, 64 -> 64 at 8x4", up8x4, 4.0 * 64 * 64 * 32);
  // The eye-flow network's depthwise filters at its first and third levels, both eyes.
  struct Depthwise {
    int channels, width, height;
  };
  for (const Depthwise level : {Depthwise{64, 16, 8}, Depthwise{16, 64, 32}}) {
    for (const int prec : {gk::kHalfPrecision, gk::kSinglePrecision}) {
      gk::nn::ConvParameter record = Record(level.channels, level.channels, 3, level.width, level.height);
      record.prec = prec;
      // Two batch items double the height of the surfaces, hence the factor 2 at the end of the
      // work below.
      record.batch = 2;
      record.bias = 0;
      record.inplace_relu = 0;
      Timed<gk::nn::module::ConvDepthwise2D> flow(record, 1);
      const std::string name = "depthwise 3x3, " + std::to_string(level.channels) + " at " +
                               std::to_string(level.width) + "x" + std::to_string(level.height) +
                               ", 2 eyes, " + (prec == gk::kHalfPrecision ? "half" : "single");
      // Each channel is filtered by itself, so the channel count enters once, not squared: 9 * 64
      // * 16 * 8 * 2 = 147,456 for the first level.
      report(name.c_str(), flow, 9.0 * level.channels * level.width * level.height * 2);
    }
  }
  // The segmentation network's dilated branches.
  for (const int dilation : {3, 5}) {
    gk::nn::ConvParameter record = Record(32, 64, 3, 40, 24);
    // Dilation spreads the nine taps over 7x7 or 11x11 positions without adding to them, so the
    // work stays that of a plain 3x3.
    record.dilation = dilation;
    Timed<gk::nn::module::Conv2D> dilated(record, 1);
    report(dilation == 3 ? "3x3 dilated 3, 32 -> 64 at 40x24" : "3x3 dilated 5, 32 -> 64 at 40x24", dilated,
           9.0 * 32 * 64 * 40 * 24);
  }
  // The refinement network's largest layers: single precision, reflected edges, both eyes.
  const auto refinement = [](int in_channels, int out_channels, int kernel_size) {
    gk::nn::ConvParameter record = Record(in_channels, out_channels, kernel_size, 64, 32);
    record.prec = gk::kSinglePrecision;
    record.padding_type = gk::nn::kReflectPadding;
    record.batch = 2;
    return record;
  };
  Timed<gk::nn::module::Conv2D> refine32(refinement(32, 32, 3), 1);
  report("3x3, 32 -> 32 at 64x32, 2 eyes, single", refine32, 9.0 * 32 * 32 * 2048 * 2);
  Timed<gk::nn::module::Conv2D> refine48(refinement(48, 32, 3), 1);
  report("3x3, 48 -> 32 at 64x32, 2 eyes, single", refine48, 9.0 * 48 * 32 * 2048 * 2);
  gk::nn::ConvParameter depthwise = refinement(32, 32, 5);
  depthwise.bias = 0;
  depthwise.inplace_relu = 0;
  Timed<gk::nn::module::ConvDepthwise2D> refine5x5(depthwise, 1);
  report("depthwise 5x5, 32 at 64x32, 2 eyes, single", refine5x5, 25.0 * 32 * 2048 * 2);
}

// The refinement network's 3 x 3 layers as it runs them (32 live channels, single precision, reflected edges,
// both eyes in one launch), on one thread and on `threads`, with the CPU time that these take.
void RefinementLayers(int threads = 8) {
  struct Layer {
    const char* name;
    int in_channels, out_channels, kernel_size, width, height;
    bool depthwise = false;
  };
  constexpr Layer kLayers[] = {{"conv1_0", 6, 32, 3, 64, 32},
                               {"conv1_1", 32, 32, 3, 64, 32},
                               {"conv2", 32, 32, 3, 32, 16},
                               {"conv3", 64, 64, 3, 16, 8},
                               {"conv3A", 32, 64, 3, 16, 8},
                               {"conv2_up4", 48, 64, 3, 32, 16},
                               {"depthwise_up4", 64, 64, 5, 32, 16, true},
                               {"conv2_up5", 48, 32, 3, 64, 32},
                               {"depthwise_up5", 32, 32, 5, 64, 32, true},
                               {"output_conv", 40, 3, 3, 64, 32}};
  // The module type can't be deduced from the arguments, so callers name it through
  // time.operator()<M>.
  const auto time = [&]<class M>(const Layer& layer, gk::nn::ConvParameter record) {
    Timed<M> one(record, 1);
    Timed<M> shared_record(record, threads);
    const double alone = MedianSeconds(std::ref(one));
    // MedianSeconds decides how often it runs the lambda, so the calls are counted and the CPU
    // time is divided by them. The CPU figure is thus a mean over all calls, while the wall time
    // beside it is a median.
    const double cpu = CpuSeconds();
    int calls = 0;
    const double shared = MedianSeconds([&] {
      shared_record();
      ++calls;
    });
    const double cpu_us = (CpuSeconds() - cpu) / calls * 1e6;
    std::printf(
        "refinement %-13s %2d -> %2d at %2dx%-2d: one thread %6.1f us; %d threads %6.1f us, CPU %6.1f us\n",
        layer.name, layer.in_channels, layer.out_channels, layer.width, layer.height, alone * 1e6, threads,
        shared * 1e6, cpu_us);
  };
  for (const Layer& layer : kLayers) {
    gk::nn::ConvParameter record =
        Record(layer.in_channels, layer.out_channels, layer.kernel_size, layer.width, layer.height);
    record.stride = 1;
    record.prec = gk::kSinglePrecision;
    record.padding_type = gk::nn::kReflectPadding;
    record.batch = 2;
    if (layer.depthwise) {
      record.bias = 0;
      record.inplace_relu = 0;
      time.operator()<gk::nn::module::ConvDepthwise2D>(layer, record);
    } else {
      time.operator()<gk::nn::module::Conv2D>(layer, record);
    }
  }
}

// `zolt-bench conv small` times the small maps alone, `zolt-bench conv refinement [THREADS]`
// the refinement network's layers.
int Run(std::span<const std::string> arguments) {
  if (!arguments.empty() && arguments[0] == "small") {
    SmallMaps();
    return 0;
  }
  if (!arguments.empty() && arguments[0] == "refinement") {
    // strtol yields 0 for text that isn't a number, which the clamp raises to 1; 100 becomes 64.
    RefinementLayers(arguments.size() > 1 ? static_cast<int>(std::clamp(
                                                std::strtol(arguments[1].c_str(), nullptr, 10), 1L, 64L))
                                          : 8);
    return 0;
  }
  const double peak = Peak();
  std::printf("one core's peak: %.1f G multiply-adds/s\n", peak * 1e-9);
  SmallMaps();
  RefinementLayers();
  // Totals over the shapes, from which the two closing figures are formed.
  double work = 0;
  double one_core = 0;
  double eight = 0;
  for (const Shape& shape : kShapes) {
    const gk::nn::ConvParameter record =
        Record(shape.in_channels, shape.out_channels, 3, shape.width, shape.height);
    Timed<gk::nn::module::Conv2D> single(record, 1);
    Timed<gk::nn::module::Conv2D> shared(record, 8);
    const double seconds = MedianSeconds(std::ref(single));
    const double parallel = MedianSeconds(std::ref(shared));
    std::printf("%2d -> %2d at %3dx%-3d %-36s one thread %6.3f ms, %5.1f G/s; 8 threads %6.3f ms, %.2fx\n",
                shape.in_channels, shape.out_channels, shape.width, shape.height, single.kernel(),
                seconds * 1e3, shape.MultiplyAdds() / seconds * 1e-9, parallel * 1e3, seconds / parallel);
    work += shape.MultiplyAdds();
    one_core += seconds;
    eight += parallel;
  }
  // A ratio of summed times, so slower shapes weigh more: 2 and 6 ms against 1 and 2 ms give 8 / 3
  // = 2.67, not the 2.5 that averaging the two speedups would.
  std::printf("8 threads: %.2fx one (goal: at least 4.5)\n", one_core / eight);
  // All three shapes together are 141.6 million multiply-adds; done in 3 ms they make 47.2 G/s,
  // which is 0.5 of a peak of 94.4 G/s.
  std::printf(
      "3x3 convolutions in half precision on one thread, share of one core's peak (goal: at least 0.5): "
      "%.2f\n",
      work / one_core / peak);
  return 0;
}

const Suite kSuite("conv", "3x3 convolutions against the multiply-add peak", Run);

}  // namespace
}  // namespace bench
#endif
