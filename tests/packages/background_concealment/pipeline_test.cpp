// The effect as the plugin drives it: frames through the whole pipeline, the skip schedule and the
// background.
#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/ops/cv/program.h"
#include "gk4nn/ops/nn/program.h"
#include "packages/background_concealment/bg_concealment.h"
#include "packages/background_concealment/models/blocks/downscale.h"
#include "packages/background_concealment/models/blocks/sum_absolute_diff.h"
#include "packages/background_concealment/models/post_process.h"
#include "packages/background_concealment/program.h"
#include "tests/fixtures/portrait.h"
#include "tests/support/operator_test.h"

namespace {

using bc::BackgroundProcess;
using bc::BGConcealment;

TEST(BackgroundCrop, KeepsTheFrameAspectAtEvenPlaces) {
  const struct {
    int bw, bh;
    BackgroundProcess::Crop crop;
  } cases[] = {
      {1920, 1080, {0, 0, 1920, 1080}},
      {2000, 1000, {110, 0, 1778, 1000}},
      {1000, 1000, {0, 218, 1000, 562}},
      {1920, 1200, {0, 60, 1920, 1080}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackgroundProcess::CentreCrop(c.bw, c.bh, 1280, 720), c.crop) << c.bw << " x " << c.bh;
  }
}

// The buffers that the measures read back.
class MeasureTest : public gk::test::OperatorTest {
 protected:
  MeasureTest() : OperatorTest(gk::nn::Program()) {}

  gk::Surface Buffer(std::array<int32_t, 8> words) {
    const gk::Surface buffer = surfaces_.Add1D(32);
    EXPECT_EQ(gk::WriteSurface(buffer, words.data(), 32), 0);
    return buffer;
  }
};

TEST_F(MeasureTest, DifferencesAndOverlapFromTheirBuffers) {
  EXPECT_EQ(bc::PixelDiff::GetDiff(Buffer({300, 5000, 40, 0, 100, 20, 10})), std::make_pair(3.0050f, 0.4f));
  EXPECT_EQ(bc::PixelDiff::GetDiff(Buffer({0, 0, 40, 0, 0, 20, 10})), std::make_pair(0.0f, 0.2f));
  EXPECT_EQ(bc::PixelDiff::GetDiff(Buffer({30, 0, 0, 0, 200, 20, 10})), std::make_pair(0.15f, 0.0f));
  EXPECT_FLOAT_EQ(bc::MatteDiff::GetIntersectionOverUnion(Buffer({95, 100})), 0.95f);
  EXPECT_TRUE(std::isnan(bc::MatteDiff::GetIntersectionOverUnion(Buffer({0, 0}))));
  EXPECT_EQ(bc::MatteDiff::GetIntersectionOverUnion(gk::Surface()), 0.0f);
}

// An engine over the loaded programs, with frames of a portrait on grey.
class EngineTest : public gk::test::OperatorTest {
 protected:
  EngineTest() : OperatorTest(gk::nn::Program()), vision_(AddProgram(gk::vis::Program())) {}

  std::unique_ptr<BGConcealment> Make(int width, int height, uint32_t blur = 1,
                                      const std::string& weights = "", uint8_t refine = 0, uint8_t half = 1) {
    return std::make_unique<BGConcealment>(device_.get(), weights,
                                           bc::BGConcealmentParams{.nnProgram = ctx_.program,
                                                                   .cvProgram = vision_.program,
                                                                   .width = uint32_t(width),
                                                                   .height = uint32_t(height),
                                                                   .bgWidth = uint32_t(width),
                                                                   .bgHeight = uint32_t(height),
                                                                   .blurLevel = blur,
                                                                   .matteRefine = refine,
                                                                   .fp16 = half});
  }
  gk::Surface Frame(int width, int height) {
    const std::vector<uint8_t> frame = fixtures::PortraitFrame(
        width, height, {{.center = {width / 2.0f, height / 2.0f}, .size = height / 3.0f}});
    return UploadImage(width, height, gk::Format::kNv12, frame);
  }
  gk::Surface Plain(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
    std::vector<uint8_t> bytes(size_t(width) * height, y);
    for (int i = 0; i < width * height / 4; ++i) bytes.insert(bytes.end(), {u, v});
    return UploadImage(width, height, gk::Format::kNv12, bytes);
  }

  gk::ModuleContext vision_;
};

TEST_F(EngineTest, FixedSkipRunsTheNetworkOnEveryThirdFrame) {
  const auto engine = Make(640, 360);
  engine->SetConfig({.fixedSkip = 2});
  const gk::Surface in = Frame(640, 360), out = surfaces_.Add2D(640, 360, gk::Format::kNv12);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(engine->Run({in, {}, out}, "", false, false), 0);
  EXPECT_EQ(engine->frameCount(), 9u);
  EXPECT_EQ(engine->skipCount(), 6u);
}

// A still frame is skipped after agreeing runs; an interval of 0 or below never skips (a negative one once
// put the next run out of reach).
TEST_F(EngineTest, StillFramesSkipTheNetworkUnlessTheIntervalForbids) {
  const gk::Surface in = Frame(640, 360), out = surfaces_.Add2D(640, 360, gk::Format::kNv12);
  for (const int interval : {10, 0, -5}) {
    SCOPED_TRACE(interval);
    const auto engine = Make(640, 360);
    engine->SetConfig({.skipInterval = interval, .matteThreshold = {0.5f, 0.95f, 4, 4}});
    for (int i = 0; i < 13; ++i) ASSERT_EQ(engine->Run({in, {}, out}, "", false, false), 0);
    EXPECT_EQ(engine->skipCount(), interval > 0 ? 10u : 0u);
  }
}

// Level 0 once failed every frame; dividers below 1 divided by zero, and above 1 the replacement could be
// marked done on a frame that did not draw it.
TEST_F(EngineTest, OddSettingsStillConcealTheBackground) {
  const int w = 640, h = 360;
  const gk::Surface in = Frame(w, h), out = surfaces_.Add2D(w, h, gk::Format::kNv12);
  const gk::Surface red = Plain(320, 180, 81, 90, 240);
  for (const int divider : {0, 3}) {
    SCOPED_TRACE(divider);
    const auto engine = Make(w, h, /*blur=*/0);
    engine->SetConfig({.backgroundDiv = divider});
    ASSERT_EQ(engine->Run({in, {}, out}, "", false, false), 0);
    engine->SetFlags(1, 0, 320, 180);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(engine->Run({in, red, out}, "", false, false), 0);
    // The top-left corner is background: it shows the replacement's red.
    const std::vector<uint8_t> bytes = DownloadBytes(out);
    EXPECT_NEAR(bytes[size_t(w) * h + 2 * 4 + 1], 240, 8);
    EXPECT_NEAR(bytes[4 * w + 4], 81, 8);
  }
}

// With a divider above 1, the frame after a switch between blur and replacement once blended in a background
// that the other mode had never written: black and green (Y 0, U 0, V 0) until the next background frame.
TEST_F(EngineTest, SwitchOfModeMakesTheBackgroundAtOnce) {
  const int w = 640, h = 360;
  const gk::Surface in = Frame(w, h), out = surfaces_.Add2D(w, h, gk::Format::kNv12);
  const gk::Surface red = Plain(320, 180, 81, 90, 240);
  const std::vector<uint8_t> frame = DownloadBytes(in);
  const size_t corner_y = 4 * size_t(w) + 4, corner_v = size_t(w) * h + 2 * 4 + 1;
  for (const int replacement : {0, 1}) {
    SCOPED_TRACE(replacement);
    const auto engine = Make(w, h);
    engine->SetConfig({.backgroundDiv = 4});
    engine->SetFlags(1 - replacement, 0, 320, 180);
    ASSERT_EQ(engine->Run({in, red, out}, "", false, false), 0);
    engine->SetFlags(replacement, 0, 320, 180);
    ASSERT_EQ(engine->Run({in, red, out}, "", false, false), 0);
    // The top-left corner is background: the replacement's red, or the grey of the frame, blurred.
    const std::vector<uint8_t> bytes = DownloadBytes(out);
    EXPECT_NEAR(bytes[corner_y], replacement ? 81 : frame[corner_y], 8);
    EXPECT_NEAR(bytes[corner_v], replacement ? 240 : frame[corner_v], 8);
  }
}

// The mid surfaces hold exactly the mid rows, so the bottom of a plain frame keeps its grey through the blur
// at every level (rows beyond 90 x level once darkened it).
TEST_F(EngineTest, PlainFrameStaysPlainToItsEdges) {
  for (const auto& [w, h] : {std::pair{640, 360}, {1280, 720}, {1920, 1080}}) {
    SCOPED_TRACE(h);
    const auto engine = Make(w, h);
    const gk::Surface in = Plain(w, h, 120, 128, 128), out = surfaces_.Add2D(w, h, gk::Format::kNv12);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(engine->Run({in, {}, out}, "", false, false), 0);
    const std::vector<uint8_t> bytes = DownloadBytes(out);
    for (const int y : {0, h / 2, h - 2, h - 1}) {
      for (const int x : {0, w / 2, w - 1}) EXPECT_NEAR(bytes[size_t(y) * w + x], 120, 1) << x << ", " << y;
    }
    EXPECT_NEAR(bytes[size_t(w) * (h + h / 2 - 1) + w / 2], 128, 1);
  }
}

// A weight file holds only the network: the refinement layers once got no weights and every frame failed.
TEST_F(EngineTest, RefinementRunsInBothPrecisionsAlsoWithAWeightFile) {
  const std::string file = std::string(ZOLT_SOURCE_DIR) + "/models/background/segmentation.bin";
  for (const auto& [h, weights, half] :
       {std::tuple{720, file, 1}, {1080, file, 0}, {720, std::string(), 0}, {1080, std::string(), 1}}) {
    SCOPED_TRACE(testing::Message() << h << " " << weights << " " << half);
    const int w = h * 16 / 9;
    const auto engine = Make(w, h, 1, weights, /*refine=*/1, uint8_t(half));
    const gk::Surface in = Frame(w, h), out = surfaces_.Add2D(w, h, gk::Format::kNv12);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(engine->Run({in, {}, out}, "", false, false), 0);
    // The face, in the middle, is kept: the output there is the frame.
    const std::vector<uint8_t> a = DownloadBytes(in), b = DownloadBytes(out);
    const size_t centre = size_t(h / 2) * w + w / 2;
    EXPECT_NEAR(b[centre], a[centre], 2);
  }
}

TEST_F(EngineTest, SkippedOutputLeavesTheFrame) {
  const auto engine = Make(1280, 720);
  const gk::Surface in = Frame(1280, 720), out = Plain(1280, 720, 7, 128, 128);
  ASSERT_EQ(engine->Run({in, {}, out}, "", false, true), 0);
  EXPECT_EQ(DownloadBytes(out)[1000], 7);
  ASSERT_EQ(engine->Run({in, {}, out}, "", false, false), 0);
  EXPECT_NE(DownloadBytes(out)[1000], 7);
}

TEST(WeightBytes, FileOrBuiltInThenTheRefinement) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "bc_short_weights.bin";
  std::ofstream(path, std::ios::binary).write("\x01\x02\x03", 3);
  const std::wstring wide(path.native().begin(), path.native().end());
  gk::test::LogCapture log;
  const std::vector<uint8_t> short_file = BGConcealment::WeightBytes(wide, 720, true);
  // The file's bytes, zeros up to the network's size, and the built-in refinement of level 2.
  ASSERT_EQ(short_file.size(), BGConcealment::kSegNetBytes + 544);
  EXPECT_EQ(short_file[2], 3);
  EXPECT_EQ(short_file[3], 0);
  EXPECT_THAT(log.lines, testing::Contains(testing::HasSubstr("holds 3 of 661392 bytes")));
  std::filesystem::remove(path);

  EXPECT_EQ(BGConcealment::WeightBytes(L"", 1080, true).size(), BGConcealment::kSegNetBytes + 768);
  EXPECT_EQ(BGConcealment::WeightBytes(L"/no/such/file", 480, true).size(), BGConcealment::kSegNetBytes);
  EXPECT_EQ(BGConcealment::WeightBytes(L"", 720, false).size(), BGConcealment::kSegNetBytes);
}

}  // namespace

namespace {

// The kernels of the effect's own program.
class KernelTest : public gk::test::OperatorTest {
 protected:
  KernelTest() : OperatorTest(bc::Program()), vision_(AddProgram(gk::vis::Program())) {}

  std::array<int32_t, 8> Words(const gk::Surface& buffer) {
    std::array<int32_t, 8> words{};
    EXPECT_EQ(gk::ReadSurface(buffer, words.data(), sizeof words), 0);
    return words;
  }

  gk::ModuleContext vision_;
};

TEST_F(KernelTest, PixelDiffSumsApartUnderAndOutsideTheMatte) {
  const int w = 20, h = 10;
  std::vector<uint8_t> a(size_t(w) * h * 4, 100), b = a;
  gk::test::Tensor matte(1, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool fore = x < 5;  // 50 foreground pixels
      matte.at(0, 0, y, x) = fore ? 0.9f : 0.1f;
      uint8_t* p = &b[(size_t(y) * w + x) * 4];
      if (fore) p[0] = 103, p[1] = 97, p[2] = 100;  // 6 levels over three channels: 2 a pixel
      if (!fore && x == 19) p[2] = 101;             // 10 pixels of 1/3
    }
  }
  bc::PixelDiff module({.ctx = ctx_, .width = w, .height = h});
  const gk::Surface buffer = surfaces_.Add1D(32);
  const gk::Surfaces inputs = {UploadImage(w, h, gk::Format::kBgra, a),
                               UploadImage(w, h, gk::Format::kBgra, b), Upload(matte)};
  // Twice into the same buffer: a run replaces the sums of the one before.
  for (int run = 0; run < 2; ++run) ASSERT_EQ(RunModule(module, inputs, {buffer}), 0);
  const auto words = Words(buffer);
  EXPECT_EQ(words[0], 100);
  EXPECT_EQ(words[1], 0);
  EXPECT_EQ(words[2], 3);
  EXPECT_NEAR(words[3], 3333, 1);
  EXPECT_EQ(words[4], 50);
  EXPECT_EQ(words[5], w);
  EXPECT_EQ(words[6], h);
  const auto [fore, back] = bc::PixelDiff::GetDiff(buffer);
  EXPECT_FLOAT_EQ(fore, 2.0f);
  EXPECT_NEAR(back, 10.0f / 3 / 150, 1e-5f);
}

// One buffer for every run: the host never clears it, so each run must write its counts whole.
TEST_F(KernelTest, MatteDiffCountsBothPrecisions) {
  gk::test::Tensor a(1, 160, 96), b(1, 160, 96);
  a.Fill([](int, int, int y, int x) { return x < 80 && y < 90 ? 1.0f : 0.0f; });
  b.Fill([](int, int, int y, int x) { return x >= 40 && x < 120 && y < 90 ? 0.75f : 0.25f; });
  const gk::Surface buffer = surfaces_.Add1D(32);
  for (const int half : {0, 1, 0}) {
    bc::MatteDiff module({.ctx = ctx_, .width = 160, .height = 90, .fp16 = half});
    ASSERT_EQ(RunModule(module, {Upload(a, half), Upload(b, half)}, {buffer}), 0);
    const auto words = Words(buffer);
    EXPECT_EQ(words[0], 40 * 90) << half;
    EXPECT_EQ(words[1], 120 * 90) << half;
  }
}

// Block averaging gives the colour of the direct way on a plain frame; a factor it cannot average falls back.
TEST_F(KernelTest, BlockAveragingMatchesTheDirectWay) {
  const int w = 1920, h = 1080;
  std::vector<uint8_t> nv12(size_t(w) * h, 150);
  for (int i = 0; i < w * h / 4; ++i) nv12.insert(nv12.end(), {90, 170});
  const gk::Surface frame = UploadImage(w, h, gk::Format::kNv12, nv12);
  std::vector<uint8_t> colours[2];
  for (const int direct : {0, 1}) {
    bc::DownscaleYUV2RGB module({.ctx = vision_,
                                 .bc_ctx = ctx_,
                                 .src_width = w,
                                 .src_height = h,
                                 .dst_width = 480,
                                 .dst_height = 270,
                                 .direct = direct});
    EXPECT_EQ(module.DirectInUse(), direct == 1);
    const gk::Surface out = surfaces_.Add2D(480, 270, gk::Format::kBgra);
    ASSERT_EQ(RunModule(module, {frame}, {out}, {surfaces_.Add2D(480, 270, gk::Format::kNv12)}), 0);
    colours[direct] = DownloadBytes(out);
  }
  for (const size_t i : {size_t{0}, size_t{4 * (480 * 135 + 240)}, colours[0].size() - 4}) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(colours[0][i + c], colours[1][i + c], 1) << i << " " << c;
  }
  bc::DownscaleYUV2RGB eight({.ctx = vision_,
                              .bc_ctx = ctx_,
                              .src_width = 3840,
                              .src_height = 2160,
                              .dst_width = 480,
                              .dst_height = 270,
                              .direct = 0});
  EXPECT_TRUE(eight.IsBuilt());
  EXPECT_TRUE(eight.DirectInUse());
}

// A reset checks the factor as the build does: one that block averaging cannot take falls back to the direct
// way, and one that it can takes it again.
TEST_F(KernelTest, AResetToAnotherFactorChecksItAsTheBuildDoes) {
  const bc::DownscaleYUV2RGBParameter four{.ctx = vision_,
                                           .bc_ctx = ctx_,
                                           .src_width = 640,
                                           .src_height = 360,
                                           .dst_width = 160,
                                           .dst_height = 90,
                                           .direct = 0};
  bc::DownscaleYUV2RGB module(four);
  ASSERT_FALSE(module.DirectInUse());
  const gk::Surface middle = surfaces_.Add2D(160, 90, gk::Format::kNv12);
  const gk::Surface out = surfaces_.Add2D(160, 90, gk::Format::kBgra);
  for (const int height : {450, 540, 360}) {
    SCOPED_TRACE(height);
    bc::DownscaleYUV2RGBParameter record = four;
    record.src_width = height * 16 / 9;
    record.src_height = height;
    EXPECT_EQ(module.Reset(record), 0);
    EXPECT_EQ(module.DirectInUse(), height == 450);
    const gk::Surface frame = surfaces_.Add2D(record.src_width, height, gk::Format::kNv12);
    EXPECT_EQ(RunModule(module, {frame}, {out}, {middle}), 0);
  }
}

}  // namespace
