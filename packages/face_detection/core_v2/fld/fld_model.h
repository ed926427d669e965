// The landmark regressor: six linear stages over the descriptors of 40 points in an upright crop of each
// face, and a validator that tells whether the points still lie on a face.
#pragma once

#include <map>
#include <string>

#include "gk4nn/core/model.h"
#include "packages/face_detection/core_v2/fld/fld_data.h"
#include "packages/face_detection/core_v2/fld/fld_modules.h"

namespace fld {

struct DetectorParameter {
  gk::ModuleContext ctx;
  int32_t width = 0;
  int32_t height = 0;
  int32_t max_faces = 8;
  int32_t min_face_size = 0;
  uint8_t use_scoreboard = 1;
};

struct ProcessingParameter {
  gk::ModuleContext ctx;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stages = kStages;
  uint8_t use_scoreboard = 1;
};

// The validator's smallest face: 0.4 of the detector's.
int32_t MinFaceScaled(int32_t min_face_size);

// The dependency offsets of a wave pattern, by name; throws std::out_of_range for an unknown one.
const std::vector<std::pair<int32_t, int32_t>>& WaveOffsets(const std::string& name);
// One mask per thread: a bit for each dependency that lies inside the thread space.
std::vector<uint32_t> DependencyMasks(int width, int height, const std::string& pattern);

// The crop and the six stages.
class Processing : public gk::ModelOf<ProcessingParameter> {
 public:
  explicit Processing(const ProcessingParameter& p) { Construct("Processing", p); }

 private:
  int Build(const ProcessingParameter& p) override;
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
  ProcessingParameter p_;
};

// Inputs: the NV12 frame, the result buffer, the result count. Outputs: the landmark surface, the
// confidences, the exit-flag buffer, the first and the second feedback word.
class Detector : public gk::ModelOf<DetectorParameter> {
 public:
  explicit Detector(const DetectorParameter& p) { Construct("LandmarkDetector", p); }
  ~Detector() override;

  void DebugDump() const;
  uint32_t GetFrameCount() const;
  // The working surfaces by member name.
  const gk::Surface& Member(const std::string& name) const { return members_.at(name); }
  const gk::Surfaces& Scoreboards() const { return scoreboards_; }
  const gk::Surfaces& ValidatorTables() const { return validator_tables_; }

 private:
  int Build(const DetectorParameter& p) override;
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
  int allocateSurfaces();
  int loadData();
  int createScoreboard();
  const gk::Surface& M(const char* name) const { return members_.at(name); }

  DetectorParameter p_;
  std::map<std::string, gk::Surface> members_;
  gk::Surfaces scoreboards_;
  gk::Surfaces validator_tables_;
};

}  // namespace fld
