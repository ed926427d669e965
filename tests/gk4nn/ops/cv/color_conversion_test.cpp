/*
 * Tests colour conversion against a plain definition of it in floating point. ToYuv and ToBgr
 * apply the BT.601 formulas to one pixel, and Convert runs them over a region, repeating the edge
 * of the source where the region passes it and leaving the rest of the destination alone. The
 * tests compare the module with Convert on awkward shapes, in place and on a large image. Others
 * check exact round trips of grey, the refusal of unknown conversions, and how a region is split
 * into threads and replaced by Reset.
 */
#include "gk4nn/ops/cv/color_conversion.h"

#include <cmath>

#include "tests/gk4nn/ops/cv/image_test.h"

namespace gk::test {
namespace {

using vis::ColorConversionParameter;

// BT.601 from its definition: luma weights 0.299 and 0.114, luma on [16, 235], chroma on [16, 240].
struct Yuv {
  double y, u, v;
};
// The divisors 1.772 and 1.402 are 2 * (1 - 0.114) and 2 * (1 - 0.299), which bring the colour
// differences to half the range either way. Pure blue has a luma of 29.07, so u = 128 + 224 *
// 225.93 / 1.772 / 255 = 240, the top of the chroma range.
Yuv ToYuv(double b, double g, double r) {
  const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
  return {16 + 219 * luma / 255, 128 + 224 * (b - luma) / 1.772 / 255, 128 + 224 * (r - luma) / 1.402 / 255};
}
// Red and blue follow directly from the chroma, and green is what the luma equation leaves over,
// divided by its weight 0.587. Results can fall outside 0 to 255, so they go through Byte before
// they are stored.
std::array<double, 3> ToBgr(double y, double u, double v) {
  const double luma = (y - 16) * 255 / 219, cb = (u - 128) * 255 / 224, cr = (v - 128) * 255 / 224;
  const double r = luma + 1.402 * cr, b = luma + 1.772 * cb;
  return {b, (luma - 0.299 * r - 0.114 * b) / 0.587, r};
}
float Byte(double value) { return static_cast<float>(std::clamp(std::round(value), 0.0, 255.0)); }

// The plain conversion of the region at (x, y) of `in` into the top-left corner of `out`.
void Convert(int conversion, const Image& in, int x, int y, int width, int height, Image& out) {
  const ImagePlane& source = in.planes[0];
  ImagePlane& target = out.planes[0];
  // The smaller of region and destination decides what is written: a 33x17 region into a 30x15
  // image gives 30x15 pixels, and a larger destination keeps its other pixels.
  const int columns = std::min(width, target.width), rows = std::min(height, target.height);
  // Pairs are found from the position in the source, not in the region: with x = 3, columns 0 and
  // 1 use pairs 1 and 2. The shift rounds down for negative positions too, where a division would
  // round toward zero.
  const auto chroma = [&](int i, int j, int c) {
    return in.planes[1].Clamped((x + i) >> 1, (y + j) >> 1, c);
  };
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < columns; ++i) {
      const auto pixel = [&](int c) { return source.Clamped(x + i, y + j, c); };
      switch (conversion) {
        case ColorConversionParameter::kNv12ToBgra:
        case ColorConversionParameter::kYuvaToBgra: {
          const bool nv12 = conversion == ColorConversionParameter::kNv12ToBgra;
          const auto bgr =
              ToBgr(pixel(0), nv12 ? chroma(i, j, 0) : pixel(1), nv12 ? chroma(i, j, 1) : pixel(2));
          for (int c = 0; c < 3; ++c) target.at(i, j, c) = Byte(bgr[c]);
          // The fourth channel becomes opaque, also for a four-channel source, whose own fourth
          // channel is dropped.
          target.at(i, j, 3) = 255;
          break;
        }
        case ColorConversionParameter::kBgraToYuva: {
          const Yuv yuv = ToYuv(pixel(0), pixel(1), pixel(2));
          target.at(i, j, 0) = Byte(yuv.y), target.at(i, j, 1) = Byte(yuv.u),
                          target.at(i, j, 2) = Byte(yuv.v);
          target.at(i, j, 3) = pixel(3);
          break;
        }
        // Only the luma is written per pixel; the chroma needs whole blocks and follows after the
        // loops.
        case ColorConversionParameter::kBgraToNv12:
          target.at(i, j) = Byte(ToYuv(pixel(0), pixel(1), pixel(2)).y);
          break;
        case ColorConversionParameter::kNv12ToYuva:
          target.at(i, j, 0) = pixel(0), target.at(i, j, 1) = chroma(i, j, 0),
                          target.at(i, j, 2) = chroma(i, j, 1);
          target.at(i, j, 3) = 255;
          break;
        case ColorConversionParameter::kFloatToGray4:
          for (int c = 0; c < 3; ++c) target.at(i, j, c) = Byte(pixel(0) * 255);
          target.at(i, j, 3) = 255;
          break;
        case ColorConversionParameter::kGray4ToFloat:
          // Channel 1 alone is read. The random source has other values in its other channels, so
          // a module that reads one of those does not match.
          target.at(i, j) = pixel(1) / 255;
          break;
      }
    }
  }
  if (conversion != ColorConversionParameter::kBgraToNv12) return;
  // Each chroma pair is the mean of its block; a last odd row or column stands for its pair.
  ImagePlane& pairs = out.planes[1];
  for (int k = 0; k < std::min((rows + 1) / 2, pairs.height); ++k) {
    for (int m = 0; m < std::min((columns + 1) / 2, pairs.width); ++m) {
      double b = 0, g = 0, r = 0;
      // Blocks start at the region's origin, even when that is odd. With three rows the last block
      // takes row 2 twice, so the division by 4 below still gives the mean.
      for (const int j : {2 * k, std::min(2 * k + 1, rows - 1)}) {
        for (const int i : {2 * m, std::min(2 * m + 1, columns - 1)}) {
          b += source.Clamped(x + i, y + j, 0), g += source.Clamped(x + i, y + j, 1);
          r += source.Clamped(x + i, y + j, 2);
        }
      }
      const Yuv yuv = ToYuv(b / 4, g / 4, r / 4);
      pairs.at(m, k, 0) = Byte(yuv.u), pairs.at(m, k, 1) = Byte(yuv.v);
    }
  }
}

class ColorConversionTest : public ImageTest {};

// Region sizes and origins, the source and destination sizes: odd sizes, a tiny image, a region over the
// edge of the source, a destination larger than the region and one that is smaller.
struct Shape {
  int width, height, x, y, source_width, source_height, target_width, target_height;
};
// The fourth shape starts at (-6, -3), so its first six columns and three rows repeat the edge of
// the source. The fifth passes the right and bottom edges and is cut to 30x15, whose odd height
// also leaves half a chroma block.
constexpr Shape kShapes[] = {
    {4, 2, 0, 0, 4, 2, 4, 2},        {40, 3, 4, 1, 64, 6, 40, 3},     {37, 23, 3, 5, 41, 30, 44, 25},
    {24, 10, -6, -3, 20, 9, 24, 10}, {33, 17, 12, 8, 40, 20, 30, 15}, {9, 1, 1, 0, 9, 1, 16, 2},
};

TEST_F(ColorConversionTest, MatchesThePlainDefinitionOnEveryShape) {
  for (const int conversion : {1, 2, 4, 8, 16, 32, 64}) {
    const std::pair<int, int> types = *vis::ConversionTypes(conversion);
    const int source_type = types.first, target_type = types.second;
    for (const Shape& s : kShapes) {
      SCOPED_TRACE(testing::Message() << "conversion " << conversion << ", " << s.width << "x" << s.height
                                      << " at (" << s.x << ", " << s.y << ")");
      const Image source = Image::Random(source_type, s.source_width, s.source_height);
      const Surface in = UploadImage(source);
      ForEachInstructionSet([&] {
        const Surface out = BlankImage(target_type, s.target_width, s.target_height);
        // Starting from the blank output makes the comparison cover the pixels that the module
        // must not touch; on a float plane these are NaN, which Near accepts only on both sides.
        Image expected = DownloadImage(out, target_type);
        Convert(conversion, source, s.x, s.y, s.width, s.height, expected);
        vis::module::ColorConversion csc({.ctx = ctx_,
                                          .width = s.width,
                                          .height = s.height,
                                          .conversion = conversion,
                                          .src_x = s.x,
                                          .src_y = s.y});
        ASSERT_EQ(RunModule(csc, {in}, {out}), 0);
        EXPECT_TRUE(
            Near(DownloadImage(out, target_type), expected, target_type == vis::kFloatPlane ? 1e-6f : 1));
      });
    }
  }
}

TEST_F(ColorConversionTest, ConvertsFourChannelYuvInPlace) {
  const Image yuva = Image::Random(vis::kYuva, 19, 7);
  const Surface surface = UploadImage(yuva);
  Image expected(vis::kBgra, 19, 7);
  Convert(ColorConversionParameter::kYuvaToBgra, yuva, 0, 0, 19, 7, expected);
  vis::module::ColorConversion csc({.ctx = ctx_,
                                    .width = 19,
                                    .height = 7,
                                    .conversion = ColorConversionParameter::kYuvaToBgra,
                                    .option = 2});
  ASSERT_EQ(RunModule(csc, {surface}, {surface}), 0);
  EXPECT_TRUE(Near(DownloadImage(surface, vis::kBgra), expected, 1));
}

TEST_F(ColorConversionTest, KeepsGreyAndTheEndsOfTheRange) {
  // Limited-range black, white and mid grey are exact both ways.
  for (const uint8_t grey : {0, 128, 255}) {
    Image bgra(vis::kBgra, 2, 2);
    for (size_t i = 0; i < bgra.planes[0].values.size(); ++i)
      bgra.planes[0].values[i] = i % 4 == 3 ? 255 : grey;
    const Surface nv12 = BlankImage(vis::kNv12, 2, 2), back = BlankImage(vis::kBgra, 2, 2);
    vis::module::ColorConversion to_nv12({.ctx = ctx_, .width = 2, .height = 2, .conversion = 8});
    vis::module::ColorConversion to_bgra({.ctx = ctx_, .width = 2, .height = 2, .conversion = 4});
    ASSERT_EQ(RunModule(to_nv12, {UploadImage(bgra)}, {nv12}), 0);
    ASSERT_EQ(RunModule(to_bgra, {nv12}, {back}), 0);
    const Image yuv = DownloadImage(nv12, vis::kNv12);
    // A grey of 128 gives 16 + 109.93, stored as 126, and 126 turns back into 128.08, which rounds
    // to 128. The chroma is 128 because the three luma weights sum to 1.
    EXPECT_EQ(yuv.planes[0].at(0, 0), 16 + std::round(219 * grey / 255.0));
    EXPECT_EQ(yuv.planes[1].at(0, 0, 0), 128);
    EXPECT_TRUE(Near(DownloadImage(back, vis::kBgra), bgra, 0));
  }
}

TEST_F(ColorConversionTest, RefusesUnknownConversionsWhenCalled) {
  const Surface in = BlankImage(vis::kNv12, 8, 8), out = BlankImage(vis::kBgra, 8, 8);
  // The conversions tested above are single bits from 1 to 64, so 3 is two of them at once and 128
  // is one past the last. The module still builds and fails only when called.
  for (const int conversion : {0, 3, 128}) {
    vis::module::ColorConversion csc({.ctx = ctx_, .width = 8, .height = 8, .conversion = conversion});
    ASSERT_TRUE(csc.IsBuilt());
    EXPECT_EQ(csc({in}, {}, {out}).Status(), GK_FAILURE);
  }
}

TEST_F(ColorConversionTest, CoversTheRegionInBlocksOfEight) {
  vis::module::ColorConversion csc({.ctx = ctx_, .width = 9, .height = 1, .conversion = 4});
  const auto& layer = csc.GetLayers()[0];
  // Nine columns need two blocks of eight, the second mostly empty; the 8x8 region after the reset
  // needs one.
  EXPECT_EQ(layer->Threads(), (ThreadSpace{2, 1}));
  EXPECT_THAT(layer->GetName(), testing::StartsWith("ColorConversion/color_convert:"));
  // A soft rebuild takes another conversion and region into the same layer.
  const std::string name = layer->GetName();
  ASSERT_EQ(csc.Reset(ColorConversionParameter{.ctx = ctx_, .width = 8, .height = 8, .conversion = 8}), 0);
  EXPECT_EQ(csc.GetLayers()[0], layer);
  EXPECT_EQ(layer->Threads(), (ThreadSpace{1, 1}));
  EXPECT_EQ(layer->GetName(), name);
}

}  // namespace
}  // namespace gk::test

namespace gk::test {
namespace {

TEST_F(ColorConversionTest, SharesLargeImagesOutAmongTheCores) {
  for (const int conversion :
       {ColorConversionParameter::kNv12ToBgra, ColorConversionParameter::kBgraToNv12}) {
    const std::pair<int, int> types = *vis::ConversionTypes(conversion);
    const int source_type = types.first, target_type = types.second;
    const Image source = Image::Random(source_type, 1280, 720);
    const Surface out = BlankImage(target_type, 1280, 720);
    Image expected = DownloadImage(out, target_type);
    // The region is the full image, so a strip that is skipped or starts on the wrong row leaves a
    // difference, which Near reports with its position.
    Convert(conversion, source, 0, 0, 1280, 720, expected);
    vis::module::ColorConversion csc({.ctx = ctx_, .width = 1280, .height = 720, .conversion = conversion});
    ASSERT_EQ(RunModule(csc, {UploadImage(source)}, {out}), 0);
    EXPECT_TRUE(Near(DownloadImage(out, target_type), expected, 1));
  }
}

}  // namespace
}  // namespace gk::test
