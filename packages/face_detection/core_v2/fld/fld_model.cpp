// The landmark regressor: its surfaces, its built-in data and the order of its steps.
#include "packages/face_detection/core_v2/fld/fld_model.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "embedded/fld_regressor.h"
#include "embedded/fld_validator.h"
#include "face_library/landmarks/regression/descriptor.h"
#include "gk4nn/core/memory_factory.h"
#include "gk4nn/utility/dbg/dumper.h"

namespace fld {
namespace {

// Builds and runs the landmark regressor on working surfaces whose sizes come from constants, not
// from the frame. The first Build creates these surfaces, uploads the embedded regressor and
// validator data and fills the scoreboards; after that it inserts four modules. Call runs them in
// the order Pre, Pro, Post, Val, and they share data through surfaces such as landmark, globalsum
// and exitflag, looked up by name in members_. Those surfaces live as long as the detector, so
// prev_landmark and framecnt are still there for the next call.
constexpr float kValidatorShare = 0.4f;

struct Plan {
  const char* name;
  int width;   // 2D surfaces; 0 for a buffer
  int height;  // or a buffer's bytes
  gk::Format format;
};

// In the order of their creation.
constexpr Plan kMembers[] = {
    {"resize_img", kSlots* kSlotSize, kSlotSize, gk::Format::kA8},
    {"patch_window", kPatchSize, kPatchSize, gk::Format::kR32Float},
    {"features", 0, kSlots* kFeatures * 4, {}},
    {"landmark", 2, kSlots* kPoints, gk::Format::kR32Float},
    {"globalsum", 0, 1536, {}},
    {"regressor_weights", 0, kStages* kRegressorRows* kCoordinates * 4, {}},
    {"mean_shape", 2, kPoints, gk::Format::kR32Float},
    {"prev_landmark", 2, kSlots* kPoints, gk::Format::kR32Float},
    {"tracking_flag", 0, 256, {}},
    {"scale", 0, 256, {}},
    {"start", 0, 256, {}},
    {"normalize", kPatchSize, kSlots* kPatchSize, gk::Format::kA8},
    {"mlbp", 0, kSlots* kPatchSize* kPatchSize, {}},
    {"norm_coeff", 0, 2 * kAnchors * 4, {}},
};
// In the order xs, ys, costs: four bytes for each coordinate and one for each cost. loadData and
// the call of "Val" address the tables by these positions.
constexpr int kValidatorTableBytes[] = {kValidatorFeatures * 4, kValidatorFeatures * 4,
                                        kValidatorFeatures* kValidatorCodes};
constexpr Plan kLateMembers[] = {
    {"framecnt", 0, 4, {}},
    {"exitflag", 0, 256, {}},
    {"post_byte", 0, 1, {}},
    {"post_scalar", 1, 1, gk::Format::kR32Float},
};

gk::Surface Create(GkDevice* device, const Plan& plan) {
  return plan.width ? gk::CreateSurface2D(device, plan.width, plan.height, plan.format)
                    : gk::CreateSurface1D(device, static_cast<uint32_t>(plan.height));
}

// Writes exactly the surface's bytes: data longer than the surface is cut, shorter data is refused.
template <class T>
int Upload(const gk::Surface& surface, std::span<const T> data) {
  // An empty surface is refused before its size is used, so a surface that was never created ends
  // the build here.
  if (!surface) return GK_NOT_BUILT;
  // For a 256-byte surface, 300 bytes of data pass and the last 44 are dropped, while 200 bytes
  // are refused, since the write would read past their end.
  if (data.size_bytes() < surface.size) return GK_INVALID_ARGUMENTS;
  return gk::WriteSurface(surface, data.data(), surface.size);
}

}  // namespace

// The cast drops the fraction: a smallest face of 64 gives 25.6 and so 25.
int32_t MinFaceScaled(int32_t min_face_size) {
  return static_cast<int32_t>(static_cast<float>(min_face_size) * kValidatorShare);
}

const std::vector<std::pair<int32_t, int32_t>>& WaveOffsets(const std::string& name) {
  // Static, so the returned reference stays valid after the call. The order inside a pattern
  // matters: the position of an offset decides its bit in DependencyMasks.
  static const std::map<std::string, std::vector<std::pair<int32_t, int32_t>>> kPatterns = {
      {"WAVEFRONT_HORIZONTAL", {{-1, 0}}},
      {"WAVEFRONT_VERTICAL", {{0, -1}}},
      {"WAVEFRONT_DIAGONAL", {{-1, 0}, {0, -1}}},
      {"WAVEFRONT_SHALLOW", {{-1, 0}, {0, -1}, {1, -1}}},
      {"WAVEFRONT_STEEP", {{0, -1}, {0, -2}, {-1, 3}, {-1, 1}}},
      {"WAVEFRONT_ZIGZAG", {{-1, 0}, {0, -1}, {-1, -1}, {-1, 1}, {1, -1}}},
      {"WAVEFRONT_ZIGZAG_TALL", {{0, -1}, {0, -2}, {0, -3}, {-1, 1}, {-1, 3}, {1, -3}}},
  };
  return kPatterns.at(name);
}

std::vector<uint32_t> DependencyMasks(int width, int height, const std::string& pattern) {
  // A negative width or height counts as 0 and gives an empty list. Otherwise the masks lie row by
  // row, thread (x, y) at y * width + x.
  std::vector<uint32_t> masks(size_t(std::max(width, 0)) * std::max(height, 0), 0);
  const auto& offsets = WaveOffsets(pattern);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t bit = 1;
      for (const auto& [dx, dy] : offsets) {
        // A neighbour outside the space would never finish, so it gets no bit. In a 3 by 3
        // WAVEFRONT_ZIGZAG, thread (0, 1) has only the neighbours (0, 0) and (1, 0), the second
        // and fifth offsets, so its mask is 2 + 16 = 18.
        if (x + dx >= 0 && x + dx < width && y + dy >= 0 && y + dy < height)
          masks[size_t(y) * width + x] |= bit;
        // Moves on for skipped offsets too, so that an offset has the same bit in every thread.
        // The rotation would only wrap after 32 offsets; the longest pattern has six.
        bit = bit << 1 | bit >> 31;
      }
    }
  }
  return masks;
}

int Processing::Build(const ProcessingParameter& p) {
  p_ = p;
  GK_CHECK(
      InsertModule<module::CropResizeY8>("CropResize", {.ctx = p.ctx, .width = p.width, .height = p.height}));
  // The stage number goes both into the kernel's record and into the module's name; Call has to
  // form the same names, from "Extract:0" up.
  for (int i = 0; i < p.stages; ++i) {
    GK_CHECK(InsertModule<module::ExtractLandmarks>(
        "Extract:" + std::to_string(i), {.ctx = p.ctx, .stage = i, .use_scoreboard = p.use_scoreboard}));
  }
  return 0;
}

int Processing::Call(const gk::Surfaces& in, const gk::Surfaces& im, const gk::Surfaces& out) {
  // The scoreboard in[2] must be present even when use_scoreboard is 0, because it is passed on in
  // any case.
  if (in.size() < 3 || im.size() < 7 || out.empty()) return GK_NOT_ENOUGH_SURFACE;
  // The crop comes first because every stage reads the same im[0]. The list is the frame, the
  // result count, the crop, the scale and the start.
  GK_CHECK(CallModule("CropResize", {in[0], im[4], im[0], im[5], im[6]}, {}, {}, true));
  // All stages get the same surfaces and differ only in their number. Each one starts from the
  // landmarks in out[0] as the stage before left them, so they must run in ascending order.
  for (int i = 0; i < p_.stages; ++i) {
    GK_CHECK(CallModule("Extract:" + std::to_string(i),
                        {im[0], im[4], im[2], im[1], out[0], in[1], im[3], in[2]}, {}, {}, true));
  }
  return 0;
}

// Releases the three groups of surfaces that Build created. The surfaces handed to Call belong to
// the caller and are not touched.
Detector::~Detector() {
  for (auto& [name, surface] : members_) gk::DestroySurface(context_.device, surface);
  gk::DestroySurfaces(context_.device, scoreboards_);
  gk::DestroySurfaces(context_.device, validator_tables_);
}

int Detector::allocateSurfaces() {
  for (const Plan& plan : kMembers) members_[plan.name] = Create(p_.ctx.device, plan);
  for (const int bytes : kValidatorTableBytes)
    validator_tables_.push_back(gk::CreateSurface1D(p_.ctx.device, bytes));
  for (const Plan& plan : kLateMembers) members_[plan.name] = Create(p_.ctx.device, plan);
  // Has to follow the loop over kLateMembers: exitflag is created there, and M throws for a name
  // that is not in the map.
  if (const gk::Surface& flags = M("exitflag"); flags) {
    if (GkBuffer* buffer = flags.AsBuffer()) buffer->InitSurface(1);
  }
  return 0;
}

int Detector::loadData() {
  const RegressorData regressor = ParseRegressor(embedded::fld_regressor());
  if (regressor.stages < 0) return GK_INVALID_ARGUMENTS;
  // Upload compares byte counts only, so a table with rows and columns swapped would fit and go in
  // unnoticed; the shape is therefore checked here.
  if (regressor.stages != kStages || regressor.rows != kRegressorRows || regressor.columns != kCoordinates ||
      regressor.mean.empty())
    return GK_INVALID_ARGUMENTS;
  const ValidatorData validator = ParseValidator(embedded::fld_validator());
  if (validator.costs.empty()) return GK_INVALID_ARGUMENTS;
  const auto& window = kvo::DescriptorWeights();
  // Uploads begin only after both blobs have been parsed and accepted, so bad embedded data leaves
  // the surfaces unwritten.
  GK_CHECK(Upload(M("regressor_weights"), regressor.matrices));
  GK_CHECK(Upload(M("norm_coeff"), validator.anchors));
  GK_CHECK(Upload(validator_tables_[0], validator.xs));
  GK_CHECK(Upload(validator_tables_[1], validator.ys));
  GK_CHECK(Upload(validator_tables_[2], validator.costs));
  // The span is spelled out because template deduction does not look through a container's
  // conversion to one.
  GK_CHECK(Upload(M("patch_window"), std::span<const float>(window)));
  GK_CHECK(Upload(M("mean_shape"), regressor.mean));
  return 0;
}

int Detector::createScoreboard() {
  // The order fixes the indexes: board 0 goes to the feature extraction in "Pro", board 1 to the
  // sum in "Val".
  for (const auto& [width, height] : {std::pair{16, 40}, std::pair{1, 256}}) {
    // The float format only provides four bytes per thread; what is stored in them is the bit
    // pattern of an integer mask.
    const gk::Surface board = gk::CreateSurface2D(p_.ctx.device, width, height, gk::Format::kR32Float);
    // Stored before the upload, so that the board is still released with the others if the upload
    // fails.
    scoreboards_.push_back(board);
    // With the single offset {0, -1} the top row gets mask 0 and every other row gets 1.
    const std::vector<uint32_t> masks = DependencyMasks(width, height, "WAVEFRONT_VERTICAL");
    GK_CHECK(Upload(board, std::span<const uint32_t>(masks)));
  }
  return 0;
}

int Detector::Build(const DetectorParameter& p) {
  p_ = p;
  // A later Build with another frame size or face limit keeps the surfaces and their data, as
  // neither depends on p, and only inserts the modules again.
  if (!IsBuilt()) {
    GK_CHECK(allocateSurfaces());
    GK_CHECK(loadData(), "Fail to load the landmark data");
    GK_CHECK(createScoreboard());
  }
  GK_CHECK(InsertModule<module::PreProcessing>(
      "Pre", {.ctx = p.ctx, .width = p.width, .height = p.height, .max_faces = p.max_faces}));
  GK_CHECK(InsertModule<Processing>("Pro", {.ctx = p.ctx,
                                            .width = p.width,
                                            .height = p.height,
                                            .stages = kStages,
                                            .use_scoreboard = p.use_scoreboard}));
  GK_CHECK(
      InsertModule<module::PostProcessing>("Post", {.ctx = p.ctx, .width = p.width, .height = p.height}));
  GK_CHECK(InsertModule<module::Validator>("Val", {.ctx = p.ctx,
                                                   .width = p.width,
                                                   .height = p.height,
                                                   .min_face_scaled = MinFaceScaled(p.min_face_size),
                                                   .max_faces = p.max_faces,
                                                   .use_scoreboard = p.use_scoreboard}));
  return 0;
}

int Detector::Call(const gk::Surfaces& in, const gk::Surfaces& /*im*/, const gk::Surfaces& out) {
  // The output check covers out[4], which only "Pre" takes; the validator itself needs just the
  // first four.
  if (in.size() < 3 || out.size() < 5) return GK_NOT_ENOUGH_SURFACE;
  GK_CHECK(CallModule(
      "Pre",
      {M("prev_landmark"), in[1], M("tracking_flag"), M("landmark"), M("mean_shape"), M("scale"), in[2],
       M("start"), M("framecnt"), out[3], M("exitflag"), out[4], out[1], M("globalsum"), out[2]},
      {}, {}, true));
  // The landmark surface is passed as the output here, and "Processing" hands it to each stage as
  // an input that is read and updated.
  GK_CHECK(CallModule("Pro", {in[0], M("globalsum"), scoreboards_[0]},
                      {M("resize_img"), M("patch_window"), M("features"), M("regressor_weights"), in[2],
                       M("scale"), M("start")},
                      {M("landmark")}, true));
  GK_CHECK(
      CallModule("Post",
                 {M("mean_shape"), M("landmark"), M("prev_landmark"), out[0], M("tracking_flag"), M("scale"),
                  in[2], M("start"), M("exitflag"), out[1], out[1], M("post_byte"), M("post_scalar")},
                 {}, {}, true));
  // Must come after "Post", the only earlier module that is given out[0], because the validator
  // places its patches by those landmarks. The caller's inputs and outputs pass through whole, so
  // their indexes mean the same in Validator::Call.
  GK_CHECK(CallModule("Val", in,
                      {M("norm_coeff"), M("normalize"), M("mlbp"), M("exitflag"), M("framecnt"),
                       scoreboards_[1], validator_tables_[0], validator_tables_[1], validator_tables_[2]},
                      out, true));
  return 0;
}

uint32_t Detector::GetFrameCount() const {
  uint32_t frames = 0;
  // Before the surfaces exist M would throw, so the count is then reported as 0.
  if (members_.count("framecnt")) gk::ReadSurface(M("framecnt"), &frames, sizeof frames);
  return frames;
}

void Detector::DebugDump() const {
  gk::Dumper& dumper = gk::Dumper::Instance();
  // resize_img is the first surface created, so its absence means that nothing has been allocated
  // yet and the lookups below would throw.
  if (!members_.count("resize_img")) return;
  dumper.DumpImage(0, "resize_img", M("resize_img"));
  for (const char* name :
       {"resize_img", "features", "landmark", "globalsum", "mean_shape", "prev_landmark", "framecnt",
        "exitflag", "tracking_flag", "scale", "start", "normalize", "mlbp", "norm_coeff"}) {
    dumper.DumpImage(1, name, M(name));
  }
}

}  // namespace fld
