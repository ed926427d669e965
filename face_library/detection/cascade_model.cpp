// The nine built-in cascades.
#include "face_library/detection/cascade_model.h"

#include "embedded/cascade_rop00_rip00.h"
#include "embedded/cascade_rop00_rip30l.h"
#include "embedded/cascade_rop00_rip30r.h"
#include "embedded/cascade_rop90l_rip00.h"
#include "embedded/cascade_rop90l_rip30l.h"
#include "embedded/cascade_rop90l_rip30r.h"
#include "embedded/cascade_rop90r_rip00.h"
#include "embedded/cascade_rop90r_rip30l.h"
#include "embedded/cascade_rop90r_rip30r.h"

namespace kvo {
namespace {

// Pairs each built-in cascade's embedded bytes with the feature counts and thresholds of its
// stages, which are kept here in code. Lookups go through one table indexed by the sign of the rop
// angle and by the variant. A caller can ask for the layout alone, for the layout with its data,
// or for the file name.
struct Entry {
  const char* file;
  std::span<const uint8_t> (*data)();
  std::array<int, kNumStages> features;
  std::array<int, kNumStages> thresholds;
};

// By rop (-90, 0, 90), then by variant.
const Entry kModels[3][3] = {
    {{"cascade_rop90l_rip00.bin",
      embedded::cascade_rop90l_rip00,
      {18, 36, 72, 112, 288},
      {1278, 3162, 5153, 7160, 16130}},
     {"cascade_rop90l_rip30l.bin",
      embedded::cascade_rop90l_rip30l,
      {16, 36, 68, 96, 280},
      {1308, 3134, 4995, 7142, 12819}},
     {"cascade_rop90l_rip30r.bin",
      embedded::cascade_rop90l_rip30r,
      {14, 32, 64, 96, 272},
      {1061, 2469, 4768, 6103, 12846}}},
    {{"cascade_rop00_rip00.bin",
      embedded::cascade_rop00_rip00,
      {16, 30, 56, 96, 216},
      {1170, 2326, 4543, 6078, 13325}},
     {"cascade_rop00_rip30l.bin",
      embedded::cascade_rop00_rip30l,
      {12, 28, 52, 80, 176},
      {889, 2005, 4086, 5191, 10478}},
     {"cascade_rop00_rip30r.bin",
      embedded::cascade_rop00_rip30r,
      {12, 28, 52, 80, 176},
      {889, 2005, 4086, 5191, 10478}}},
    {{"cascade_rop90r_rip00.bin",
      embedded::cascade_rop90r_rip00,
      {18, 36, 72, 112, 288},
      {1278, 3162, 5153, 7160, 16130}},
     {"cascade_rop90r_rip30l.bin",
      embedded::cascade_rop90r_rip30l,
      {16, 36, 68, 96, 280},
      {1308, 3134, 4995, 7142, 12819}},
     {"cascade_rop90r_rip30r.bin",
      embedded::cascade_rop90r_rip30r,
      {14, 32, 64, 96, 272},
      {1061, 2469, 4768, 6103, 12846}}},
};

// Only the sign of rop counts, so a value such as -45 would also land in the first row. The
// variant's numeric value is the column, so the order within a row must follow the enum.
const Entry& Find(int rop, CascadeVariant variant) {
  return kModels[rop < 0 ? 0 : rop == 0 ? 1 : 2][static_cast<int>(variant)];
}

}  // namespace

CascadeModel CascadeLayout(int rop, CascadeVariant variant) {
  const Entry& entry = Find(rop, variant);
  CascadeModel model = {.stage_features = entry.features, .stage_thresholds = entry.thresholds};
  // For rop 0 and kRip00 this adds 16 + 30 + 56 + 96 + 216 = 414 features.
  for (const int count : entry.features) model.num_features += count;
  return model;
}

CascadeModel BuiltInCascade(int rop, CascadeVariant variant) {
  CascadeModel model = CascadeLayout(rop, variant);
  model.data = Find(rop, variant).data();
  // The bytes must fit the layout exactly. On a mismatch the data is emptied while counts and
  // thresholds stay filled in, so callers have to check data before using the model.
  if (model.data.size() != CascadeModel::Bytes(model.num_features)) model.data = {};
  return model;
}

const char* CascadeFileName(int rop, CascadeVariant variant) { return Find(rop, variant).file; }

}  // namespace kvo
