// The layers of the cascade detector: each binds one kernel of its program.
#pragma once

#include "gk4nn/core/op_layer.h"
#include "packages/face_detection/core_v2/fd/fd_data.h"

namespace fd {

// Arguments for a single pyramid level; Mlbp::Build fills one of these for each level.
struct DownscaleLBPParameter {
  gk::ModuleContext ctx;
  uint32_t frame_width = 0;
  uint32_t frame_height = 0;
  uint32_t reserved0 = 0;
  uint32_t reserved1 = 0;
  uint32_t level_width = 0;
  uint32_t level_height = 0;
  // A borrowed pointer: Detector::Build obtains it from its own sampler, which has to outlive the
  // layer's use of it.
  SurfaceIndex* sampler = nullptr;
};

struct MergeKernelParameter {
  gk::ModuleContext ctx;
  uint32_t frame_width = 0;
  uint32_t frame_height = 0;
  uint32_t views = 1;
  uint32_t max_faces = 8;
  uint32_t one = 1;
  float min_face = 0;
  uint32_t one_again = 1;
};

namespace layer {

// Not to be confused with fd::CascadeParameter, which holds the whole list of levels; this one
// describes a single level.
struct CascadeParameter {
  gk::ModuleContext ctx;
  uint32_t reserved0 = 0;
  uint32_t reserved1 = 0;
  uint32_t views = 1;
  uint32_t reserved2 = 0;
  uint32_t level_width = 0;
  uint32_t level_height = 0;
  // Cascade::Build in fd_model.cpp chooses 2 for wide levels and 1 for the others.
  uint32_t step = 1;
  uint32_t stages = kStages;
  uint32_t nx = 1;
  uint32_t blocks = 1;
  uint32_t threads = 1;
};

struct Cascade1Parameter {
  gk::ModuleContext ctx;
  uint32_t frame_width = 0;
  uint32_t frame_height = 0;
  uint32_t views = 1;
  uint32_t reserved = 0;
  uint32_t stages = kStages;
  int32_t q = 0;
  int32_t w = 0;
  int32_t w_again = 0;
  // Tells the kernel which level it works on, as the calls for all levels write to the same
  // per-view outputs.
  uint32_t level_index = 0;
  uint32_t threads = 1;
};

// Inputs from `first` on, four a view: the view's k-th buffer of each.
gk::Surfaces EveryFourth(const gk::Surfaces& list, size_t first, uint32_t views, size_t k);

struct DownscaleLBP : gk::OpLayer<DownscaleLBP, DownscaleLBPParameter> {
  static constexpr auto kKernel = "downscale_LBP";
  // One thread covers a tile of 8 by 16 level pixels, rounded up so that the edges are covered: a
  // level of 100 by 50 takes 13 by 4 threads. The lower bound of 1 keeps the thread space from
  // being empty.
  gk::ThreadSpace Threads() const override {
    return {std::max(1, gk::CeilDiv(int(p_.level_width), 8)),
            std::max(1, gk::CeilDiv(int(p_.level_height), 16))};
  }
  int Call(const gk::Surfaces& in, const gk::Surfaces& out) override;
};

struct Cascade : gk::OpLayer<Cascade, CascadeParameter> {
  static constexpr auto kKernel = "cascade";
  // The threads form a single row. A count of 0 is raised to 1, so the space is not empty.
  gk::ThreadSpace Threads() const override { return {int(std::max(p_.threads, 1u)), 1}; }
  int Call(const gk::Surfaces& in, const gk::Surfaces& out) override;
};

struct Cascade1 : gk::OpLayer<Cascade1, Cascade1Parameter> {
  static constexpr auto kKernel = "cascade1";
  gk::ThreadSpace Threads() const override { return {int(std::max(p_.threads, 1u)), 1}; }
  int Call(const gk::Surfaces& in, const gk::Surfaces& out) override;
};

struct MergeKernel : gk::OpLayer<MergeKernel, MergeKernelParameter> {
  static constexpr auto kKernel = "merge1";
  // A single thread handles all views, so the merge needs no division of work between threads.
  gk::ThreadSpace Threads() const override { return {1, 1}; }
  int Call(const gk::Surfaces& in, const gk::Surfaces& out) override;
};

}  // namespace layer
}  // namespace fd
