// Photos for the C++ trainers and evaluators: a JPEG's pixels, and its luma with bilinear sampling.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace training {

struct GrayPhoto {
  GrayPhoto() = default;
  GrayPhoto(int columns, int rows)
      : width(columns), height(rows), pixels(static_cast<size_t>(columns) * rows) {}

  uint8_t& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }

  // Bilinear, with pixel centres at +0.5 as in the labels. The edge continues outward.
  float Sample(float x, float y) const {
    x = std::clamp(x - 0.5f, 0.0f, width - 1.001f);
    y = std::clamp(y - 0.5f, 0.0f, height - 1.001f);
    const int column = static_cast<int>(x), row = static_cast<int>(y);
    const float fx = x - column, fy = y - row;
    const uint8_t* const p = &pixels[static_cast<size_t>(row) * width + column];
    const float top = p[0] + (p[1] - p[0]) * fx, bottom = p[width] + (p[width + 1] - p[width]) * fx;
    return top + (bottom - top) * fy;
  }

  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // packed rows
};

enum class JpegColours { kGray = 1, kRgb = 3 };

// Packed rows of one byte a pixel (kGray) or of R, G and B (kRgb). Throws if the file cannot be read; ends
// the program if it is no JPEG.
std::vector<uint8_t> LoadJpeg(const std::filesystem::path& path, JpegColours colours, int& width,
                              int& height);

// As LoadJpeg.
GrayPhoto LoadGrayJpeg(const std::filesystem::path& path);

}  // namespace training
