// Decodes JPEG photos.
#include "training/common/gray_photo.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Needs <cstdio> before it.
#include <jpeglib.h>

namespace training {

// The whole file is read into memory, libjpeg decodes it row by row into one packed buffer, and
// LoadGrayJpeg wraps the grey result in a GrayPhoto.
std::vector<uint8_t> LoadJpeg(const std::filesystem::path& path, JpegColours colours, int& width,
                              int& height) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
  if (bytes.empty()) throw std::runtime_error("cannot read " + path.string());

  jpeg_error_mgr errors;
  jpeg_decompress_struct decoder{.err = jpeg_std_error(&errors)};
  jpeg_create_decompress(&decoder);
  jpeg_mem_src(&decoder, bytes.data(), bytes.size());
  jpeg_read_header(&decoder, TRUE);
  // Belongs between reading the header, which sets libjpeg's default, and starting the decoder,
  // which settles the output format; the conversion is then done by libjpeg.
  decoder.out_color_space = colours == JpegColours::kGray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&decoder);
  width = static_cast<int>(decoder.output_width);
  height = static_cast<int>(decoder.output_height);
  // The enumerator's value doubles as the bytes per pixel: 640 columns in kRgb make rows of 1920
  // bytes.
  const size_t row_bytes = static_cast<size_t>(width) * static_cast<int>(colours);
  std::vector<uint8_t> pixels(row_bytes * height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &pixels[row_bytes * y];
    jpeg_read_scanlines(&decoder, &row, 1);
  }
  jpeg_destroy_decompress(&decoder);
  return pixels;
}

GrayPhoto LoadGrayJpeg(const std::filesystem::path& path) {
  GrayPhoto photo;
  photo.pixels = LoadJpeg(path, JpegColours::kGray, photo.width, photo.height);
  return photo;
}

}  // namespace training
