/*
 * Moves test images between plain float arrays and surfaces, and compares them. An Image holds
 * each plane tightly packed, while a surface has rows a pitch apart with NV12 chroma behind the
 * luma; VisitRows walks both together for UploadImage and DownloadImage. BlankImage makes the
 * surface that an upload fills in, and Near reports the first value out of tolerance.
 */
#include "tests/gk4nn/ops/cv/image_test.h"

#include <cmath>
#include <cstring>
#include <random>

#include "gk4nn/ops/cv/program.h"

namespace gk::test {
namespace {

bool IsFloat(int type) { return type == vis::kFloatPlane; }
// For NV12 this counts the luma plane; the constructor adds the chroma plane with two channels.
int ChannelsOf(int type) {
  return type == vis::kFloatPlane || type == vis::kBytePlane || type == vis::kNv12 ? 1 : 4;
}

// Calls visit(plane, row, y) with the bytes of each row of each plane on the surface.
template <class Planes, class Visit>
void VisitRows(Planes& planes, int type, int pitch, uint8_t* bytes, int luma_height, Visit visit) {
  uint8_t* start = bytes;
  for (auto& plane : planes) {
    for (int y = 0; y < plane.height; ++y) visit(plane, start + ptrdiff_t{y} * pitch, y);
    // The next plane starts after luma_height full rows: a pitch of 64 and 23 rows put the chroma
    // at byte 1472.
    start += ptrdiff_t{pitch} * luma_height;
  }
  (void)type;
}

}  // namespace

Format FormatOf(int type) {
  switch (type) {
    case vis::kFloatPlane:
      return Format::kR32Float;
    case vis::kBytePlane:
      return Format::kA8;
    case vis::kNv12:
      return Format::kNv12;
    default:
      return Format::kBgra;
  }
}

Image::Image(int image_type, int columns, int rows) : type(image_type), width(columns), height(rows) {
  const int channels = ChannelsOf(type);
  planes.push_back({channels, width, height, std::vector<float>(size_t(width) * height * channels)});
  if (type == vis::kNv12) {
    // Rounding up gives an odd last column or row its own chroma: 37x23 has 19x12 pairs.
    const int w = (width + 1) / 2, h = (height + 1) / 2;
    planes.push_back({2, w, h, std::vector<float>(size_t(w) * h * 2)});
  }
}

Image Image::Random(int type, int width, int height) {
  // One generator with a fixed seed serves the whole run, so each call continues the sequence and
  // its values depend on the calls before it.
  static std::mt19937 generator(11);
  Image image(type, width, height);
  for (ImagePlane& plane : image.planes) {
    for (float& value : plane.values) {
      value = IsFloat(type) ? static_cast<float>(generator() % 1025) / 1024
                            : static_cast<float>(generator() % 256);
    }
  }
  return image;
}

::testing::AssertionResult Near(const Image& actual, const Image& expected, float tolerance) {
  if (actual.planes.size() != expected.planes.size()) return ::testing::AssertionFailure() << "planes differ";
  for (size_t p = 0; p < actual.planes.size(); ++p) {
    const ImagePlane &a = actual.planes[p], &e = expected.planes[p];
    if (a.values.size() != e.values.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < a.values.size(); ++i) {
      // A difference with NaN fails the first comparison, so two NaNs need their own clause; a NaN
      // on one side alone is an error.
      if (std::abs(a.values[i] - e.values[i]) <= tolerance ||
          (std::isnan(a.values[i]) && std::isnan(e.values[i])))
        continue;
      const size_t pixel = i / a.channels;
      return ::testing::AssertionFailure()
             << "plane " << p << ", pixel (" << pixel % a.width << ", " << pixel / a.width << "), channel "
             << i % a.channels << " is " << a.values[i] << ", not " << e.values[i];
    }
  }
  return ::testing::AssertionSuccess();
}

ImageTest::ImageTest() : OperatorTest(vis::Program()) {}

Surface ImageTest::BlankImage(int type, int width, int height, uint8_t fill) {
  const Surface surface = surfaces_.Add2D(width, height, FormatOf(type));
  std::vector<uint8_t> bytes(surface.size, fill);
  // Float surfaces get NaN in place of fill, so a pixel that was never written cannot pass for a
  // plausible value.
  if (IsFloat(type)) {
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      const float nan = NAN;
      std::memcpy(&bytes[i], &nan, 4);
    }
  }
  EXPECT_EQ(WriteSurface(surface, bytes.data(), bytes.size()), 0);
  return surface;
}

Surface ImageTest::UploadImage(const Image& image) {
  const Surface surface = BlankImage(image.type, image.width, image.height);
  // Taking the bytes of the blank surface first keeps the padding between rows as it was when the
  // whole buffer is written back.
  std::vector<uint8_t> bytes = DownloadBytes(surface);
  VisitRows(image.planes, image.type, surface.pitch, bytes.data(), image.height,
            [&](const ImagePlane& plane, uint8_t* row, int y) {
              const float* values = &plane.values[size_t(y) * plane.width * plane.channels];
              const int count = plane.width * plane.channels;
              if (IsFloat(image.type)) {
                std::memcpy(row, values, count * sizeof(float));
              } else {
                // The cast drops fractions, so byte images must hold whole numbers from 0 to 255,
                // as Random produces.
                for (int i = 0; i < count; ++i) row[i] = static_cast<uint8_t>(values[i]);
              }
            });
  EXPECT_EQ(WriteSurface(surface, bytes.data(), bytes.size()), 0);
  return surface;
}

Image ImageTest::DownloadImage(const Surface& surface, int type) {
  // The caller names the type because BGRA and four-channel YUV share one surface format.
  Image image(type, surface.width, surface.height);
  std::vector<uint8_t> bytes = DownloadBytes(surface);
  VisitRows(image.planes, type, surface.pitch, bytes.data(), image.height,
            [&](ImagePlane& plane, uint8_t* row, int y) {
              float* values = &plane.values[size_t(y) * plane.width * plane.channels];
              const int count = plane.width * plane.channels;
              if (IsFloat(type)) {
                std::memcpy(values, row, count * sizeof(float));
              } else {
                for (int i = 0; i < count; ++i) values[i] = row[i];
              }
            });
  return image;
}

}  // namespace gk::test
