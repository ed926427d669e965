/*
 * Implements the small kernels that the core's tests launch, the two-step pipeline built on them,
 * and a plain CPU version to compare it with. A layer finds its kernel by name, so the names in
 * the table must equal the kKernel strings of the layers. Pipeline::Build inserts the modules and
 * Pipeline::Call runs them by the same names, Affine first, because Box reads the intermediate
 * surface that Affine fills.
 */
#include "tests/gk4nn/core/test_pipeline.h"

#include "platform/runtime/program.h"

namespace gk::test {
namespace {

using gkrt::Plane;

// Enough per row for a plane of a few hundred rows to be shared among the workers.
constexpr double kRowNs = 1000;

void AffineKernel(const gkrt::Launch& launch, Plane<const float> in, Plane<float> out, float scale,
                  float offset) {
  // The area is limited by the output plane as well as by the launch size, so a launch larger than
  // the plane writes nothing outside it.
  const gkrt::Rect area = out.Clip({0, 0, launch.width, launch.height});
  launch.ForEach(area.height, kRowNs, [&](int y) {
    for (int x = 0; x < area.width; ++x) out.Row(y)[x] = in.Clamped(x, y) * scale + offset;
  });
}

void BoxKernel(const gkrt::Launch& launch, Plane<const float> in, Plane<float> out) {
  const gkrt::Rect area = out.Clip({0, 0, launch.width, launch.height});
  launch.ForEach(area.height, kRowNs, [&](int y) {
    for (int x = 0; x < area.width; ++x) {
      // Past an edge the outermost value is repeated: a row starting 3, 6 gives (3 + 3 + 6) / 3 =
      // 4 at its first place.
      out.Row(y)[x] = (in.Clamped(x - 1, y) + in.Clamped(x, y) + in.Clamped(x + 1, y)) / 3;
    }
  });
}

void RecordKernel(const gkrt::Launch& /*launch*/, int value) { Calls().push_back(value); }

void NothingKernel(const gkrt::Launch& /*launch*/) {}

}  // namespace

const gkrt::KernelTable& TestProgram() {
  static const gkrt::KernelTable table{{
      gkrt::MakeKernel<AffineKernel>("Affine"),
      gkrt::MakeKernel<BoxKernel>("BoxX3"),
      gkrt::MakeKernel<RecordKernel>("Record"),
      gkrt::MakeKernel<NothingKernel>("Nothing"),
  }};
  return table;
}

// The list lives as long as the process and grows from run to run until a test clears it.
std::vector<int>& Calls() {
  static std::vector<int> calls;
  return calls;
}

int Pipeline::Build(const PipelineParameter& p) {
  GK_CHECK(InsertModule<module::Affine>(
               "Affine",
               {.ctx = p.ctx, .width = p.width, .height = p.height, .scale = p.scale, .offset = p.offset}),
           "Fail to insert module Affine");
  GK_CHECK(InsertModule<module::Box>("Box", {.ctx = p.ctx, .width = p.width, .height = p.height}),
           "Fail to insert module Box");
  // Must cover the surfaces that Call takes from its intermediates, here the one in Slice(0, 1).
  intermediate_count_ = 1;
  return 0;
}

int Pipeline::Call(const Surfaces& inputs, const Surfaces& intermediates, const Surfaces& outputs) {
  GK_CHECK(CallModule("Affine", inputs, {}, intermediates.Slice(0, 1)));
  GK_CHECK(CallModule("Box", intermediates.Slice(0, 1), {}, outputs));
  return 0;
}

std::vector<float> PipelineOnCpu(const std::vector<float>& in, int width, int height, float scale,
                                 float offset) {
  // A separate buffer, since the box needs its neighbours' values before they are averaged.
  std::vector<float> middle(in.size());
  for (size_t i = 0; i < in.size(); ++i) middle[i] = in[i] * scale + offset;
  std::vector<float> out(in.size());
  for (int y = 0; y < height; ++y) {
    const float* row = &middle[size_t(y) * width];
    for (int x = 0; x < width; ++x) {
      // Adds in the same order as BoxKernel and repeats the edge values likewise, so that rounding
      // does not set the two apart.
      out[size_t(y) * width + x] = (row[std::max(x - 1, 0)] + row[x] + row[std::min(x + 1, width - 1)]) / 3;
    }
  }
  return out;
}

}  // namespace gk::test
