#include <cmath>

#include "gk4nn/ops/nn/alpha_beta_filter.h"
#include "gk4nn/ops/nn/area_copy.h"
#include "gk4nn/ops/nn/packing.h"
#include "gk4nn/ops/nn/program.h"
#include "tests/support/operator_test.h"

namespace gk::test {
namespace {

class CopyTest : public OperatorTest {
 protected:
  CopyTest() : OperatorTest(nn::Program()) {}
};

TEST_F(CopyTest, ReplaceCopiesItsAreaAndSurfaceCopyWholeBlocks) {
  for (const int prec : {0, 1}) {
    const Tensor in = Tensor::Random(1, 40, 12), old = Tensor::Random(1, 48, 30);
    // 20 x 12 values from (4, 0) to (6, 11).
    const Surface replaced = Upload(old, prec), copied = Upload(old, prec), source = Upload(in, prec);
    nn::module::Replace replace(
        {.ctx = ctx_, .width = 20, .height = 12, .src_x = 4, .dst_x = 6, .dst_y = 11, .prec = prec});
    nn::module::SurfaceCopy copy(
        {.ctx = ctx_, .width = 20, .height = 12, .src_x = 4, .dst_x = 6, .dst_y = 11, .prec = prec});
    ASSERT_EQ(RunModule(replace, {source}, {replaced}), 0);
    ASSERT_EQ(RunModule(copy, {source}, {copied}), 0);
    const int block = nn::BlockColumns(prec);
    for (const bool whole_blocks : {false, true}) {
      const int width = whole_blocks ? CeilDiv(20, block) * block : 20, height = whole_blocks ? 16 : 12;
      Tensor expected = old;
      expected.Fill([&](int, int, int y, int x) {
        const bool inside = x >= 6 && x < 6 + width && y >= 11 && y < 11 + height;
        return inside ? in.at(0, 0, std::min(y - 11, 11), std::min(x - 6 + 4, 39)) : old.at(0, 0, y, x);
      });
      EXPECT_TRUE(Near(Download(whole_blocks ? copied : replaced, old, prec), expected)) << whole_blocks;
    }
  }
  EXPECT_EQ(nn::module::Replace({.ctx = ctx_, .width = 20, .height = 12}).GetLayers()[0]->Threads(),
            (ThreadSpace{3, 2}));
  EXPECT_EQ(nn::module::SurfaceCopy({.ctx = ctx_}).GetLayers()[0]->Threads(), (ThreadSpace{1, 1}));
}

TEST_F(CopyTest, PackTakesOnePlaneOut) {
  for (const int prec : {0, 1}) {
    const Tensor in = Tensor::Random(9, 32, 8);
    const int pitch = 3;
    nn::module::Pack2D pack(
        {.ctx = ctx_, .width = 32, .height = 8, .channel = 7, .in_pitch = pitch, .prec = prec});
    const Surface out = Blank(Tensor(1, 32, 8), prec);
    ASSERT_EQ(RunModule(pack, {Upload(in, prec, pitch)}, {out}), 0);
    Tensor expected(1, 32, 8);
    expected.Fill([&](int, int, int y, int x) { return in.at(0, 7, y, x); });
    EXPECT_TRUE(Near(Download(out, expected, prec), expected));
  }
}

TEST_F(CopyTest, FlattenTurnsPixelsIntoPlanesInTheOrderGiven) {
  const int width = 10, height = 16;
  const std::vector<uint8_t> pixels = RandomBytes(size_t{width} * height * 4);
  const Surface image = UploadImage(width, height, Format::kBgra, pixels);
  for (const int prec : {0, 1}) {
    const nn::Flatten2DParameter p{.ctx = ctx_,
                                   .width = width,
                                   .height = height,
                                   .scale = {1 / 255.f, 2, 1, 0.5f},
                                   .bias = {0, -1, 3, 0},
                                   .order = {2, 1, 0, 3},
                                   .prec = prec};
    nn::module::Flatten2D flatten(p);
    EXPECT_EQ(flatten.OutputPitch(), 4);
    const Tensor shape(4, width, height);
    const Surface out = Blank(shape, prec);
    ASSERT_EQ(RunModule(flatten, {image}, {out}), 0);
    Tensor expected = shape;
    expected.Fill([&](int, int c, int y, int x) {
      return pixels[(size_t(y) * width + x) * 4 + p.order[c]] * p.scale[c] + p.bias[c];
    });
    EXPECT_TRUE(Near(Download(out, shape, prec), expected, prec ? 1e-3f : 1e-6f));
  }
  EXPECT_FALSE(
      nn::module::Flatten2D({.ctx = ctx_, .width = 8, .height = 8, .order = {0, 1, 4, 3}}).IsBuilt());
}

TEST_F(CopyTest, MixedAddPackSubtractsTheResidualIntoItsRows) {
  const int width = 12, height = 5;
  const Tensor tensor = Tensor::Random(4, width, height), residual = Tensor::Random(3, width, height);
  const std::vector<uint8_t> old = RandomBytes(size_t{width} * 16 * 4);
  const Surface image = UploadImage(width, 16, Format::kBgra, old);
  std::vector<Surface> planes;
  for (int c = 0; c < 3; ++c) {
    Tensor plane(1, width, height);
    plane.Fill([&](int, int, int y, int x) { return residual.at(0, c, y, x); });
    planes.push_back(Upload(plane));
  }
  nn::MixedAddPackParameter p{.ctx = ctx_,
                              .width = width,
                              .height = height,
                              .mix = {1, -1, 0.5f},
                              .bias = {128, 128, 128, 255},
                              .scale = {40, 40, 40, 0}};
  p.aux[nn::MixedAddPackParameter::kDestinationRow] = 6;
  nn::module::MixedAddPack pack(p);
  ASSERT_EQ(RunModule(pack, {Upload(tensor, 0, 4), planes[0], planes[1], planes[2]}, {image}), 0);
  const std::vector<uint8_t> result = DownloadBytes(image);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) {
        const size_t at = (size_t(y) * width + x) * 4 + c;
        if (y < 6 || y >= 6 + height) {
          ASSERT_EQ(result[at], old[at]) << "row " << y;
          continue;
        }
        const float added = c < 3 ? residual.at(0, c, y - 6, x) : 0;
        const float value = (tensor.at(0, c, y - 6, x) - added + (c < 3 ? 0.5f : 0)) * p.scale[c] + p.bias[c];
        ASSERT_NEAR(result[at], std::clamp(std::round(value), 0.0f, 255.0f), 1)
            << "row " << y << ", channel " << c;
      }
    }
  }
}

TEST_F(CopyTest, AlphaBetaFilterTracksAndPredicts) {
  const nn::AlphaBetaFilterParameter p{
      .ctx = ctx_, .width = 16, .height = 8, .alpha = 0.5f, .beta = 0.25f, .dt = 1};
  nn::module::AlphaBetaFilter filter(p);
  ASSERT_TRUE(filter.IsBuilt());
  std::vector<float> estimate(128, 0), rate(128, 0);
  for (int step = 0; step < 4; ++step) {
    const Tensor measured = Tensor::Random(1, 16, 8);
    nn::AlphaBetaFilterParameter now = p;
    now.mode = step == 3 ? nn::AlphaBetaFilterParameter::kPredict : nn::AlphaBetaFilterParameter::kMeasure;
    ASSERT_EQ(filter.Reset(now), 0);
    Tensor expected = measured;
    for (size_t i = 0; i < 128; ++i) {
      const float prediction = estimate[i] + rate[i];
      const float innovation =
          now.mode == nn::AlphaBetaFilterParameter::kPredict ? 0 : measured.values[i] - prediction;
      estimate[i] = prediction + 0.5f * innovation;
      rate[i] += 0.25f * innovation;
      expected.values[i] = estimate[i];
    }
    const Surface in = Upload(measured), out = Blank(measured);
    ASSERT_EQ(RunModule(filter, {in}, {out}), 0);
    EXPECT_TRUE(Near(Download(out, measured), expected, 1e-5f)) << "step " << step;
  }
  nn::AlphaBetaFilterParameter large = p;
  large.width = 1025;
  EXPECT_LT(filter.Reset(large), 0);
}

}  // namespace
}  // namespace gk::test
