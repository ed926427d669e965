// The multi-view cascade face detector: a pyramid of pattern levels, two cascade passes per level and a merge
// that writes the result records.
#pragma once

#include "gk4nn/core/model.h"
#include "gk4nn/core/owners.h"
#include "packages/face_detection/core_v2/fd/fd_modules.h"

namespace fd {

// What a caller sets for the whole detector. Build derives the level list, the view count and the
// parameters of every stage from it.
struct DetectorParameter {
  gk::ModuleContext ctx;
  int32_t width = 0;
  int32_t height = 0;
  int32_t min_face = 0;  // in pixels
  int32_t max_faces = 8;
  // Any nonzero entry counts as on; by default only the first view is. ViewCount reduces the flags
  // to a number before the stages see them.
  std::array<uint32_t, kViews> views = {1, 0, 0, 0, 0};
};

// The number of switched-on views: 1 or 5.
uint32_t ViewCount(const DetectorParameter& p);

// Describes the whole pyramid; Mlbp::Build splits it into one parameter set for each level.
struct MlbpParameter {
  gk::ModuleContext ctx;
  uint32_t frame_width = 0;
  uint32_t frame_height = 0;
  std::vector<LevelSize> levels;
  // Borrowed from the detector's sampler and handed on to every level.
  SurfaceIndex* sampler = nullptr;
};

// Shared by Cascade and Cascade1, which number their levels by position in this list.
struct CascadeParameter {
  gk::ModuleContext ctx;
  uint32_t frame_width = 0;
  uint32_t frame_height = 0;
  uint32_t views = 1;
  std::vector<LevelSize> levels;
};

class Mlbp : public gk::ModelOf<MlbpParameter> {
 public:
  // Construct is called from this constructor's body, when p_ already exists and virtual calls
  // reach this class's overrides. From the base constructor, Build would not resolve to the one
  // below.
  explicit Mlbp(const MlbpParameter& p) { Construct("Mlbp", p); }

 private:
  int Build(const MlbpParameter& p) override;
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
  // Set by Build; Call takes the number of levels from it.
  MlbpParameter p_;
};

// First pass: each level has its own candidate list and counter as outputs.
class Cascade : public gk::ModelOf<CascadeParameter> {
 public:
  explicit Cascade(const CascadeParameter& p) { Construct("Cascade", p); }

 private:
  int Build(const CascadeParameter& p) override;
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
  CascadeParameter p_;
};

// Second pass: narrows the levels' candidates down into lists that are kept per view, not per
// level.
class Cascade1 : public gk::ModelOf<CascadeParameter> {
 public:
  explicit Cascade1(const CascadeParameter& p) { Construct("Cascade1", p); }

 private:
  int Build(const CascadeParameter& p) override;
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
  CascadeParameter p_;
};

// Wraps a single module, with no loop over levels, since the earlier passes have already gathered
// the faces by view.
class Merge : public gk::ModelOf<DetectorParameter> {
 public:
  explicit Merge(const DetectorParameter& p) { Construct("Merge", p); }

 private:
  int Build(const DetectorParameter& p) override;
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
};

// Inputs: exit-flag buffer, NV12 frame, first feedback word, landmark surface, second feedback word. Outputs:
// result buffer, result count, merge state.
class Detector : public gk::ModelOf<DetectorParameter> {
 public:
  explicit Detector(const DetectorParameter& p) { Construct("Detector", p); }
  ~Detector() override;

  void DebugDump() const;
  // Returns a reference to the member, so it is valid only as long as the detector. Entry i has
  // the size of level image i.
  const std::vector<LevelSize>& Levels() const { return levels_; }

 private:
  int Build(const DetectorParameter& p) override;
  int Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) override;
  // Fills levels_, so it has to run before the stages are inserted.
  int BuildPyramid();
  int AllocateMultiView();
  std::vector<const gk::Surfaces*> Lists() const;

  DetectorParameter p_;
  // Must stay alive while the MLBP stage is in use, because that stage holds a pointer to its
  // index.
  gk::OwnedSampler sampler_;
  std::vector<LevelSize> levels_;
  // This list and the next two have one entry a level, at matching positions.
  gk::Surfaces level_counters_;
  gk::Surfaces candidate_lists_;
  gk::Surfaces level_images_;
  // Four buffers a view, for all kViews views and not just the ones switched on.
  gk::Surfaces model_data_;
  // This list and the next three are indexed by view and also filled for all kViews views.
  gk::Surfaces face_lists_;
  gk::Surfaces face_counters_;
  gk::Surfaces group_counts_;
  gk::Surfaces face_groups_;
};

}  // namespace fd
