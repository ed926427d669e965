// The layout of the landmark regressor's built-in data.
#include "packages/face_detection/core_v2/fld/fld_data.h"

#include <cstring>

namespace fld {
namespace {

// Cuts built-in data into typed views without copying, so the spans are valid only as long as the
// caller's bytes. A successful Take moves the shared remainder forward, which is why the parsers
// call it in the file's order; a short or misaligned one returns an empty span and moves nothing.
template <class T>
std::span<const T> Take(std::span<const uint8_t>& bytes, size_t count) {
  if (bytes.size() < count * sizeof(T) || reinterpret_cast<uintptr_t>(bytes.data()) % alignof(T)) return {};
  const std::span<const T> out(reinterpret_cast<const T*>(bytes.data()), count);
  bytes = bytes.subspan(count * sizeof(T));
  return out;
}

}  // namespace

RegressorData ParseRegressor(std::span<const uint8_t> bytes) {
  RegressorData data;
  const std::span<const int32_t> dims = Take<int32_t>(bytes, 3);
  if (dims.empty()) return data;
  data.stages = dims[0], data.rows = dims[1], data.columns = dims[2];
  // Refused before the sizes are multiplied as size_t, where a negative would turn huge. Stages of
  // -1 tell this from a missing header, which leaves 0.
  if (data.stages < 0 || data.rows < 0 || data.columns < 0) return {.stages = -1};
  data.matrices = Take<float>(bytes, size_t(data.stages) * data.rows * data.columns);
  data.mean = Take<float>(bytes, kCoordinates);
  return data;
}

ValidatorData ParseValidator(std::span<const uint8_t> bytes) {
  ValidatorData data;
  data.anchors = Take<float>(bytes, 2 * kAnchors);
  data.xs = Take<int32_t>(bytes, kValidatorFeatures);
  data.ys = Take<int32_t>(bytes, kValidatorFeatures);
  data.costs = Take<uint8_t>(bytes, size_t{kValidatorFeatures} * kValidatorCodes);
  return data;
}

}  // namespace fld
