// Face super resolution: the network and its control network against PyTorch's outputs, the kernels of the
// pre- and post-processing, the feathering mask and the composer's regions.
#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "gk4nn/ops/cv/program.h"
#include "gk4nn/ops/nn/program.h"
#include "packages/face_framing/super_resolution/composer.h"
#include "packages/face_framing/super_resolution/program.h"
#include "tests/support/operator_test.h"

namespace sr {
namespace {

using gk::test::Tensor;

std::vector<uint8_t> ReadBytes(const std::string& name) {
  std::ifstream file(std::string(ZOLT_SOURCE_DIR) + "/models/face_framing/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<float> ReadFloats(const std::string& name) {
  const std::vector<uint8_t> bytes = ReadBytes(name);
  std::vector<float> floats(bytes.size() / 4);
  std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
  return floats;
}

Mlp LoadedControl() {
  Mlp mlp({});
  const std::vector<uint8_t> weights = ReadBytes("super_resolution_control.bin");
  EXPECT_EQ(weights.size(), 63872u);
  EXPECT_EQ(mlp.Load(weights.data(), weights.size()), 0);
  return mlp;
}

// Per case: the control vector, then the (factor, addend) pairs of the 6 blocks' 32 channels.
TEST(ControlNetwork, ReproducesTheFixtureAndFitsTheVector) {
  const Mlp mlp = LoadedControl();
  const std::vector<float> fixture = ReadFloats("super_resolution_control_fixture.bin");
  int32_t count;
  std::memcpy(&count, fixture.data(), 4);
  ASSERT_EQ(fixture.size(), 1 + size_t(count) * (3 + 6 * 64));
  for (int c = 0; c < count; ++c) {
    const float* entry = fixture.data() + 1 + size_t(c) * (3 + 6 * 64);
    const std::vector<std::vector<float>> heads = mlp.run_mlp({entry[0], entry[1], entry[2]});
    ASSERT_EQ(heads.size(), 12u);
    for (int k = 0; k < 6; ++k)
      for (int ch = 0; ch < 32; ++ch) {
        EXPECT_NEAR(heads[2 * k][ch], entry[3 + k * 64 + 2 * ch], 1e-5) << c << " " << k << " " << ch;
        EXPECT_NEAR(heads[2 * k + 1][ch], entry[3 + k * 64 + 2 * ch + 1], 1e-5) << c << " " << k << " " << ch;
      }
  }
  gk::test::LogCapture log;
  EXPECT_EQ(mlp.run_mlp({1.2f, 0.0f}), mlp.run_mlp({1.2f, 0.0f, 0.0f}));
  EXPECT_EQ(mlp.run_mlp({1.2f, 0.0f, 0.02f, 5.0f}), mlp.run_mlp({1.2f, 0.0f, 0.02f}));
  EXPECT_THAT(log.lines, ::testing::Contains(::testing::HasSubstr("Input X has different channels")));
}

TEST(ControlNetwork, ShortDataAreRefusedAndZeroWeightsGiveHalfAndZero) {
  Mlp mlp({});
  std::vector<uint8_t> zeros(63872);
  EXPECT_EQ(mlp.Load(zeros.data(), zeros.size() - 4), -3);
  ASSERT_EQ(mlp.Load(zeros.data(), zeros.size()), 0);
  gk::Weights weights{{"a", std::vector<uint8_t>(256, 0xff)}, {"short", std::vector<uint8_t>(8)}};
  const gk::Weights shifted = mlp.ShiftWeights(weights, {"a", "short", "missing"}, {1, 2, 3});
  std::vector<float> pairs(64);
  std::memcpy(pairs.data(), shifted.at("a").data(), 256);
  for (int ch = 0; ch < 32; ++ch) {
    EXPECT_EQ(pairs[2 * ch], 0.5f);
    EXPECT_EQ(pairs[2 * ch + 1], 0.0f);
  }
  EXPECT_EQ(shifted.at("short"), weights.at("short"));
  EXPECT_EQ(shifted.count("missing"), 0u);
}

class SuperResolution : public gk::test::OperatorTest {
 protected:
  SuperResolution() : OperatorTest(gk::nn::Program()) {
    vision_ = AddProgram(gk::vis::Program());
    sr_ = AddProgram(Program());
  }

  gk::ModuleContext vision_;
  gk::ModuleContext sr_;
};

// i32 width, height; f32 control[3]; input [3][h][w]; image [3h][3w]; mask [3h][3w].
TEST_F(SuperResolution, NetworkReproducesTheFixtureInBothPrecisions) {
  const std::vector<float> fixture = ReadFloats("super_resolution_fixture.bin");
  int32_t size[2];
  std::memcpy(size, fixture.data(), 8);
  const int w = size[0], h = size[1];
  ASSERT_EQ(fixture.size(), 5 + size_t(3 * w * h) + 2 * size_t(9 * w * h));
  const std::vector<float> control(fixture.begin() + 2, fixture.begin() + 5);
  Tensor input(3, w, h), image(1, 3 * w, 3 * h), mask(1, 3 * w, 3 * h);
  const float* data = fixture.data() + 5;
  std::copy(data, data + input.values.size(), input.values.begin());
  const float* expected_image = data + input.values.size();
  const float* expected_mask = expected_image + image.values.size();
  const std::vector<uint8_t> weights = ReadBytes("super_resolution.bin");
  ASSERT_EQ(weights.size(), 459468u);
  const Mlp mlp = LoadedControl();
  // Half precision rounds every activation of the 15 layers.
  const struct {
    int prec;
    float largest, mean;
  } cases[] = {{0, 1e-5f, 1e-6f}, {1, 0.005f, 0.001f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prec);
    Esr esr({.ctx = ctx_, .width = w, .height = h, .fp16 = c.prec});
    ASSERT_TRUE(esr.IsBuilt());
    EXPECT_EQ(esr.WeightSize(), 459468);
    const auto& layers = esr.GetLayers();
    std::vector<std::string> shifts;
    for (size_t i = layers.size() - 6; i < layers.size(); ++i) shifts.emplace_back(layers[i]->GetName());
    EXPECT_THAT(shifts[0], ::testing::HasSubstr("BatchNorm"));
    ASSERT_EQ(esr.Load(mlp.ShiftWeights(esr.SplitWeights(weights), shifts, control)), 0);
    const gk::Surfaces temps = surfaces_.AddMany2D(3, 8 * w, 4 * h);
    const gk::Surface picture = Blank(image, c.prec), weight = Blank(mask, c.prec);
    ASSERT_EQ(RunModule(esr, {Upload(input, c.prec, 3)}, {picture, weight}, temps), 0);
    for (const auto& [surface, expected] : {std::pair{picture, expected_image}, {weight, expected_mask}}) {
      const Tensor actual = Download(surface, image, c.prec);
      double largest = 0, sum = 0;
      for (size_t i = 0; i < actual.values.size(); ++i) {
        const double d = std::abs(double(actual.values[i]) - expected[i]);
        largest = std::isnan(d) ? INFINITY : std::max(largest, d);
        sum += d;
      }
      EXPECT_LE(largest, c.largest);
      EXPECT_LE(sum / actual.values.size(), c.mean);
    }
  }
}

std::vector<uint8_t> Nv12(int width, int height, const std::function<uint8_t(int, int)>& luma) {
  std::vector<uint8_t> bytes(size_t(width) * height * 3 / 2, 128);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bytes[size_t(y) * width + x] = luma(x, y);
  return bytes;
}

// Three frames whose luma tells the frame and the position; the ring keeps the display region's crops and
// the network input takes the middle frame's face region from each, oldest first.
TEST_F(SuperResolution, PreprocessingLaysTheLastThreeFramesSideBySide) {
  constexpr int kW = 96, kH = 64;
  const auto value = [](int frame, int x, int y) { return static_cast<uint8_t>(20 * frame + x / 2 + y); };
  PreprocessParameter p{.cv_ctx = vision_,
                        .sr_ctx = sr_,
                        .frame_width = kW,
                        .frame_height = kH,
                        .face_roi = {24, 16, 16, 8},
                        .plain_roi = {8, 4, 48, 32},
                        .valid = 1};
  Preprocess pre(p);
  ASSERT_TRUE(pre.IsBuilt());
  const gk::Surfaces ring = surfaces_.AddMany2D(3, kW, kH, gk::Format::kNv12);
  const gk::Surface canvas = surfaces_.Add2D(3 * kW, 3 * kH, gk::Format::kNv12);
  const Tensor shape(3, 16, 8);
  for (int frame = 0; frame < 8; ++frame) {
    p.plain_roi.x = 8 + frame;  // the display region moves, the face region stays
    p.face_roi.x = 24 + 8 * (frame % 2);
    ASSERT_EQ(pre.Reset(p), 0);
    const gk::Surface image = UploadImage(kW, kH, gk::Format::kNv12,
                                          Nv12(kW, kH, [&](int x, int y) { return value(frame, x, y); }));
    const gk::Surface input = Blank(shape, 0, 3);
    ASSERT_EQ(RunModule(pre, {image}, {input, canvas}, ring), 0);
    if (frame < 2) continue;
    EXPECT_EQ(pre.slot(frame % 3).face.x, p.face_roi.x);
    const Tensor got = Download(input, shape, 0, 3);
    const int face_x = 24 + 8 * ((frame - 1) % 2);  // the middle frame's
    for (int k = 0; k < 3; ++k)
      for (int y : {0, 7})
        for (int x : {0, 15})
          EXPECT_FLOAT_EQ(got.at(0, k, y, x), value(frame - 2 + k, face_x + x, 16 + y) / 255.0f)
              << frame << " " << k << " " << x << "," << y;
  }
  EXPECT_EQ(pre.counter(), 8u);
  // The canvas is the display region scaled by 3, with one more source pixel at the far edges.
  const std::vector<uint8_t> bytes = DownloadBytes(canvas);
  EXPECT_EQ(bytes[size_t(3 * 10 + 1) * 3 * kW + 3 * 20 + 1], value(7, 15 + 20, 4 + 10));
  EXPECT_EQ(bytes[size_t(3 * 32 + 1) * 3 * kW + 3 * 48 + 1], value(7, 15 + 48, 4 + 32));
}

// The paste: canvas + f clamp(m, 0, 1) (255 picture - canvas) on the luma of the paste area, which lies 16
// columns and 8 rows inside the face region's corner; chroma, the rest, and NaN pictures keep the canvas.
TEST_F(SuperResolution, HighlightBlendsUnderTheMaskAndTheFeathering) {
  constexpr int kW = 96, kH = 64;
  for (int prec : {0, 1}) {
    SCOPED_TRACE(prec);
    const gk::Surface canvas =
        UploadImage(kW, kH, gk::Format::kNv12, Nv12(kW, kH, [](int, int) { return uint8_t{100}; }));
    Tensor picture(1, 48, 24), mask(1, 48, 24), feather(1, 16, 8);
    picture.Fill([](int, int, int y, int x) { return x == 18 && y == 10 ? NAN : 0.8f; });
    mask.Fill([](int, int, int, int x) { return x < 20 ? 2.0f : -1.0f; });
    mask.at(0, 0, 9, 30) = 0.5f;
    feather.Fill([](int, int, int, int x) { return x == 0 ? 0.25f : 1.0f; });
    Highlight highlight({.ctx = sr_, .width = 16, .height = 8, .x = 6, .y = 2, .fp16 = prec});
    ASSERT_TRUE(highlight.IsBuilt());
    ASSERT_EQ(RunModule(highlight, {Upload(picture, prec), Upload(mask, prec), Upload(feather)}, {canvas}),
              0);
    const std::vector<uint8_t> out = DownloadBytes(canvas);
    const auto at = [&](int x, int y) { return out[size_t(y) * kW + x]; };
    // Network pixel (x, y) lies at canvas pixel (6 + x, 2 + y), feathering weight (x - 16, y - 8).
    EXPECT_EQ(at(6 + 17, 2 + 9), 204);   // 100 + (204 - 100)
    EXPECT_EQ(at(6 + 16, 2 + 9), 126);   // a quarter of the way
    EXPECT_EQ(at(6 + 30, 2 + 9), 152);   // half the way
    EXPECT_EQ(at(6 + 31, 2 + 9), 100);   // a negative mask keeps the canvas
    EXPECT_EQ(at(6 + 18, 2 + 10), 100);  // and so does NaN
    EXPECT_EQ(at(6 + 15, 2 + 9), 100);   // outside the paste area
    EXPECT_EQ(at(6 + 17, 2 + 16), 100);
    EXPECT_EQ(out[size_t(kW) * kH + size_t(5) * kW + 24], 128);  // chroma
  }
  // A paste area not in whole blocks is refused.
  Highlight odd({.ctx = sr_, .width = 12, .height = 8});
  EXPECT_FALSE(odd.IsBuilt());
}

class Region : public SuperResolution {
 protected:
  static constexpr int kW = 640, kH = 360;

  std::unique_ptr<Composer> Make() {
    return std::make_unique<Composer>(device_.get(), std::array<GkProgram*, 2>{ctx_.program, vision_.program},
                                      kW, kH, false);
  }
  static std::array<face::BoundingBox, 2> Boxes(int x, int y, int w, int h) {
    const auto box = face::BoundingBox::FromFloats(float(x), float(y), float(w), float(h));
    return {box, box};
  }
};

TEST_F(Region, FeatheringMaskFollowsTheStrength) {
  auto composer = Make();
  const struct {
    float strength, centre, edge, corner;
  } cases[] = {{0.0f, 1.0f, 1.0f, 1.0f}, {0.3f, 1.0f, 0.83f, 0.55f}, {0.5f, 1.0f, 0.67f, 0.36f},
               {1.0f, 0.0f, 0.0f, 0.0f}, {1.5f, 0.0f, 0.0f, 0.0f},   {NAN, 0.0f, 0.0f, 0.0f}};
  for (const auto& c : cases) {
    ASSERT_EQ(composer->SetFeathering(c.strength), 0);
    const Tensor mask = Download(composer->feather_mask(), Tensor(1, 256, 256));
    EXPECT_NEAR(mask.at(0, 0, 128, 128), c.centre, 0.01f) << c.strength;
    EXPECT_NEAR(mask.at(0, 0, 128, 0), c.edge, 0.01f) << c.strength;
    EXPECT_NEAR(mask.at(0, 0, 0, 0), c.corner, 0.01f) << c.strength;
  }
}

TEST_F(Region, FaceRegionIsRoundedToTheNetworksSteps) {
  auto composer = Make();
  const struct {
    int w, h, raw_w, raw_h, face_w, face_h;
  } cases[] = {{70, 70, 80, 64, 80, 64}, {64, 64, 80, 64, 80, 64}, {8, 7, 16, 0, 16, 8}};
  for (const auto& c : cases) {
    auto boxes = Boxes(300, 120, c.w, c.h);
    boxes[0] = Boxes(300, 120, 100, 100)[0];
    ASSERT_EQ(composer->SetTargetRegion(boxes, true, 0.5f), 0);
    EXPECT_EQ(boxes[1].width, c.raw_w);
    EXPECT_EQ(boxes[1].height, c.raw_h);
    EXPECT_EQ(composer->face_roi().width, c.face_w);
    EXPECT_EQ(composer->face_roi().height, c.face_h);
    EXPECT_EQ((composer->face_roi().x - composer->plain_roi().x) % 8, 0);
  }
}

// The decision holds for the regions of the frame that it is made on: a face region too large for the
// buffers switches the network off on that same frame, and the paste comes back one frame after it fits.
TEST_F(Region, ValidityIsJudgedOnTheCurrentRegions) {
  auto composer = Make();
  EXPECT_EQ(composer->max_size(), 360);
  EXPECT_EQ(composer->over(), 1);
  const gk::Surface frame = surfaces_.Add2D(kW, kH, gk::Format::kNv12);
  const auto step = [&](int size) {
    auto boxes = Boxes(300, 120, size, size);
    EXPECT_EQ(composer->SetTargetRegion(boxes, true, 0.0f), 0);
    EXPECT_EQ(composer->Super(frame, frame).ExecuteSync(60000), 0);
    return std::pair{composer->valid(), composer->IsHighlight()};
  };
  EXPECT_EQ(step(64), std::pair(true, false));  // the frame that switches it on shows its own canvas
  EXPECT_EQ(step(64), std::pair(true, true));
  ASSERT_EQ(composer->SetSrTriggerScale(4.0f), 0);  // buffers for faces up to 90
  EXPECT_EQ(composer->max_size(), 90);
  EXPECT_EQ(step(64), std::pair(true, false));  // built anew: a first frame again
  EXPECT_EQ(step(64), std::pair(true, true));
  EXPECT_EQ(step(90), std::pair(false, false));
  EXPECT_EQ(step(64), std::pair(true, false));
  EXPECT_EQ(step(64), std::pair(true, true));
}

}  // namespace
}  // namespace sr
