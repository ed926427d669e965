// Decodes a JPEG's luma.
#include "training/common/gray_photo.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Needs <cstdio> before it.
#include <jpeglib.h>

namespace training {

GrayPhoto LoadGrayJpeg(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(file), {});

  jpeg_error_mgr errors;
  jpeg_decompress_struct decoder{.err = jpeg_std_error(&errors)};
  jpeg_create_decompress(&decoder);
  jpeg_mem_src(&decoder, bytes.data(), bytes.size());
  jpeg_read_header(&decoder, TRUE);
  decoder.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&decoder);
  GrayPhoto photo(static_cast<int>(decoder.output_width), static_cast<int>(decoder.output_height));
  for (int y = 0; y < photo.height; ++y) {
    uint8_t* row = &photo.At(0, y);
    jpeg_read_scanlines(&decoder, &row, 1);
  }
  jpeg_destroy_decompress(&decoder);
  return photo;
}

}  // namespace training
