// What the vision operators cost on one frame of 1280 x 720 NV12, on one core.

#include <cstdio>

#include "bench/suite.h"
#include "gk4nn/ops/cv/blend.h"
#include "gk4nn/ops/cv/blur.h"
#include "gk4nn/ops/cv/color_conversion.h"
#include "gk4nn/ops/cv/program.h"
#include "gk4nn/ops/cv/resample.h"
#include "tests/fixtures/portrait.h"

namespace bench {
namespace {

// Times single vision operators on one thread, on surfaces that all come from one rig. Measure
// covers modules that need no scratch surfaces, and the two blurs at the end are timed by hand.
// The order of the cases matters, since several read what an earlier one wrote: the reduced frame,
// the BGRA picture and the matte. Goals are only printed, never compared, so a slow operator
// doesn't change the exit status, while a failed one throws.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Runs a module on its surfaces and prints its median time.
template <class M>
void Measure(Rig& rig, const char* what, const typename M::Parameter& p, const gk::Surfaces& inputs,
             const gk::Surfaces& outputs) {
  // The module is built once, outside the timing. The timed call still includes making its task
  // list as well as running it.
  M module(p);
  if (!module.IsBuilt()) throw std::runtime_error(std::string(what) + " does not build");
  const double seconds = MedianSeconds([&] {
    // The middle list is for scratch surfaces and stays empty here, which is why the blurs below
    // can't use this function.
    if (module(inputs, {}, outputs).ExecuteSync(5000) != 0)
      throw std::runtime_error(std::string(what) + " failed");
  });
  std::printf("%-52s %7.3f ms (goal: under 1)\n", what, seconds * 1e3);
  (void)rig;
}

int Run(std::span<const std::string> /*arguments*/) {
  Rig rig(gk::vis::Program(), 1);
  gk::SurfaceStore& s = rig.surfaces;
  const gk::Surface frame = s.Add2D(kWidth, kHeight, gk::Format::kNv12);
  const std::vector<uint8_t> picture =
      fixtures::PortraitFrame(kWidth, kHeight, {{.center = {640, 330}, .size = 300}});
  // The smaller of the two sizes bounds the copy, so it neither reads past the picture nor writes
  // past the surface.
  gk::WriteSurface(frame, picture.data(), std::min<size_t>(picture.size(), frame.size));
  const gk::Surface frame2 = s.Add2D(kWidth, kHeight, gk::Format::kNv12);
  const gk::Surface colour = s.Add2D(kWidth, kHeight, gk::Format::kBgra);
  const gk::Surface matte = s.Add2D(kWidth, kHeight, gk::Format::kR32Float);
  std::vector<float> weights(size_t{kWidth} * kHeight);
  // A ramp from left to right, the same on every row: 0 in column 0, 0.25 in column 320, just
  // under 1 in column 1279. Nearly every pixel thus has a weight strictly between 0 and 1.
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>(i % kWidth) / kWidth;
  gk::WriteSurface(matte, weights.data(), weights.size() * sizeof(float));
  const gk::Surface small = s.Add2D(320, 180, gk::Format::kNv12);
  // Background concealment's matte at its mid resolution, which the final blend enlarges.
  const gk::Surface small_matte = s.Add2D(320, 180, gk::Format::kR32Float);
  std::vector<float> small_weights(size_t{320} * 180);
  // The same ramp at a quarter of the width, so column 80 has the 0.25 that column 320 has in the
  // large matte.
  for (size_t i = 0; i < small_weights.size(); ++i) small_weights[i] = static_cast<float>(i % 320) / 320;
  gk::WriteSurface(small_matte, small_weights.data(), small_weights.size() * sizeof(float));

  using namespace gk::vis;
  const gk::ModuleContext ctx = rig.ctx;
  // The crop lies in the middle of the frame, from (160, 90) to (1120, 630), and is enlarged by
  // 4/3 both ways.
  Measure<module::Resample>(rig, "resize, bilinear: a 960x540 crop to 1280x720",
                            {.ctx = ctx,
                             .src_x = 160,
                             .src_y = 90,
                             .src_width = 960,
                             .src_height = 540,
                             .dst_width = kWidth,
                             .dst_height = kHeight},
                            {frame}, {frame2});
  // Reduces by 4 both ways. It also fills the small frame that the later blends enlarge, so it has
  // to stay ahead of them.
  Measure<module::Resample>(
      rig, "resize, bilinear: 1280x720 to 320x180",
      {.ctx = ctx, .src_width = kWidth, .src_height = kHeight, .dst_width = 320, .dst_height = 180}, {frame},
      {small});
  // Source and destination have the same size, so no pixel needs interpolating and the figure is a
  // floor to hold the bilinear cases against.
  Measure<module::Resample>(rig, "resize, point: a 1280x720 copy",
                            {.ctx = ctx,
                             .src_width = kWidth,
                             .src_height = kHeight,
                             .dst_width = kWidth,
                             .dst_height = kHeight,
                             .interpolator = ResampleParameter::kPoint},
                            {frame}, {frame2});
  // The BGRA surface has no other writer, so this case must run before the conversion back, which
  // reads it.
  Measure<module::ColorConversion>(
      rig, "colour conversion: NV12 to BGRA",
      {.ctx = ctx, .width = kWidth, .height = kHeight, .conversion = ColorConversionParameter::kNv12ToBgra},
      {frame}, {colour});
  Measure<module::ColorConversion>(
      rig, "colour conversion: BGRA to NV12",
      {.ctx = ctx, .width = kWidth, .height = kHeight, .conversion = ColorConversionParameter::kBgraToNv12},
      {colour}, {frame2});
  // frame2 is an input and the output, so each repeat blends into the result of the one before.
  // The picture drifts but the amount of work stays the same.
  Measure<module::MultiBlend>(rig, "blend: two NV12 frames under a matte",
                              {.ctx = ctx, .width = kWidth, .height = kHeight, .channel_type = kNv12},
                              {frame, frame2, matte}, {frame2});
  // The second frame is 320x180 against an output of 1280x720, so the blend itself has to enlarge
  // it by 4. The matte still has full size.
  Measure<module::MultiBlend>(rig, "blend: NV12 over a 320x180 one enlarged, under a matte",
                              {.ctx = ctx, .width = kWidth, .height = kHeight, .channel_type = kNv12},
                              {frame, small, matte}, {frame2});
  // Here the matte is small as well, so two of the three inputs are enlarged. Compared with the
  // case above, this shows what enlarging the matte costs.
  Measure<module::MultiBlend>(rig, "blend: NV12 over 320x180, under a 320x180 matte",
                              {.ctx = ctx, .width = kWidth, .height = kHeight, .channel_type = kNv12},
                              {frame, small, small_matte}, {frame2});
  // Overwrites the full-size matte, so it comes after the blends that use it.
  Measure<module::Resample>(rig, "resize, bilinear: a 320x180 matte to 1280x720",
                            {.ctx = ctx,
                             .src_width = 320,
                             .src_height = 180,
                             .dst_width = kWidth,
                             .dst_height = kHeight,
                             .channel_type = kFloatPlane},
                            {small_matte}, {matte});
  // Not a goal of its own: what the framing's post filter spends on a side of the frame.
  const gk::Surfaces scratch = s.AddMany2D(2, kWidth, kHeight, gk::Format::kNv12);
  // The surfaces are full frames, but the module works on 320 columns by 720 rows, a quarter of
  // the area.
  module::Blur blur(
      {.ctx = ctx, .format = kNv12, .width = kWidth / 4, .height = kHeight, .iterations = 5, .radius = 100});
  const double seconds = MedianSeconds([&] {
    if (blur({frame}, scratch, {frame2}).ExecuteSync(5000) != 0) throw std::runtime_error("blur failed");
  });
  // Printed without a goal, unlike the lines from Measure.
  std::printf("%-52s %7.3f ms\n", "blur: five passes over a quarter of the frame", seconds * 1e3);
  // Background concealment's: its colour frame at 320 x 180, guided by the matte.
  const gk::Surface mid = s.Add2D(320, 180, gk::Format::kBgra),
                    mid_out = s.Add2D(320, 180, gk::Format::kBgra);
  // Same size and format as the picture being blurred, unlike the NV12 scratch pair above.
  const gk::Surfaces mid_scratch = s.AddMany2D(2, 320, 180, gk::Format::kBgra);
  const gk::Surface mid_matte = s.Add2D(320, 180, gk::Format::kR32Float);
  module::Blur bilateral({.ctx = ctx,
                          .format = kBgra,
                          .width = 320,
                          .height = 180,
                          .iterations = 5,
                          .radius = 100,
                          .blur_type = BlurParameter::kJointBilateral});
  // The matte goes in as a second input, which the plain blur above does not take. The area is
  // 57,600 pixels against 230,400 there, so the two times don't compare directly.
  const double guided = MedianSeconds([&] {
    if (bilateral({mid, mid_matte}, mid_scratch, {mid_out}).ExecuteSync(5000) != 0)
      throw std::runtime_error("blur failed");
  });
  std::printf("%-52s %7.3f ms\n", "joint bilateral blur: five passes over 320x180 BGRA", guided * 1e3);
  return 0;
}

const Suite kSuite("vision", "resize, colour conversion and blend of a 1280x720 NV12 frame on one core", Run);

}  // namespace
}  // namespace bench
