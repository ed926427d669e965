// The cascade detector and its four stages.
#include "packages/face_detection/core_v2/fd/fd_model.h"

#include <ostream>
#include <string>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/utility/dbg/dumper.h"

namespace fd {
namespace {

// Eight 32-bit words, which is also what DebugDump reads from each counter.
constexpr uint32_t kCounterBytes = 32;
// Allocated once for each pyramid level, so the memory in use grows with the number of levels.
constexpr uint32_t kCandidateBytes = 5'120'000;
constexpr uint32_t kFaceListBytes = 32'768;
constexpr uint32_t kGroupBytes = 25'600;
// Levels wider than this are scanned with step 2; a width of exactly 320 still gets step 1.
constexpr uint32_t kFineLevel = 320;

// Makes the key under which a level's module is inserted and later called, such as "MLBP:3". Build
// and Call must use the same prefix and index, or the lookup does not match.
std::string Numbered(const char* prefix, size_t i) { return prefix + std::to_string(i); }

int Created(const gk::Surface& surface) { return surface ? 0 : GK_FAILURE; }

// Copies the values into a new buffer and appends it to the list. The buffer joins the list before
// the write, so if the write fails it is still in the list that the destructor releases.
template <class T>
int Upload(GkDevice* device, const std::vector<T>& values, gk::Surfaces& list) {
  const gk::Surface buffer = gk::CreateSurface1D(device, static_cast<uint32_t>(values.size() * sizeof(T)));
  GK_RETURN_IF_FAILED(Created(buffer));
  list.push_back(buffer);
  return gk::WriteSurface(buffer, values.data(), values.size() * sizeof(T));
}

}  // namespace

// Counts nonzero flags, whatever their value: five set flags give 5. With no flag set the result
// is 1, so the buffer slices and kernels have at least one view to work on.
uint32_t ViewCount(const DetectorParameter& p) {
  uint32_t count = 0;
  for (const uint32_t on : p.views) count += on != 0;
  return std::max(count, 1u);
}

int Mlbp::Build(const MlbpParameter& p) {
  // Call loops over the levels in this copy, so it has to describe the same levels as the modules
  // inserted below.
  p_ = p;
  for (size_t i = 0; i < p.levels.size(); ++i) {
    GK_CHECK(InsertModule<module::DownscaleLBP>(Numbered("MLBP:", i), {.ctx = p.ctx,
                                                                       .frame_width = p.frame_width,
                                                                       .frame_height = p.frame_height,
                                                                       .level_width = p.levels[i].width,
                                                                       .level_height = p.levels[i].height,
                                                                       .sampler = p.sampler}));
  }
  return 0;
}

int Mlbp::Call(const gk::Surfaces& in, const gk::Surfaces& /*im*/, const gk::Surfaces& out) {
  for (size_t i = 0; i < p_.levels.size(); ++i) {
    // Every level reads the same inputs and writes its own pair of outputs: level 3 gets out[6],
    // the image, and out[7], the counter.
    GK_CHECK(CallModule(Numbered("MLBP:", i), in, {}, out.Slice(int(2 * i), int(2 * i + 2))));
  }
  return 0;
}

int Cascade::Build(const CascadeParameter& p) {
  p_ = p;
  for (size_t i = 0; i < p.levels.size(); ++i) {
    // The step depends on the level's width: 640 gives 2, while 320 or less gives 1.
    GK_CHECK(InsertModule<module::Cascade>(Numbered("CAS:", i),
                                           {.ctx = p.ctx,
                                            .frame_width = p.frame_width,
                                            .frame_height = p.frame_height,
                                            .views = p.views,
                                            .level_width = p.levels[i].width,
                                            .level_height = p.levels[i].height,
                                            .step = p.levels[i].width > kFineLevel ? 2u : 1u}));
  }
  // Four model buffers a view, so 20 for five views. This matches the slice that Detector::Call
  // passes as the intermediates.
  intermediate_count_ = 4 * static_cast<int>(p.views);
  return 0;
}

// Runs the first pass level by level. Input 0 is the exit flag and the level images follow, which
// is why level i reads in[i + 1]. Its candidate list and counter go to out[2 * i] and out[2 * i +
// 1].
int Cascade::Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) {
  if (in.size() < p_.levels.size() + 1 || out.size() < 2 * p_.levels.size()) return GK_NOT_ENOUGH_SURFACE;
  for (size_t i = 0; i < p_.levels.size(); ++i) {
    GK_CHECK(CallModule(Numbered("CAS:", i), {in[0], in[i + 1]}, im, out.Slice(int(2 * i), int(2 * i + 2))));
  }
  return 0;
}

int Cascade1::Build(const CascadeParameter& p) {
  p_ = p;
  for (size_t i = 0; i < p.levels.size(); ++i) {
    // Here the level's index is passed on as well, since the outputs do not tell the levels apart.
    GK_CHECK(InsertModule<module::Cascade1>(Numbered("CAS1:", i), {.ctx = p.ctx,
                                                                   .frame_width = p.frame_width,
                                                                   .frame_height = p.frame_height,
                                                                   .views = p.views,
                                                                   .level_width = p.levels[i].width,
                                                                   .level_height = p.levels[i].height,
                                                                   .level_index = static_cast<uint32_t>(i)}));
  }
  intermediate_count_ = 4 * static_cast<int>(p.views);
  return 0;
}

// Runs the second pass on the candidates that Cascade left for each level. Unlike there, every
// level receives the whole of out, because the face lists belong to views and are shared by all
// levels.
int Cascade1::Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) {
  if (in.size() < 3 * p_.levels.size() + 1) return GK_NOT_ENOUGH_SURFACE;
  for (size_t i = 0; i < p_.levels.size(); ++i) {
    // After the exit flag each level has three inputs: image, candidate list and counter. Level 1
    // therefore reads in[4], in[5] and in[6].
    GK_CHECK(CallModule(Numbered("CAS1:", i), {in[0], in[3 * i + 1], in[3 * i + 2], in[3 * i + 3]}, im, out));
  }
  return 0;
}

// Keeps no copy of the parameters, as Call needs none of them. The signed sizes and face limit are
// converted to the unsigned types of the kernel's arguments.
int Merge::Build(const DetectorParameter& p) {
  const uint32_t views = ViewCount(p);
  GK_CHECK(InsertModule<module::MergeKernel>("Merge", {.ctx = p.ctx,
                                                       .frame_width = static_cast<uint32_t>(p.width),
                                                       .frame_height = static_cast<uint32_t>(p.height),
                                                       .views = views,
                                                       .max_faces = static_cast<uint32_t>(p.max_faces),
                                                       .min_face = p.min_face / 32.0f * 32.0f}));
  // Face list, face counter, group count and face groups for each view, as Detector::Call collects
  // them in merge_state.
  intermediate_count_ = 4 * static_cast<int>(views);
  return 0;
}

int Merge::Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) {
  return CallModule("Merge", in, im, out, true);
}

// Releases the surfaces of every list that Lists returns. The sampler is not among them; sampler_
// holds it separately.
Detector::~Detector() {
  for (const gk::Surfaces* list : Lists()) gk::DestroySurfaces(context_.device, *list);
}

// A new surface list in this class must be added here too, or the destructor will not release its
// surfaces. Pointers are returned, so the lists are not copied.
std::vector<const gk::Surfaces*> Detector::Lists() const {
  return {&level_counters_, &candidate_lists_, &level_images_, &model_data_,
          &face_lists_,     &face_counters_,   &group_counts_, &face_groups_};
}

// Creates a counter, a candidate list and an image for each level. The three lists grow together,
// so the same index means the same level in each of them and in levels_.
int Detector::BuildPyramid() {
  levels_ = PyramidLevels(p_.width, p_.height, p_.min_face);
  for (const LevelSize& level : levels_) {
    level_counters_.push_back(gk::CreateSurface1DUP(p_.ctx.device, kCounterBytes));
    candidate_lists_.push_back(gk::CreateSurface1DUP(p_.ctx.device, kCandidateBytes));
    level_images_.push_back(
        gk::CreateSurface2D(p_.ctx.device, int(level.width), int(level.height), gk::Format::kA8));
    // Checking the last entries is enough, because those of earlier levels passed this check in
    // their own round.
    for (const gk::Surfaces* list : {&level_counters_, &candidate_lists_, &level_images_}) {
      GK_RETURN_IF_FAILED(Created(list->back()));
    }
  }
  return 0;
}

// Uploads the model and creates the result buffers for all kViews views, whatever number is
// switched on. Call later takes the leading part it needs.
int Detector::AllocateMultiView() {
  for (int v = 0; v < kViews; ++v) {
    const ViewData data = BuiltInView(v);
    // A view without tables cannot be run, so the build fails here before anything is uploaded for
    // it.
    if (data.tables.empty()) return GK_FAILURE;
    // The order of these four uploads is a contract: tables, coordinates, stage sizes, thresholds.
    // View v starts at model_data_[4 * v], and the layers pick each kind by its offset from 0 to
    // 3.
    GK_CHECK(Upload(p_.ctx.device, data.tables, model_data_));
    GK_CHECK(Upload(p_.ctx.device, data.coordinates, model_data_));
    // Copied into 32-bit integers first, so the buffer has four bytes an element whatever type the
    // source uses.
    GK_CHECK(Upload(p_.ctx.device, std::vector<int32_t>(data.stage_sizes.begin(), data.stage_sizes.end()),
                    model_data_));
    GK_CHECK(Upload(p_.ctx.device, std::vector<int32_t>(data.thresholds.begin(), data.thresholds.end()),
                    model_data_));
    face_lists_.push_back(gk::CreateSurface1DUP(p_.ctx.device, kFaceListBytes));
    face_counters_.push_back(gk::CreateSurface1DUP(p_.ctx.device, kCounterBytes));
    // Room for one 32-bit group count, which DebugDump reads back as an int32_t.
    group_counts_.push_back(gk::CreateSurface1D(p_.ctx.device, 4));
    face_groups_.push_back(gk::CreateSurface1D(p_.ctx.device, kGroupBytes));
    for (const gk::Surfaces* list : {&face_lists_, &face_counters_, &group_counts_, &face_groups_}) {
      GK_RETURN_IF_FAILED(Created(list->back()));
    }
  }
  return 0;
}

// Allocates the shared surfaces, then inserts the four stages. The pyramid comes first because the
// stages are given levels_, and the sampler's index must be known before Mlbp passes it to its
// levels.
int Detector::Build(const DetectorParameter& p) {
  p_ = p;
  // These steps append to the surface lists, so running them again would add a second set behind
  // the first. A repeated Build keeps the existing surfaces, levels and sampler.
  if (!IsBuilt()) {
    GK_CHECK(BuildPyramid(), "Fail to build the pyramid");
    GK_CHECK(AllocateMultiView(), "Fail to allocate the views");
    GK_CHECK(gk::CreateSampler(p.ctx.device, GkFilter::kLinear, sampler_));
  }
  SurfaceIndex* sampler = nullptr;
  GK_CHECK(sampler_->GetIndex(sampler), "Fail to get the sampler's index");
  const uint32_t width = static_cast<uint32_t>(p.width), height = static_cast<uint32_t>(p.height);
  // Both cascade passes get the same parameters, so their level numbering and view count agree.
  const CascadeParameter cascade{
      .ctx = p.ctx, .frame_width = width, .frame_height = height, .views = ViewCount(p), .levels = levels_};
  GK_CHECK(InsertModule<Mlbp>(
      "MLBP",
      {.ctx = p.ctx, .frame_width = width, .frame_height = height, .levels = levels_, .sampler = sampler}));
  GK_CHECK(InsertModule<Cascade>("CAS", cascade));
  GK_CHECK(InsertModule<Cascade1>("CAS1", cascade));
  GK_CHECK(InsertModule<Merge>("Merge", p));
  // Call ignores its intermediates, since the detector holds the working buffers itself.
  intermediate_count_ = 0;
  return 0;
}

// Runs the stages in the order of their data: level images, then candidates per level, then faces
// per view, then the merged result. Each stage reads surfaces the one before it wrote, so the
// calls cannot be reordered.
int Detector::Call(const gk::Surfaces& in, const gk::Surfaces& /*im*/, const gk::Surfaces& out) {
  if (in.size() < 5 || out.size() < 3) return GK_NOT_ENOUGH_SURFACE;
  // A list of one surface, so that it can be joined with other lists. The reference keeps the
  // temporary alive until Call returns.
  const gk::Surfaces& exit = {in[0]};
  const uint32_t views = ViewCount(p_);
  // Starts with the exit flag and then takes three surfaces a level, in the order Cascade1::Call
  // indexes them. With two levels it holds seven entries.
  gk::Surfaces levels = exit, merge_state;
  for (size_t i = 0; i < levels_.size(); ++i)
    levels.insert(levels.end(), {level_images_[i], candidate_lists_[i], level_counters_[i]});
  gk::Surfaces view_lists;
  for (uint32_t v = 0; v < views; ++v)
    view_lists.insert(view_lists.end(), {face_lists_[v], face_counters_[v]});
  // The four buffers of a view must stay adjacent and in this order, because layer::MergeKernel
  // separates them by offset.
  for (uint32_t v = 0; v < views; ++v) {
    merge_state.insert(merge_state.end(),
                       {face_lists_[v], face_counters_[v], group_counts_[v], face_groups_[v]});
  }
  // Views are stored one after another, so the first 4 * views buffers are those of the leading
  // views: 4 for one view, all 20 for five.
  const gk::Surfaces model = model_data_.Slice(0, int(4 * views));
  // Interleaving gives image 0, counter 0, image 1, counter 1 and so on, the pairs that Mlbp::Call
  // slices out. The same counters are outputs of the next stage as well.
  GK_CHECK(CallModule("MLBP", in, {}, level_images_.Interleave(level_counters_, 1), true));
  GK_CHECK(
      CallModule("CAS", exit + level_images_, model, candidate_lists_.Interleave(level_counters_, 1), true));
  // Takes the candidate lists as inputs this time, and writes a face list and a counter for each
  // view.
  GK_CHECK(CallModule("CAS1", levels, model, view_lists, true));
  // The frame, in[1], is left out: the merge works on the exit flag, the feedback words, the
  // landmark surface and the per-view lists.
  GK_CHECK(CallModule("Merge", {in[0], in[2], in[3], in[4]}, merge_state, out, true));
  return 0;
}

void Detector::DebugDump() const {
  gk::Dumper& dumper = gk::Dumper::Instance();
  // Gives 0 when the manager knows no index for the surface, so a dump can still be written.
  const auto index = [](const gk::Surface& surface) {
    const SurfaceIndex* found = gk::SurfaceManager::GetIndex(surface);
    return found ? found->Value() : 0u;
  };
  // Prints the eight words of a counter separated by spaces. The array starts as zeros, so the
  // text has defined values even if the read delivers nothing.
  const auto words = [](const gk::Surface& counter, std::ostream& text) {
    int32_t values[8] = {};
    gk::ReadSurface(counter, values, sizeof values);
    for (int i = 0; i < 8; ++i) text << (i ? " " : "") << values[i];
  };
  for (const gk::Surface& image : level_images_) dumper.DumpImage(0, "fd_mlbp", image);
  for (const gk::Surface& counter : level_counters_) {
    dumper.DumpText(1, "m_lut_counter", [&](std::ostream& text) {
      text << "Index: " << index(counter) << "\n [";
      words(counter, text);
      text << "]\n";
    });
  }
  for (const gk::Surface& list : candidate_lists_) {
    // The temporary string lives until the end of the full expression, so the pointer from c_str()
    // is valid during the call.
    dumper.DumpImage(1, ("lut_list" + std::to_string(index(list))).c_str(), list);
  }
  // The second bound keeps the index inside the list when fewer views were allocated than are
  // switched on.
  for (uint32_t v = 0; v < ViewCount(p_) && v < face_lists_.size(); ++v) {
    dumper.DumpImage(1, "m_face_list", face_lists_[v]);
    dumper.DumpText(1, "m_face_counter", [&](std::ostream& text) {
      text << "View [" << v << "]\n[";
      words(face_counters_[v], text);
      text << "]\n";
    });
    dumper.DumpText(1, "m_face_grounp_count", [&](std::ostream& text) {
      int32_t groups = 0;
      gk::ReadSurface(group_counts_[v], &groups, sizeof groups);
      text << "View [" << v << "] : " << groups << "\n";
    });
    dumper.DumpImage(1, "m_face_group", face_groups_[v]);
  }
  // Covers the data of all uploaded views, including those that are switched off.
  for (const gk::Surface& data : model_data_) dumper.DumpImage(1, "model", data);
}

}  // namespace fd
