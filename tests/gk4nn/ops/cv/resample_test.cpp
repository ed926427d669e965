/*
 * Checks the resample module against a plain definition of scaling, then its limits, its weight
 * tables and its rebuilds. Most comparisons go through the fixture's Check, which runs the module
 * on a random image and compares the download with what Resize computes in double precision.
 * Further tests look straight at the table layer's indices and weights. The last ones wrap a
 * module in a model and reset it, to see that the model's list of layers follows when the module
 * replaces its own.
 */
#include "gk4nn/ops/cv/resample.h"

#include <cmath>

#include "gk4nn/core/model.h"
#include "gk4nn/ops/cv/blur.h"
#include "tests/gk4nn/ops/cv/image_test.h"

namespace gk::test {
namespace {

using vis::ResampleParameter;

// The value at (x, y) in pixel units, pixel centres at half pixels, reads clamped to the edge.
float Sample(const ImagePlane& plane, double x, double y, int c, bool linear) {
  // Point sampling takes the pixel that contains (x, y), so there is no half pixel to subtract: x
  // = 2.9 reads column 2. Linear sampling at 2.9 mixes columns 2 and 3 with a = 0.4.
  if (!linear) return plane.Clamped(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), c);
  const double left = std::floor(x - 0.5), top = std::floor(y - 0.5);
  const double a = x - 0.5 - left, b = y - 0.5 - top;
  const int i = static_cast<int>(left), j = static_cast<int>(top);
  const double upper = plane.Clamped(i, j, c) * (1 - a) + plane.Clamped(i + 1, j, c) * a;
  const double lower = plane.Clamped(i, j + 1, c) * (1 - a) + plane.Clamped(i + 1, j + 1, c) * a;
  return static_cast<float>(upper * (1 - b) + lower * b);
}

// Output pixel (i, j) samples the source rectangle at the same place relative to its size.
void Resize(const Image& in, const ResampleParameter& p, Image& out) {
  for (size_t k = 0; k < in.planes.size(); ++k) {
    const int shift = k == 0 ? 0 : 1;
    const ImagePlane& from = in.planes[k];
    ImagePlane& to = out.planes[k];
    // The ratio is that of the full sizes and serves chroma as well, since halving both source and
    // destination leaves it unchanged.
    const double sx = double(p.src_width) / p.dst_width, sy = double(p.src_height) / p.dst_height;
    // Rounds odd chroma sizes up, 37 to 19, and crops to the output. Where the output is larger
    // than the scaled size, its further pixels keep what the caller put there.
    const int width = std::min(to.width, (p.dst_width + shift) >> shift);
    const int height = std::min(to.height, (p.dst_height + shift) >> shift);
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; ++i) {
        for (int c = 0; c < to.channels; ++c) {
          // Halving by ldexp keeps the fraction: a source x of 5 starts chroma at 2.5, where an
          // integer shift would lose half a sample.
          const double x = std::ldexp(p.src_x, -shift) + (i + 0.5) * sx,
                       y = std::ldexp(p.src_y, -shift) + (j + 0.5) * sy;
          const float value = Sample(from, x, y, c, p.interpolator != ResampleParameter::kPoint);
          to.at(i, j, c) = in.type == vis::kFloatPlane ? value : std::round(value);
        }
      }
    }
  }
}

// Base of the tests that compare whole images. The output may differ in size from the scaled
// image, so that cropping and untouched margins are checked along with the values.
class ResampleTest : public ImageTest {
 protected:
  // Runs the module and compares with the plain definition.
  void Check(int interpolator, int type, const gkrt::Rect& source, int source_width, int source_height,
             int dst_width, int dst_height, int out_width, int out_height, float tolerance) {
    SCOPED_TRACE(testing::Message() << "interpolator " << interpolator << ", type " << type << ", "
                                    << source.width << "x" << source.height << " at (" << source.x << ", "
                                    << source.y << ") to " << dst_width << "x" << dst_height);
    const ResampleParameter p{.ctx = ctx_,
                              .src_x = source.x,
                              .src_y = source.y,
                              .src_width = source.width,
                              .src_height = source.height,
                              .dst_width = dst_width,
                              .dst_height = dst_height,
                              .interpolator = interpolator,
                              .channel_type = type};
    const Image image = Image::Random(type, source_width, source_height);
    const Surface in = UploadImage(image);
    ForEachInstructionSet([&] {
      const Surface out = BlankImage(type, out_width, out_height);
      Image expected = DownloadImage(out, type);
      // The table and two-step variants are other ways to compute linear scaling, so whatever is
      // not point sampling is held to the linear definition.
      ResampleParameter plain = p;
      plain.interpolator =
          interpolator == ResampleParameter::kPoint ? ResampleParameter::kPoint : ResampleParameter::kLinear;
      Resize(image, plain, expected);
      vis::module::Resample resample(p);
      ASSERT_TRUE(resample.IsBuilt());
      ASSERT_EQ(RunModule(resample, {in}, {out}), 0);
      EXPECT_TRUE(Near(DownloadImage(out, type), expected, tolerance));
    });
  }
};

// Sizes down and up, odd sizes, tiny images, rectangles that start left of and above the image or end past
// it, and outputs larger or smaller than the scaled size.
struct Shape {
  gkrt::Rect source;
  // The source sizes are those of the image, which the rectangle may overrun; dst is the size that
  // the rectangle is scaled to, and out that of the surface written.
  int source_width, source_height, dst_width, dst_height, out_width, out_height;
};
// The third shape starts at (-2, -1) and leaves 4 columns and 3 rows of its 44x30 output
// unwritten. The fifth reads to column 44 of a 40 wide image and loses 3 columns and 1 row to its
// 20x40 output. The first shrinks by four each way, as far as the tables go downwards.
constexpr Shape kShapes[] = {
    {{0, 0, 64, 36}, 64, 36, 16, 9, 16, 9},     {{0, 0, 10, 6}, 10, 6, 37, 23, 37, 23},
    {{-2, -1, 30, 20}, 28, 19, 40, 27, 44, 30}, {{5, 3, 4, 2}, 9, 5, 4, 2, 4, 2},
    {{11, 7, 33, 21}, 40, 25, 23, 41, 20, 40},  {{0, 0, 3, 1}, 3, 1, 9, 4, 9, 4},
};

TEST_F(ResampleTest, SamplesLikeThePlainDefinition) {
  for (const int interpolator :
       {ResampleParameter::kPoint, ResampleParameter::kLinear, ResampleParameter::kTable}) {
    for (const int type : {vis::kFloatPlane, vis::kBytePlane, vis::kNv12, vis::kBgra}) {
      for (const Shape& s : kShapes) {
        if (interpolator == ResampleParameter::kTable && s.source.x < 0)
          continue;  // its tables clamp columns
        Check(interpolator, type, s.source, s.source_width, s.source_height, s.dst_width, s.dst_height,
              s.out_width, s.out_height, type == vis::kFloatPlane ? 1e-4f : 1);
      }
    }
  }
}

TEST_F(ResampleTest, DoublesInTwoSteps) {
  for (const int type : {vis::kNv12, vis::kBgra, vis::kFloatPlane}) {
    // The odd 13x7 leaves chroma 7x4 in and 13x7 out, so there chroma does not double exactly in
    // size.
    for (const auto& [w, h] : {std::pair{16, 8}, {13, 7}, {4, 2}}) {
      Check(ResampleParameter::kTwoStep, type, {0, 0, w, h}, w, h, 2 * w, 2 * h, 2 * w, 2 * h,
            type == vis::kFloatPlane ? 1e-4f : 1);
    }
  }
}

TEST_F(ResampleTest, CopiesExactlyAtTheSameSizeAlsoInPlace) {
  for (const int type : {vis::kNv12, vis::kBgra, vis::kFloatPlane}) {
    for (const int interpolator : {ResampleParameter::kPoint, ResampleParameter::kLinear}) {
      const Image image = Image::Random(type, 41, 23);
      const Surface in = UploadImage(image), out = BlankImage(type, 41, 23);
      vis::module::Resample copy({.ctx = ctx_,
                                  .src_width = 41,
                                  .src_height = 23,
                                  .dst_width = 41,
                                  .dst_height = 23,
                                  .interpolator = interpolator,
                                  .channel_type = type});
      // With equal sizes the step is 41 / 41 = 1 and samples fall on pixel centres, x = i + 0.5.
      // The linear weight a is then 0, both interpolators return the pixel itself, and no
      // tolerance is needed.
      ASSERT_EQ(RunModule(copy, {in}, {out}), 0);
      EXPECT_TRUE(Near(DownloadImage(out, type), image, 0));
      ASSERT_EQ(RunModule(copy, {in}, {in}), 0);
      EXPECT_TRUE(Near(DownloadImage(in, type), image, 0));
    }
  }
}

TEST_F(ResampleTest, RefusesUnknownInterpolatorsAndChannelTypes) {
  LogCapture log;
  for (const int interpolator : {4, 5, -1}) {
    vis::module::Resample resample({.ctx = ctx_,
                                    .src_width = 8,
                                    .src_height = 8,
                                    .dst_width = 8,
                                    .dst_height = 8,
                                    .interpolator = interpolator});
    EXPECT_FALSE(resample.IsBuilt());
  }
  // Three builds are refused but two such lines expected, so a refusal need not leave this
  // message. The count comes before the builds below, whose own messages must not enter it.
  EXPECT_EQ(
      std::ranges::count_if(
          log.lines, [](const auto& line) { return line.find("Invalid interpolator type") != line.npos; }),
      2);
  vis::module::Resample table({.ctx = ctx_,
                               .src_width = 8,
                               .src_height = 8,
                               .dst_width = 8,
                               .dst_height = 8,
                               .interpolator = ResampleParameter::kTable,
                               .channel_type = 2});
  EXPECT_FALSE(table.IsBuilt());
  // The refused layer stays in the module's list, so a list that is not empty does not mean that
  // the build succeeded.
  EXPECT_EQ(table.GetLayers().size(), 1u);
  // Zero sizes would divide by zero.
  vis::module::Resample empty(
      {.ctx = ctx_, .src_width = 8, .src_height = 8, .dst_width = 0, .dst_height = 8});
  EXPECT_FALSE(empty.IsBuilt());
}

TEST_F(ResampleTest, TablesShrinkByAtMostEightAcrossAndFourDown) {
  const auto builds = [&](int src_width, int src_height, int dst_width, int dst_height,
                          int type = vis::kNv12) {
    return vis::module::Resample({.ctx = ctx_,
                                  .src_width = src_width,
                                  .src_height = src_height,
                                  .dst_width = dst_width,
                                  .dst_height = dst_height,
                                  .interpolator = ResampleParameter::kTable,
                                  .channel_type = type})
        .IsBuilt();
  };
  // Exactly at both limits: 80 / 10 = 8 across and 40 / 10 = 4 down. One source pixel more in
  // either direction must fail.
  EXPECT_TRUE(builds(80, 40, 10, 10));
  EXPECT_FALSE(builds(81, 40, 10, 10));
  EXPECT_FALSE(builds(80, 41, 10, 10));
  // The tables hold 8,192 pairs of weights.
  EXPECT_TRUE(builds(2048, 8, 2048, 8, vis::kBgra));
  // BGRA takes four entries per output column, one for each channel: 2048 x 4 = 8,192 just fits,
  // while 2049 x 4 = 8,196 does not. The next line overruns the limit by a single row instead.
  EXPECT_FALSE(builds(2049, 8, 2049, 8, vis::kBgra));
  EXPECT_FALSE(builds(8, 8193, 8, 8193));
}

TEST_F(ResampleTest, TablesUseHalfPixelCentresClampedOnTheColumns) {
  vis::module::Resample up({.ctx = ctx_,
                            .src_width = 2,
                            .src_height = 2,
                            .dst_width = 4,
                            .dst_height = 4,
                            .interpolator = ResampleParameter::kTable,
                            .channel_type = vis::kBgra});
  const auto table = std::dynamic_pointer_cast<vis::layer::ResampleTable>(up.GetLayers().at(0));
  ASSERT_TRUE(table);
  // Output columns 0 to 2 start from source column 0 and have a right neighbour to mix in. Column
  // 3 stands on the last source column and has none, so it is not counted.
  EXPECT_EQ(table->valid_width(), 3);
  EXPECT_EQ(table->Threads(), (ThreadSpace{2, 2}));
  std::vector<int> columns;
  std::vector<float> weights;
  // Indices count values, not pixels: entry 4 * x + 1 is channel 1 of output column x, and 5 = 4 *
  // 1 + 1 is channel 1 of source column 1. Weights come in pairs, hence the step of 8, and the
  // second of a pair belongs to the right neighbour.
  for (int x = 0; x < 4; ++x) columns.push_back(table->column_index()[4 * x + 1]);
  for (int x = 0; x < 4; ++x) weights.push_back(table->column_weight()[8 * x + 1]);
  EXPECT_THAT(columns, testing::ElementsAre(1, 1, 1, 5));
  // Source positions are (x + 0.5) / 2 - 0.5 = -0.25, 0.25, 0.75 and 1.25. The outer two lie
  // beyond the pixel centres and are clamped, which leaves their right neighbour a weight of 0.
  EXPECT_THAT(weights, testing::ElementsAre(0, 0.25f, 0.75f, 0));
  // Rows are not clamped in the tables: position -0.25 stays row -1 with 0.75 on the row below it,
  // so whoever reads the rows must clamp them.
  EXPECT_EQ(table->row_index()[0], -1);
  EXPECT_EQ(table->row_weight()[1], 0.75f);

  // This reset stays within the table family, and the pointer taken before it must show the new
  // tables: the layer is rebuilt in place, not replaced.
  ASSERT_EQ(up.Reset(ResampleParameter{.ctx = ctx_,
                                       .src_width = 1,
                                       .src_height = 2,
                                       .dst_width = 4,
                                       .dst_height = 4,
                                       .interpolator = ResampleParameter::kTable,
                                       .channel_type = vis::kBgra}),
            0);
  EXPECT_EQ(table->valid_width(), 0);
  // Entry 13 = 4 * 3 + 1 is channel 1 of the last output column. With a single source column it
  // can point only at column 0, with the full weight on the first of the pair.
  EXPECT_EQ(table->column_index()[13], 1);
  EXPECT_EQ(table->column_weight()[2 * 13], 1);
}

TEST_F(ResampleTest, ARebuildIntoAnotherFamilyMakesItsLayers) {
  const Image image = Image::Random(vis::kNv12, 20, 10);
  const Surface in = UploadImage(image), out = BlankImage(vis::kNv12, 40, 20);
  ResampleParameter p{.ctx = ctx_, .src_width = 20, .src_height = 10, .dst_width = 40, .dst_height = 20};
  vis::module::Resample resample(p);
  for (const int interpolator :
       {ResampleParameter::kTwoStep, ResampleParameter::kTable, ResampleParameter::kLinear}) {
    p.interpolator = interpolator;
    ASSERT_EQ(resample.Reset(p), 0);
    // The count shows whether layers of the previous family were left behind, as would happen if a
    // rebuild merely added its own.
    EXPECT_EQ(resample.GetLayers().size(), interpolator == ResampleParameter::kTwoStep ? 2u : 1u);
    ASSERT_EQ(RunModule(resample, {in}, {out}), 0);
    Image expected(vis::kNv12, 40, 20);
    ResampleParameter plain = p;
    plain.interpolator = ResampleParameter::kLinear;
    Resize(image, plain, expected);
    EXPECT_TRUE(Near(DownloadImage(out, vis::kNv12), expected, 1));
  }
}

}  // namespace
}  // namespace gk::test

namespace gk::test {
namespace {

TEST_F(ResampleTest, SharesLargeImagesOutAmongTheCores) {
  // Large enough that the rows are spread over the workers; the result must not depend on it.
  Check(ResampleParameter::kLinear, vis::kNv12, {100, 50, 960, 540}, 1280, 720, 1280, 720, 1280, 720, 1);
  // Shrinks by four, so neighbouring output rows read source rows four apart; the case above
  // enlarges by 4/3 from a rectangle inside the image.
  Check(ResampleParameter::kLinear, vis::kBgra, {0, 0, 1280, 720}, 1280, 720, 320, 180, 320, 180, 1);
}

// A model of one module M, which each build inserts again.
template <class M>
class Holder : public ModelOf<typename M::Parameter> {
 public:
  explicit Holder(const typename M::Parameter& p) { this->Construct("Holder", p); }

 private:
  // The same name is used at every build, so GetModule("held") finds the module after a reset as
  // well.
  int Build(const typename M::Parameter& p) override { return this->template InsertModule<M>("held", p); }
  int Call(const Surfaces& inputs, const Surfaces& intermediates, const Surfaces& outputs) override {
    return this->CallModule("held", inputs, intermediates, outputs);
  }
};

// A soft reset into another family makes the module's layers anew; the model holds the new ones, and only
// them, under its name.
template <class M>
void ExpectTheModelFollows(const typename M::Parameter& first, const typename M::Parameter& second) {
  Holder<M> model(first);
  ASSERT_TRUE(model.IsBuilt());
  // A copy, since the reset changes the model's list. Its shared pointers also keep the old layers
  // alive, so a new layer cannot take an old one's address and compare equal.
  const Module::Layers old = model.GetLayers();
  ASSERT_EQ(model.Reset(second), 0);
  const Module::Layers& held = model.GetModule("held")->GetLayers();
  // Without new layers the comparison below would prove nothing, so the test stops here.
  ASSERT_NE(held, old);
  EXPECT_EQ(model.GetLayers(), held);
  for (const auto& layer : model.GetLayers()) EXPECT_THAT(layer->GetName(), ::testing::StartsWith("Holder/"));
}

class ModelOfResampleTest : public ImageTest {};

TEST_F(ModelOfResampleTest, AModelHoldsTheLayersOfAModuleRebuiltIntoAnotherFamily) {
  const ResampleParameter linear{.ctx = ctx_,
                                 .src_width = 16,
                                 .src_height = 8,
                                 .dst_width = 8,
                                 .dst_height = 4,
                                 .channel_type = vis::kBgra};
  // Halving the size stays within the limits of the tables, so the second build can succeed.
  ResampleParameter table = linear;
  table.interpolator = ResampleParameter::kTable;
  ExpectTheModelFollows<vis::module::Resample>(linear, table);
  const vis::BlurParameter gaussian{.ctx = ctx_, .width = 32, .height = 16, .radius = 6};
  vis::BlurParameter box = gaussian;
  box.blur_type = vis::BlurParameter::kBox;
  box.iterations = 3;
  ExpectTheModelFollows<vis::module::Blur>(gaussian, box);
}

}  // namespace
}  // namespace gk::test
