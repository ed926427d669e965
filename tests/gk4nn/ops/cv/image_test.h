// Images as plain planes of values, to and from the surfaces of the vision operators.
#pragma once

#include <vector>

#include "gk4nn/ops/cv/image.h"
#include "tests/support/operator_test.h"

namespace gk::test {

// One plane of interleaved values; NV12 has two, its chroma at half the size.
struct ImagePlane {
  int channels = 1;
  int width = 0;  // in pixels
  int height = 0;
  std::vector<float> values;

  float& at(int x, int y, int c = 0) { return values[(size_t(y) * width + x) * channels + c]; }
  float at(int x, int y, int c = 0) const { return values[(size_t(y) * width + x) * channels + c]; }
  // Reads clamp to the edge.
  float Clamped(int x, int y, int c = 0) const {
    return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1), c);
  }
};

struct Image {
  Image(int type, int width, int height);
  // Values that any image of the type may hold: bytes, or floats in [0, 1].
  static Image Random(int type, int width, int height);

  int type, width, height;
  std::vector<ImagePlane> planes;
};

Format FormatOf(int type);

// Whether each value is within `tolerance` of the expected one; names the first that is not.
::testing::AssertionResult Near(const Image& actual, const Image& expected, float tolerance);

class ImageTest : public OperatorTest {
 protected:
  ImageTest();

  using OperatorTest::UploadImage;
  Surface UploadImage(const Image& image);
  Image DownloadImage(const Surface& surface, int type);
  // A surface of that type and size, filled with `fill` (NaN for floats).
  Surface BlankImage(int type, int width, int height, uint8_t fill = 77);
};

}  // namespace gk::test
