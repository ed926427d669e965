// The weight blobs of eye contact correction.
#include "packages/ecc/weights.h"

#include <algorithm>

#include "embedded/ecc_weights.h"
#include "embedded/refinery_weights.h"
#include "gk4nn/core/logger.h"
#include "platform/system/files.h"

namespace ecc {
namespace {

// Both loaders pass their own size, built-in blob and log texts; the result has exactly `size`
// bytes whichever source fills it, which lets the caller split it at fixed offsets.
std::vector<uint8_t> Load(const std::string& path, size_t size, std::span<const uint8_t> built_in,
                          const char* from_file, const char* fixed) {
  std::vector<uint8_t> bytes(size, 0);
  platform::files::Problem problem;
  platform::files::InputFile file;
  if (!path.empty()) file = platform::files::InputFile::Open(path, platform::files::kAnySize, problem);
  if (file) {
    GK_LOG(kDebug, from_file, path.c_str());
    file.Read(bytes);
    return bytes;
  }
  // Reached with a problem only after a failed open, which costs a warning and falls back to the
  // built-in weights.
  if (problem) GK_LOG(kWarning, "The weight file %s %s", path.c_str(), problem.text.c_str());
  GK_LOG(kDebug, fixed, static_cast<int>(size));
  // The smaller size bounds the copy: a longer blob is cut, a shorter one leaves the zeros behind
  // it.
  std::copy_n(built_in.begin(), std::min(size, built_in.size()), bytes.begin());
  return bytes;
}

}  // namespace

// One blob for two networks: EccWrapper cuts it at ECC::kWeightBytes, so a replacement file must
// keep their order.
std::vector<uint8_t> LoadEccWeights(const std::string& path) {
  return Load(path, kEccWeightBytes, embedded::ecc_weights(), "Loading ECC weights from %s",
              "Loading fixed ECC weights");
}

// Holds the full channel count; EccWrapper narrows it to the live channels before loading.
std::vector<uint8_t> LoadRefineryNetWeights(const std::string& path) {
  return Load(path, kRefineryWeightBytes, embedded::refinery_weights(),
              "Loading ECC refinerynet weights from %s", "Loading fixed ECC refinerynet weights, size %d");
}

}  // namespace ecc
