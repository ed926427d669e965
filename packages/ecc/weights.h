// The weight blobs of eye contact correction: built in, or read from a file of the same layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ecc {

constexpr size_t kEccWeightBytes = 9'687'904;       // the eye-flow network, then the classifier
constexpr size_t kRefineryWeightBytes = 2'461'548;  // the refinement network

// Exactly that many bytes: from the file when it opens (a short file leaves zeros after its end), else the
// built-in weights.
std::vector<uint8_t> LoadEccWeights(const std::string& path);
std::vector<uint8_t> LoadRefineryNetWeights(const std::string& path);

}  // namespace ecc
