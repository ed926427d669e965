#include <cmath>

#include "gk4nn/ops/nn/concat.h"
#include "gk4nn/ops/nn/depth_space.h"
#include "gk4nn/ops/nn/program.h"
#include "gk4nn/ops/nn/reorder.h"
#include "tests/support/operator_test.h"

namespace gk::test {
namespace {

class ReshapeTest : public OperatorTest {
 protected:
  ReshapeTest() : OperatorTest(nn::Program()) {}

  // The slots of the last row of planes that hold no channel read 0.
  void ExpectZeroSlots(const Surface& surface, const Tensor& shape, int prec, int pitch) {
    const int slots = CeilDiv(shape.channels, pitch) * pitch;
    if (slots == shape.channels) return;
    const Tensor all = Download(surface, Tensor(slots, shape.width, shape.height, shape.batch), prec, pitch);
    for (int b = 0; b < shape.batch; ++b) {
      for (int c = shape.channels; c < slots; ++c)
        EXPECT_EQ(all.at(b, c, 0, shape.width - 1), 0) << "slot " << c;
    }
  }
};

// Channels of both inputs and their pitches, size, batch and precision.
struct Join {
  int first, second, first_pitch, second_pitch, width, height, batch, prec;
};
constexpr Join kJoins[] = {
    {3, 1, 3, 1, 40, 3, 1, 1}, {6, 3, 3, 3, 4, 2, 2, 0}, {8, 1, 4, 1, 5, 7, 1, 1}, {4, 5, 4, 4, 9, 4, 2, 0}};

TEST_F(ReshapeTest, ConcatPutsTheSecondChannelsAfterTheFirst) {
  for (const Join& j : kJoins) {
    SCOPED_TRACE(testing::Message() << j.first << " + " << j.second << " channels, pitches " << j.first_pitch
                                    << ", " << j.second_pitch << ", precision " << j.prec);
    const Tensor a = Tensor::Random(j.first, j.width, j.height, j.batch);
    const Tensor b = Tensor::Random(j.second, j.width, j.height, j.batch);
    Tensor expected(j.first + j.second, j.width, j.height, j.batch);
    expected.Fill([&](int n, int c, int y, int x) {
      return c < j.first ? a.at(n, c, y, x) : b.at(n, c - j.first, y, x);
    });
    nn::module::Concat concat({.ctx = ctx_,
                               .in_channels = {j.first, j.second},
                               .channel_pitch = {j.first_pitch, j.second_pitch, 0},
                               .width = j.width,
                               .height = j.height,
                               .batch = j.batch,
                               .prec = j.prec});
    ASSERT_TRUE(concat.IsBuilt());
    const int pitch = concat.OutputPitch();
    EXPECT_EQ(pitch, ChannelPitch(j.first + j.second));
    const Surface in0 = Upload(a, j.prec, j.first_pitch), in1 = Upload(b, j.prec, j.second_pitch);
    ForEachInstructionSet([&] {
      const Surface out =
          Blank(Tensor(CeilDiv(expected.channels, pitch) * pitch, j.width, j.height, j.batch), j.prec, pitch);
      ASSERT_EQ(RunModule(concat, {in0, in1}, {out}), 0);
      EXPECT_TRUE(Near(Download(out, expected, j.prec, pitch), expected));
      ExpectZeroSlots(out, expected, j.prec, pitch);
    });
  }
}

TEST_F(ReshapeTest, SplitAndInterleaveMoveChannels) {
  for (const int prec : {0, 1}) {
    for (const auto& values : {std::array{6, 2, 3, 1}, {12, 3, 4, 2}, {9, 3, 4, 1}}) {
      const int channels = values[0], pieces = values[1], pitch = values[2], batch = values[3];
      SCOPED_TRACE(testing::Message()
                   << channels << " channels in " << pieces << " pieces, precision " << prec);
      const Tensor in = Tensor::Random(channels, 40, 3, batch);
      const nn::ReorderParameter split_record{.ctx = ctx_,
                                              .in_channels = channels,
                                              .in_pitch = pitch,
                                              .width = 40,
                                              .height = 3,
                                              .batch = batch,
                                              .pieces = pieces,
                                              .prec = prec};
      nn::module::ChannelSplit split(split_record);
      ASSERT_TRUE(split.IsBuilt());
      const int each = channels / pieces, out_pitch = split.OutputPitch();
      Surfaces parts;
      for (int p = 0; p < pieces; ++p) parts.push_back(Blank(Tensor(each, 40, 3, batch), prec, out_pitch));
      ASSERT_EQ(RunModule(split, {Upload(in, prec, pitch)}, parts), 0);
      for (int p = 0; p < pieces; ++p) {
        Tensor expected(each, 40, 3, batch);
        expected.Fill([&](int n, int c, int y, int x) { return in.at(n, p * each + c, y, x); });
        EXPECT_TRUE(Near(Download(parts[p], expected, prec, out_pitch), expected)) << "piece " << p;
      }
      // Interleaving the pieces: channel c of piece p becomes channel c * pieces + p.
      nn::module::InterleaveConcat interleave({.ctx = ctx_,
                                               .in_channels = each,
                                               .in_pitch = out_pitch,
                                               .width = 40,
                                               .height = 3,
                                               .batch = batch,
                                               .pieces = pieces,
                                               .prec = prec});
      const int joined_pitch = interleave.OutputPitch();
      Tensor expected(channels, 40, 3, batch);
      expected.Fill(
          [&](int n, int c, int y, int x) { return in.at(n, c % pieces * each + c / pieces, y, x); });
      const Surface out = Blank(expected, prec, joined_pitch);
      ASSERT_EQ(RunModule(interleave, parts, {out}), 0);
      EXPECT_TRUE(Near(Download(out, expected, prec, joined_pitch), expected));
      ExpectZeroSlots(out, expected, prec, joined_pitch);
    }
  }
  EXPECT_FALSE(
      nn::module::ChannelSplit({.ctx = ctx_, .in_channels = 7, .in_pitch = 4, .width = 8, .height = 8})
          .IsBuilt());
  EXPECT_FALSE(
      nn::module::ChannelSplit({.ctx = ctx_, .in_channels = 8, .in_pitch = 0, .width = 8, .height = 8})
          .IsBuilt());

  // Fewer pieces than the record names: the call fails, and the module says so under its own name.
  LogCapture log;
  nn::module::InterleaveConcat interleave(
      {.ctx = ctx_, .in_channels = 4, .in_pitch = 4, .width = 8, .height = 8, .pieces = 2});
  ASSERT_TRUE(interleave.IsBuilt());
  const Tensor piece(4, 8, 8);
  EXPECT_EQ(interleave({Blank(piece)}, {}, {Blank(Tensor(8, 8, 8))}).Status(), GK_FAILURE);
  EXPECT_THAT(
      log.lines,
      testing::Contains(testing::HasSubstr("GK_NOT_ENOUGH_SURFACE: gk::nn::module::InterleaveConcat::Call")));
}

TEST_F(ReshapeTest, DepthToSpaceReadsChannelCTimesSSPlusDyTimesSPlusDx) {
  for (const auto& values :
       {std::array{4, 2, 4, 1, 1}, {12, 2, 4, 0, 2}, {9, 3, 3, 1, 1}, {18, 3, 3, 0, 1}}) {
    const int channels = values[0], scale = values[1], pitch = values[2], prec = values[3], batch = values[4];
    SCOPED_TRACE(testing::Message() << channels << " channels, scale " << scale << ", precision " << prec);
    const Tensor in = Tensor::Random(channels, 20, 3, batch);
    const nn::DepthSpaceParameter p{.ctx = ctx_,
                                    .batch = batch,
                                    .width = 20,
                                    .height = 3,
                                    .channels = channels,
                                    .in_pitch = pitch,
                                    .scale = scale,
                                    .prec = prec};
    Tensor expected(channels / scale / scale, 20 * scale, 3 * scale, batch);
    expected.Fill([&](int n, int c, int y, int x) {
      return in.at(n, c * scale * scale + y % scale * scale + x % scale, y / scale, x / scale);
    });
    std::unique_ptr<Module> module;
    if (scale == 2) {
      module = std::make_unique<nn::module::DepthToSpace>(p);
    } else {
      module = std::make_unique<nn::module::PixelShuffle>(p);
    }
    ASSERT_TRUE(module->IsBuilt());
    const int out_pitch = module->OutputPitch();
    const Surface out = Blank(expected, prec, out_pitch);
    ASSERT_EQ(RunModule(*module, {Upload(in, prec, pitch)}, {out}), 0);
    EXPECT_TRUE(Near(Download(out, expected, prec, out_pitch), expected));
  }
  EXPECT_FALSE(nn::module::DepthToSpace(
                   {.ctx = ctx_, .width = 8, .height = 8, .channels = 9, .in_pitch = 3, .scale = 3})
                   .IsBuilt());
  EXPECT_FALSE(nn::module::PixelShuffle(
                   {.ctx = ctx_, .width = 8, .height = 8, .channels = 3, .in_pitch = 3, .scale = 2})
                   .IsBuilt());
}

}  // namespace
}  // namespace gk::test
