// Eye contact correction on a real face: what it changes, what it leaves alone, and how it fades in.
#include "packages/ecc/wrapper.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/owners.h"
#include "gk4nn/core/status.h"
#include "gk4nn/ops/cv/program.h"
#include "gk4nn/ops/nn/program.h"
#include "packages/ecc/model/eye_stages.h"
#include "packages/ecc/program.h"
#include "packages/ecc/weights.h"
#include "platform/media/texture.h"
#include "tests/fixtures/portrait.h"
#include "tests/support/operator_test.h"

namespace ecc {
namespace {

constexpr int kWidth = 320, kHeight = 240;

class EyeContactRun : public testing::Test {
 protected:
  void SetUp() override {
    picture_ = fixtures::PortraitFrame(kWidth, kHeight, {portrait_});
    input_ = gk::CreateSurface2DUP(device_.get(), kWidth, kHeight, gk::Format::kNv12, nullptr);
    output_ = gk::CreateSurface2DUP(device_.get(), kWidth, kHeight, gk::Format::kNv12, nullptr);
    ASSERT_TRUE(input_ && output_);
    Restore();
  }
  void Restore() { ASSERT_EQ(gk::WriteSurface(input_, picture_.data(), picture_.size()), 0); }
  std::vector<uint8_t> Read(const gk::Surface& surface) const {
    std::vector<uint8_t> bytes(picture_.size());
    EXPECT_EQ(gk::ReadSurface(surface, bytes.data(), bytes.size()), 0);
    return bytes;
  }
  void TearDown() override {
    gk::DestroySurface(device_.get(), input_);
    gk::DestroySurface(device_.get(), output_);
  }

  void Aim(EccWrapper& ecc) const {
    ecc.SetEyeRect(portrait_.EyeRegion(10, 14), portrait_.EyeRegion(18, 22));
    ecc.SetEyeExtendedMargin(0, {0, 0, 0, 0});
  }

  // The largest change of luma inside the eye regions and outside them.
  std::pair<int, int> Changes(const std::vector<uint8_t>& after) const {
    const std::vector<int> l = portrait_.EyeRegion(10, 14), r = portrait_.EyeRegion(18, 22);
    const auto inside = [](const std::vector<int>& b, int x, int y) {
      return x >= b[0] && x < b[0] + b[2] && y >= b[1] && y < b[1] + b[3];
    };
    int in = 0, out = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        int& largest = inside(l, x, y) || inside(r, x, y) ? in : out;
        largest = std::max(largest, std::abs(after[y * kWidth + x] - picture_[y * kWidth + x]));
      }
    }
    return {in, out};
  }

  EccWrapperParams Params() const {
    return {.device = device_.get(), .programs = {nn_.get(), cv_.get(), sp_.get()}};
  }

  fixtures::Portrait portrait_{.center = {160, 120}, .size = 110};
  gk::OwnedDevice device_ = gk::MakeDevice();
  gk::OwnedProgram Load(const gkrt::KernelTable& kernels) const {
    gk::OwnedProgram program;
    EXPECT_EQ(gk::LoadProgram(device_.get(), kernels, program), 0);
    return program;
  }
  gk::OwnedProgram nn_ = Load(gk::nn::Program()), cv_ = Load(gk::vis::Program()), sp_ = Load(ecc::Program());
  std::vector<uint8_t> picture_;
  gk::Surface input_, output_;
};

TEST_F(EyeContactRun, FadesInAndTouchesOnlyTheEyes) {
  EccWrapper ecc(Params());
  ASSERT_TRUE(ecc.IsReady());
  std::vector<float> weights;
  for (int i = 0; i < 12; ++i) {
    Restore();
    Aim(ecc);
    ASSERT_EQ(ecc.Run({input_, output_}, "", false, {}), 0);
    weights.push_back(ecc.Parameters().weight);
  }
  // Faded in over frames, never switched.
  EXPECT_EQ(weights[0], 0.0f);
  EXPECT_GT(weights.back(), 0.5f);
  for (size_t i = 1; i < weights.size(); ++i) EXPECT_GE(weights[i], weights[i - 1]) << i;
  EXPECT_LT(weights[4], weights.back());
  const std::vector<uint8_t> corrected = Read(input_);
  const auto [inside, outside] = Changes(corrected);
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 0);
  EXPECT_LT(inside, 80);
  EXPECT_EQ(Read(output_), corrected);  // the output is a copy of the corrected input
  const std::vector<float> gaze = ecc.GetGaze();
  ASSERT_EQ(gaze.size(), 2u);
  EXPECT_TRUE(std::isfinite(gaze[0]) && std::isfinite(gaze[1]));
}

// The refinement network reworks the warped eyes, in either precision, and still touches nothing else.
TEST_F(EyeContactRun, RefinementReworksOnlyTheEyes) {
  std::vector<uint8_t> plain;
  for (const int refine : {0, 1, 2}) {
    SCOPED_TRACE(refine);
    EccWrapperParams params = Params();
    params.refineryFp16 = refine == 2;
    EccWrapper ecc(params);
    ecc.Configure(true, true, refine > 0);
    for (int i = 0; i < 12; ++i) {
      Restore();
      Aim(ecc);
      ASSERT_EQ(ecc.Run({input_, input_}, "", false, {}), 0);
    }
    const std::vector<uint8_t> corrected = Read(input_);
    const auto [inside, outside] = Changes(corrected);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 0);
    EXPECT_LT(inside, 80);
    if (refine == 0)
      plain = corrected;
    else
      EXPECT_NE(corrected, plain);
  }
}

TEST_F(EyeContactRun, DrawsTheEyePointsWhenAskedTo) {
  EccWrapper ecc(Params());
  ASSERT_EQ(ecc.SetLandmarkDrawing({nn_.get(), cv_.get(), sp_.get()}, true), 0);
  Aim(ecc);
  ASSERT_EQ(ecc.Run({input_, input_}, "4 8,2 6", false, {}), 0);
  const std::vector<uint8_t> frame = Read(input_);
  const std::vector<int> l = portrait_.EyeRegion(10, 14);
  const int cx = (2 * l[0] + l[2]) / 2, cy = (2 * l[1] + l[3]) / 2;
  EXPECT_EQ(frame[cy * kWidth + cx + 4], 235);      // on the ring around the centre
  EXPECT_EQ(frame[(l[1] + 4) * kWidth + cx], 235);  // on the ring around the top edge's middle
}

// Too large is told before too small; the extension counts towards the height.
TEST_F(EyeContactRun, RefusesEyeRegionsOutOfRangeAndLeavesTheFrame) {
  EccWrapper ecc(Params());
  const struct {
    std::vector<int> box;
    int extension, status;
  } cases[] = {
      {{10, 10, 6, 4}, 0, GK_NOT_BUILT},           {{10, 10, 20, 3}, 0, GK_NOT_BUILT},
      {{0, 0, 514, 40}, 0, GK_NOT_ENOUGH_MEMORY},  {{0, 0, 514, 3}, 0, GK_NOT_ENOUGH_MEMORY},
      {{0, 0, 40, 500}, 20, GK_NOT_ENOUGH_MEMORY}, {{0, 0, 8, 4}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box[2]);
    ecc.SetEyeRect(c.box, {150, 100, 40, 20});
    ecc.SetEyeExtendedMargin(0, {0, c.extension, 0, 0});
    EXPECT_EQ(ecc.Run({input_, input_}, "", false, {}), c.status);
    if (c.status < 0) {
      EXPECT_EQ(Read(input_), picture_);
    }
  }
}

// The output receives the frame whether or not its eyes could be corrected, from every kind of surface; one
// over a texture records no size of its own, and one over host memory that the host wrapped records none of
// that memory (the copy once went through it, and failed).
TEST_F(EyeContactRun, TheOutputAlwaysReceivesTheFrame) {
  platform::Device* graphics = nullptr;
  ASSERT_EQ(device_->GetD3D11Device(graphics), 0);
  const auto texture = platform::Texture::Create(graphics, {kWidth, kHeight, gk::Format::kNv12});
  gk::Surface textured = gk::CreateSurface2D(device_.get(), texture.get());
  gk::Surface plain = gk::CreateSurface2D(device_.get(), kWidth, kHeight, gk::Format::kNv12);
  ASSERT_TRUE(textured && plain);
  // The host's own records of the two surfaces over host memory, as a frame entry wraps them.
  const auto wrapped = [&](const gk::Surface& surface) {
    return gk::WrapSurface2DUP(device_.get(), static_cast<GkSurface2DUP*>(surface.object), kWidth, kHeight,
                               gk::Format::kNv12);
  };
  const gk::Surface wrapped_in = wrapped(input_), wrapped_out = wrapped(output_);
  // Wrapped records are read and written through the records that own the memory.
  const auto owner = [&](const gk::Surface& s) { return s == input_ ? input_ : s == output_ ? output_ : s; };
  const std::vector<uint8_t> grey(picture_.size(), 128);
  EccWrapper ecc(Params());
  for (const gk::Surface& in : {input_, textured, wrapped_in}) {
    for (const gk::Surface& out : {output_, plain, wrapped_out}) {
      for (const bool small : {false, true}) {
        ASSERT_EQ(gk::WriteSurface(owner(in), picture_.data(), picture_.size()), 0);
        ASSERT_EQ(gk::WriteSurface(owner(out), grey.data(), grey.size()), 0);
        Aim(ecc);
        if (small) ecc.SetEyeRect({10, 10, 6, 4}, {150, 100, 40, 20});
        EXPECT_EQ(ecc.Run({in, out}, "", false, {}), small ? GK_NOT_BUILT : 0);
        EXPECT_EQ(Read(owner(out)), Read(owner(in)))
            << (in == textured) << (out == plain) << !in.host << !out.host << small;
      }
    }
  }
  gk::DestroySurface(device_.get(), textured);
  gk::DestroySurface(device_.get(), plain);
}

// One mask for both eyes, the left eye's mirrored back as its tile was.
TEST_F(EyeContactRun, BothEyesShareTheirMaskMirrored) {
  EccWrapper ecc(Params());
  Aim(ecc);
  ASSERT_EQ(ecc.Run({input_, input_}, "", false, {}), 0);
  const MotionPlanes& motion = ecc.Motion();
  float largest = 0;
  for (int r = 0; r < kPlaneHeight; ++r) {
    for (int c = 0; c < kPlaneWidth; ++c) {
      const float left = motion.mask[0][r * kPlaneWidth + c];
      ASSERT_EQ(left, motion.mask[1][r * kPlaneWidth + kPlaneWidth - 1 - c]) << r << " " << c;
      largest = std::max(largest, left);
    }
  }
  EXPECT_GT(largest, 0.0f);
}

TEST_F(EyeContactRun, EyesAtTheFrameEdgeAreCorrectedWithinIt) {
  EccWrapper ecc(Params());
  for (int i = 0; i < 12; ++i) {
    ecc.SetEyeRect({-30, -10, 60, 30}, {kWidth - 40, kHeight - 20, 60, 30});
    ASSERT_EQ(ecc.Run({input_, input_}, "", false, {}), 0);
  }
}

// A surface of an odd width has rows one byte longer than its pixels; the eyes are corrected all the same.
TEST_F(EyeContactRun, AnOddWidthIsCorrectedInItsRows) {
  constexpr int kOdd = kWidth + 1, kPitch = kWidth + 2;
  const std::vector<uint8_t> packed = fixtures::PortraitFrame(kOdd, kHeight, {portrait_});
  std::vector<uint8_t> pitched(size_t(kPitch) * (kHeight + kHeight / 2));
  for (int row = 0; row < kHeight + kHeight / 2; ++row) {
    const int bytes = row < kHeight ? kOdd : kOdd + 1;  // a chroma row holds 161 pairs
    std::copy_n(&packed[row < kHeight ? size_t(row) * kOdd : kOdd * kHeight + size_t(row - kHeight) * bytes],
                bytes, &pitched[size_t(row) * kPitch]);
  }
  gk::Surface odd = gk::CreateSurface2DUP(device_.get(), kOdd, kHeight, gk::Format::kNv12, nullptr);
  ASSERT_EQ(odd.pitch, kPitch);
  EccWrapper ecc(Params());
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(gk::WriteSurface(odd, pitched.data(), pitched.size()), 0);
    Aim(ecc);
    ASSERT_EQ(ecc.Run({odd, odd}, "", false, {}), 0);
  }
  std::vector<uint8_t> after(pitched.size());
  ASSERT_EQ(gk::ReadSurface(odd, after.data(), after.size()), 0);
  gk::DestroySurface(device_.get(), odd);
  // The left eye changed, the rows below the face did not.
  const std::vector<int> eye = portrait_.EyeRegion(10, 14);
  int inside = 0, below = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kPitch; ++x) {
      const size_t at = size_t(y) * kPitch + x;
      const bool in_eye = x >= eye[0] && x < eye[0] + eye[2] && y >= eye[1] && y < eye[1] + eye[3];
      inside += in_eye && after[at] != pitched[at];
      below += y >= 200 && after[at] != pitched[at];
    }
  }
  EXPECT_GT(inside, 0);
  EXPECT_EQ(below, 0);
  EXPECT_EQ(after[size_t(kPitch) * 10 + kOdd], pitched[size_t(kPitch) * 10 + kOdd]);
}

TEST_F(EyeContactRun, WeightsThatAreNotNumbersDoNoHarm) {
  const std::string path = testing::TempDir() + "/nan_weights_" + std::to_string(getpid()) + ".bin";
  {
    std::vector<float> nan(kEccWeightBytes / 4, std::numeric_limits<float>::quiet_NaN());
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(nan.data(), 4, nan.size(), file);
    std::fclose(file);
  }
  EccWrapper ecc(Params(), path);
  for (int i = 0; i < 12; ++i) {
    Aim(ecc);
    ASSERT_EQ(ecc.Run({input_, input_}, "", false, {}), 0);
    EXPECT_TRUE(std::isfinite(ecc.Parameters().weight));
  }
  EXPECT_EQ(Read(input_), picture_);
  std::remove(path.c_str());
}

// The motion filter steps on by one frame's rate on each power-saving frame, from where the last frame left
// it. The sum of both eyes' vertical motion is that of the filtered network planes, whatever the blend
// between the eyes, which follows the glasses weight.
TEST_F(EyeContactRun, PowerSavingFramesPredictOneFrameAhead) {
  EccWrapper ecc(Params());
  std::vector<std::vector<float>> v;
  for (int i = 0; i < 9; ++i) {
    Restore();
    ecc.SetPowerSavingMode(i >= 6 ? 1 : 0);
    Aim(ecc);
    ASSERT_EQ(ecc.Run({input_, input_}, "", false, {}), 0);
    std::vector<float> sum = ecc.Motion().v[0];
    for (int k = 0; k < kPlaneSize; ++k) sum[k] += ecc.Motion().v[1][k];
    v.push_back(sum);
  }
  float moved = 0;
  for (int k = 0; k < kPlaneSize; ++k) {
    const float step = v[6][k] - v[5][k];
    moved = std::max(moved, std::abs(step));
    ASSERT_NEAR(v[7][k] - v[6][k], step, 1e-5f) << k;
    ASSERT_NEAR(v[8][k] - v[7][k], step, 1e-5f) << k;
  }
  EXPECT_GT(moved, 0.0f);
}

// The lid opening that stops the warp on a closing lid is the network's measurement of the frame, not the
// mask that the motion filter smooths over frames from rest: open eyes count as open from the first frame.
TEST_F(EyeContactRun, OpenEyesCountAsOpenFromTheFirstFrame) {
  EccWrapper ecc(Params());
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Restore();
    Aim(ecc);
    gk::test::LogCapture log;
    gk::Logger::SetLevel(gk::kDebug);
    EXPECT_EQ(ecc.Run({input_, input_}, "", false, {}), 0);
    gk::Logger::SetLevel(gk::kInfo);
    float open = -1;
    for (const std::string& line : log.lines) {
      const size_t at = line.find(" open ");
      if (line.find("ECC face") != std::string::npos && at != std::string::npos)
        open = std::stof(line.substr(at + 6));
    }
    EXPECT_FLOAT_EQ(open, 1.0f);
  }
}

// The sharpening follows the motion that the warp applies: at next to no strength the eyes are left as they
// are, so that the correction fades in and out without a jump.
TEST_F(EyeContactRun, SharpeningFadesWithTheStrength) {
  GkQueue* queue = nullptr;
  ASSERT_EQ(device_->CreateQueue(queue), 0);
  PipelineParameter p;
  p.nn = {.device = device_.get(), .program = nn_.get(), .queue = queue};
  p.cv = {.device = device_.get(), .program = cv_.get(), .queue = queue};
  p.sp = {.device = device_.get(), .program = sp_.get(), .queue = queue};
  const std::vector<int> l = portrait_.EyeRegion(10, 14), r = portrait_.EyeRegion(18, 22);
  p.left = {l[0], l[1], l[2], l[3]};
  p.right = {r[0], r[1], r[2], r[3]};
  InStreamer in(p);
  OutStreamer out(p);
  ASSERT_TRUE(in.IsBuilt() && out.IsBuilt());
  ASSERT_EQ(in.Load(in.SplitWeights(LoadEccWeights(""))), 0);
  gk::Surfaces between = {in.CreateBGRA(kCropSize, kCropSize), in.CreateBGRA(kCropSize, kCropSize)};
  for (int i = 0; i < 6; ++i) between.push_back(in.CreateR32F(kPlaneWidth, kPlaneHeight));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(in({input_}, {}, between).ExecuteSync(5000), 0);
  std::vector<int> changes;
  for (const float strength : {0.001f, 0.5f, 1.0f}) {
    Restore();
    p.weight = strength;
    ASSERT_EQ(out.Reset(p), 0);
    ASSERT_EQ(out(between, {}, {input_}).ExecuteSync(5000), 0);
    changes.push_back(Changes(Read(input_)).first);
  }
  EXPECT_LE(changes[0], 1);
  EXPECT_LT(changes[1], changes[2]);
  EXPECT_GT(changes[2], 10);
}

TEST(EyeGaze, SummarisesTheMotion) {
  struct Case {
    float left_u, right_u, left_v, right_v;
    float x, y;
  };
  // The left eye's horizontal motion counts negated; vertical gaze is half the column mean.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},
      {-2, 2, 0, 0, 2, 0},
      {0, 0, 1, 1, 0, 0.5f},
      {0, -3, 0, 0, -1.5f, 0},
  };
  for (const Case& c : cases) {
    MotionPlanes m;
    std::fill(m.u[0].begin(), m.u[0].end(), c.left_u);
    std::fill(m.u[1].begin(), m.u[1].end(), c.right_u);
    std::fill(m.v[0].begin(), m.v[0].end(), c.left_v);
    std::fill(m.v[1].begin(), m.v[1].end(), c.right_v);
    const std::vector<float> gaze = GazeOf(m);
    EXPECT_FLOAT_EQ(gaze[0], c.x);
    EXPECT_FLOAT_EQ(gaze[1], c.y);
  }
}

TEST(WeightControl, HealthRampsInAndPenaltyStillRaisesTheCounter) {
  gk::OwnedDevice device = gk::MakeDevice();
  EccWrapper ecc({.device = device.get()});
  const float expected[] = {0, 1.0f / 60, 0.35f, 41.0f / 60, 1, 1};
  for (float w : expected) EXPECT_NEAR(ecc.HealthControl(1.0f), w, 1e-5f);
  ecc.ResetHealth();
  // Below the threshold the stored negative penalty is subtracted: the counter rises by 2.6.
  EXPECT_NEAR(ecc.HealthControl(0.3f), 0.0f, 1e-6f);
  EXPECT_NEAR(ecc.HealthControl(0.3f), 0.3f * (5.2f - 3.9f) / 6.0f, 1e-5f);
}

// The strength follows the classifier's two correcting classes, the face and the motion; of the eyes' own
// measures only dark lenses take it away (a closing lid is cut on its frame by Run).
TEST(WeightControl, OnlyDarkLensesTakeTheStrengthBesidesTheChain) {
  const struct {
    const char* what;
    EyeSafety safety;
    bool corrected;
  } cases[] = {
      {"eyes as they should be", {}, true},
      {"dark lenses", {.lens = 0}, false},
      {"shut lids", {.open = 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gk::OwnedDevice device = gk::MakeDevice();
    EccWrapper ecc({.device = device.get()});
    ecc.SetSafety(c.safety);
    // The face and the motion weigh 1: the strength settles at the correcting classes' share.
    for (int frame = 0; frame < 40; ++frame) ecc.ControlWeight({0.75f, 0.25f, 0.0f}, nullptr);
    if (c.corrected) {
      EXPECT_NEAR(ecc.Parameters().weight, 0.25f, 0.02f);
    } else {
      EXPECT_EQ(ecc.Parameters().weight, 0.0f);
    }
  }
}

// Where the classifier all but leaves the eyes alone, its remainder does not warp them.
TEST(WeightControl, AClassifierThatAllButLeavesTheEyesAloneTakesTheStrength) {
  const struct { float correcting, weight; } cases[] = {{0.12f, 0.0f}, {0.2f, 0.1f}, {0.3f, 0.3f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.correcting);
    gk::OwnedDevice device = gk::MakeDevice();
    EccWrapper ecc({.device = device.get()});
    for (int frame = 0; frame < 40; ++frame)
      ecc.ControlWeight({1 - c.correcting, c.correcting, 0.0f}, nullptr);
    EXPECT_NEAR(ecc.Parameters().weight, c.weight, 0.01f);
  }
}

TEST(WeightControl, ClassifierAtTheLowThresholdPassesUnfiltered) {
  gk::OwnedDevice device = gk::MakeDevice();
  EccWrapper ecc({.device = device.get()});
  const auto [ng, glass] = ecc.NgControl(0.1f, 0.3f);
  EXPECT_FLOAT_EQ(ng, 0.1f);
  EXPECT_FLOAT_EQ(glass, 0.3f);
  // Above it the glasses filter moves from its start, 0.5, towards the value.
  const auto [ng2, glass2] = ecc.NgControl(1.0f, 0.0f);
  EXPECT_FLOAT_EQ(ng2, 1.0f);
  EXPECT_NEAR(glass2, 0.45f, 1e-5f);
}

}  // namespace
}  // namespace ecc

namespace ecc {
namespace {

// Both eyes: a checker of the given luma step (0 is flat grey), lids open or shut, each eye's horizontal
// motion in the frame's sense before the blend between the eyes.
EyeSafety SafetyOf(float step, float lid_logit, float left_move, float right_move) {
  constexpr float kBlending = 0.6f;
  std::array<std::vector<uint8_t>, 2> eyes;
  MotionPlanes motion;
  for (int eye = 0; eye < 2; ++eye) {
    for (int i = 0; i < kPlaneSize; ++i) {
      const auto luma = static_cast<uint8_t>(100 + ((i / kPlaneWidth + i % kPlaneWidth) % 2 ? step : 0.0f));
      eyes[eye].insert(eyes[eye].end(), {luma, luma, luma, 255});
      // Each eye takes b/2 of the other's motion; the left one's is stored in its mirrored tile's sign.
      const float own = eye == 0 ? left_move : right_move, other = eye == 0 ? right_move : left_move;
      const float blended = (1 - kBlending / 2) * own + kBlending / 2 * other;
      motion.u[eye][i] = eye == 0 ? -blended : blended;
      motion.mask[eye][i] = 1.0f / (1.0f + std::exp(-lid_logit));
    }
  }
  const float opening = 1.0f / (1.0f + std::exp(-lid_logit));
  return EyeSafety::Of(eyes, {opening, opening});
}

TEST(EyeSafety, LeavesAloneDarkLensesAndShutLids) {
  const struct {
    const char* what;
    float step, lid, left, right;
    float open, lens;
  } cases[] = {
      {"open textured eyes moving together", 60, 3, 1.5f, 1.5f, 1, 1},
      {"flat dark lenses", 2, 3, 1.5f, 1.5f, 1, 0},
      {"shut lids", 60, -6, 0, 0, 0, 1},
      {"eyes moving apart", 60, 3, -3.0f, 3.0f, 1, 1},
      {"one eye moving", 60, 3, 0.0f, 3.0f, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const EyeSafety s = SafetyOf(c.step, c.lid, c.left, c.right);
    EXPECT_NEAR(s.open, c.open, 1e-3f);
    EXPECT_NEAR(s.lens, c.lens, 1e-3f);
  }
}

}  // namespace
}  // namespace ecc
