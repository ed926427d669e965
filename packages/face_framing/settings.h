// The configuration that face framing reads, with safe readings of short or mistyped lists.
#pragma once

#include <string>
#include <vector>

namespace framing {

// An integer key; missing or of another type reads as 0.
int Int(const char* key);
// A float list of at least `count` values: missing values take `fallback`.
std::vector<float> Floats(const char* key, size_t count, float fallback);
// The first value of "FaceFramerCropSizeRatio"; NaN when the list is empty.
float Zoom();
std::string String(const char* key);

}  // namespace framing
