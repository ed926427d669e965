/*
 * Checks modules that change the tone of an image: levels, brightness, contrast and a simple
 * sharpening. Levels and brightness go through the fixture's Check, which applies a formula on the
 * 0 to 1 scale to a copy of the image and compares. Contrast is run as a bare layer through a task
 * list, and sharpening is checked at chosen pixels of a nearly flat image.
 */
#include "gk4nn/ops/cv/tone.h"

#include <cmath>

#include "tests/gk4nn/ops/cv/image_test.h"

namespace gk::test {
namespace {

class ToneTest : public ImageTest {
 protected:
  // Runs the module on an image of that type and compares each colour value with tone(value); alpha and
  // NV12's chroma stay.
  template <class M, class Tone>
  void Check(const typename M::Parameter& p, int type, const Tone& tone, bool in_place) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    const Image image = Image::Random(type, p.width, p.height);
    Image expected = image;
    // The formulas work on [0, 1], so bytes are divided by 255 first and multiplied back
    // afterwards.
    const float range = type == vis::kFloatPlane ? 1 : 255;
    for (size_t i = 0; i < expected.planes[0].values.size(); ++i) {
      float& value = expected.planes[0].values[i];
      if (expected.planes[0].channels == 4 && i % 4 == 3) continue;
      const double toned = tone(value / range) * range;
      // Bytes saturate but floats do not: with levels 16 to 235, a float 0 is expected as -16 /
      // 219, about -0.07, where a byte 0 stays 0.
      value =
          type == vis::kFloatPlane ? static_cast<float>(toned) : std::clamp(std::round(toned), 0.0, 255.0);
    }
    const Surface in = UploadImage(image), out = in_place ? in : BlankImage(type, p.width, p.height);
    M module(p);
    ASSERT_EQ(RunModule(module, {in}, {out}), 0);
    EXPECT_TRUE(Near(DownloadImage(out, type), expected, type == vis::kFloatPlane ? 1e-5f : 1));
  }
};

TEST_F(ToneTest, StretchesLevelsShiftsBrightnessAndScalesContrast) {
  for (const int type : {vis::kBgra, vis::kNv12, vis::kFloatPlane}) {
    // The limits are in byte units for float images too. Byte 16 maps to 0 and 235 to 255, as 219
    // = 235 - 16.
    Check<vis::module::Level>(
        {.ctx = ctx_, .width = 37, .height = 21, .channel_type = type, .low = 16, .high = 235}, type,
        [](double v) { return (v * 255 - 16) / 219; }, true);
    Check<vis::module::Brightness>(
        {.ctx = ctx_, .width = 20, .height = 9, .channel_type = type, .amount = -0.2f}, type,
        [](double v) { return v - 0.2; }, false);
  }
  vis::module::Level level({.ctx = ctx_, .width = 160, .height = 90, .channel_type = vis::kBgra});
  EXPECT_EQ(level.GetLayers()[0]->Threads(), (ThreadSpace{20, 12}));
  // An empty range would divide by zero.
  EXPECT_FALSE(vis::module::Level({.ctx = ctx_, .width = 8, .height = 8, .low = 200, .high = 200}).IsBuilt());

  const Image image = Image::Random(vis::kBgra, 16, 8);
  const Surface in = UploadImage(image), out = BlankImage(vis::kBgra, 16, 8);
  const auto contrast = vis::layer::Contrast::Make(
      vis::ContrastParameter{.ctx = ctx_, .channel_type = vis::kBgra, .value0 = 1.5f, .value1 = 0.25f});
  ASSERT_TRUE(contrast->IsBuilt());
  // No module sets the threads here, so the test does: 16x8 pixels make 2 by 1 threads of 8x8.
  // Thread space and surfaces are set before the layer joins the tasks.
  ASSERT_EQ(contrast->SetThreadSpace(2, 1), 0);
  ASSERT_EQ((*contrast)({in}, {out}), 0);
  Tasks tasks(ctx_);
  ASSERT_EQ(tasks.Add(contrast, false), 0);
  ASSERT_EQ(tasks.ExecuteSync(5000), 0);
  const Image result = DownloadImage(out, vis::kBgra);
  for (size_t i = 0; i < image.planes[0].values.size(); ++i) {
    const float value = image.planes[0].values[i];
    // The pivot 63.75 is 0.25 x 255 and stays fixed. A value of 100 becomes 36.25 x 1.5 + 63.75 =
    // 118.125, so 118, while 200 would reach 268 and is cut to 255.
    const float wanted =
        i % 4 == 3 ? value : std::clamp(std::round((value - 63.75f) * 1.5f + 63.75f), 0.0f, 255.0f);
    ASSERT_NEAR(result.planes[0].values[i], wanted, 1) << i;
  }
}

TEST_F(ToneTest, SharpensAgainstTheFourNeighbours) {
  Image image(vis::kBgra, 12, 9);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 12; ++x) {
      for (int c = 0; c < 3; ++c) image.planes[0].at(x, y, c) = 100;
      image.planes[0].at(x, y, 3) = 255;
    }
  }
  image.planes[0].at(5, 4, 1) = 120;
  const Surface in = UploadImage(image), out = BlankImage(vis::kBgra, 12, 9);
  vis::module::SimpleSharp sharp({.ctx = ctx_, .width = 12, .height = 9});
  ASSERT_EQ(RunModule(sharp, {in}, {out}), 0);
  const Image result = DownloadImage(out, vis::kBgra);
  EXPECT_EQ(result.planes[0].at(5, 4, 1), 200);  // 5 x 120 - 4 x 100
  // A neighbour of the raised pixel darkens: 5 x 100 - (120 + 3 x 100) = 80.
  EXPECT_EQ(result.planes[0].at(6, 4, 1), 80);
  // The corner stays flat only if neighbours beyond the edge repeat it; read as 0, they would give
  // 500 - 200 = 300.
  EXPECT_EQ(result.planes[0].at(0, 0, 1), 100);
  EXPECT_EQ(result.planes[0].at(5, 4, 0), 100);
  EXPECT_EQ(result.planes[0].at(5, 4, 3), 255);
}

}  // namespace
}  // namespace gk::test
