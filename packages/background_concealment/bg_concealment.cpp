/*
 * Drives the effect one frame at a time. The constructor creates the queue, loads the program,
 * builds the streamer and then hands it the weights; Run decides which stages the frame may skip,
 * has the streamer record its work as tasks and waits for them. Settings travel in record_:
 * SetFlags and SetConfig write to it, and the Reset near the start of the next Run passes it on.
 * The differences measured by a frame go to UpdateSkip, which schedules the next segmentation.
 * frameCount_ moves on only after a successful execution, so a call after a failed one works under
 * the same frame number.
 */
#include "packages/background_concealment/bg_concealment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "embedded/bc_refine_level2.h"
#include "embedded/bc_refine_level3.h"
#include "embedded/bc_segmentation.h"
#include "gk4nn/core/scoped_timer.h"
#include "packages/background_concealment/models/blocks/refine_net.h"
#include "packages/background_concealment/program.h"
#include "platform/system/files.h"

namespace bc {
namespace {

constexpr uint32_t kTimeoutMs = 5000;

std::string Narrow(const std::wstring& path) {
  std::string narrow;
  for (const wchar_t c : path) narrow.push_back(static_cast<char>(c));
  return narrow;
}

// Going through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
// 0x00E9, and Narrow turns that back into the same byte. A narrow path therefore survives the trip
// through the wide constructor unchanged.
std::wstring Widen(const std::string& path) {
  std::wstring wide;
  for (const char c : path) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

// Above the threshold, and not a number never is.
bool Exceeds(float value, float threshold) { return value > threshold; }

}  // namespace

std::vector<uint8_t> BGConcealment::WeightBytes(const std::wstring& path, uint32_t height, bool refine) {
  // The buffer has the network's full size from the start, so the refinement weights appended
  // below begin at offset kSegNetBytes even when the file is short.
  std::vector<uint8_t> bytes(kSegNetBytes, 0);
  platform::files::Problem problem;
  platform::files::InputFile file;
  if (!path.empty())
    file = platform::files::InputFile::Open(Narrow(path), platform::files::kAnySize, problem);
  // A missing file passes without a warning, any other problem is logged, and both end in the
  // branch with the built-in weights.
  if (problem && !problem.missing) {
    GK_LOG(kWarning, "The weight file %s %s: the built-in weights are used", Narrow(path).c_str(),
           problem.text.c_str());
  }
  if (file) {
    GK_LOG(kInfo, "Loading BGConcealment weights from %s, size %d", Narrow(path).c_str(),
           static_cast<int>(kSegNetBytes));
    // A negative result is raised to 0, because the cast to size_t below would turn it into a huge
    // number and hide the shortfall.
    const int64_t read = std::max<int64_t>(file.Read(bytes), 0);
    if (static_cast<size_t>(read) < kSegNetBytes) {
      GK_LOG(kWarning, "The weight file holds %d of %d bytes; the rest are zero", static_cast<int>(read),
             static_cast<int>(kSegNetBytes));
    }
  } else {
    GK_LOG(kDebug, "Loading fixed BGConcealment weights %d", static_cast<int>(kSegNetBytes));
    const std::span<const uint8_t> built_in = embedded::bc_segmentation();
    std::memcpy(bytes.data(), built_in.data(), std::min(built_in.size(), bytes.size()));
  }
  // A weight file holds only the network's weights; the refinement layers take the built-in ones either way.
  if (refine) {
    const int level = Streamer::Level(static_cast<int>(height));
    // The span stays empty for a level other than 2 or 3, and the insert below then adds nothing.
    std::span<const uint8_t> refinement;
    if (level == 2) refinement = embedded::bc_refine_level2();
    if (level == 3) refinement = embedded::bc_refine_level3();
    GK_LOG(kDebug, "Loading fixed RefineNet weights %d", static_cast<int>(refinement.size()));
    bytes.insert(bytes.end(), refinement.begin(), refinement.end());
  }
  return bytes;
}

BGConcealment::BGConcealment(GkDevice* device, const std::string& weightPath,
                             const BGConcealmentParams& params)
    : BGConcealment(device, Widen(weightPath), params) {}

BGConcealment::BGConcealment(GkDevice* device, const std::wstring& weightPath,
                             const BGConcealmentParams& params)
    : device_(device) {
  const ScopedTimer timer("bc::BGConcealment::BGConcealment");
  // Without a device the streamer is never made: Run then returns GK_NOT_BUILT and DebugDump does
  // nothing.
  if (!device) return;
  size_t bytes = sizeof platformId_;
  GK_REPORT(device->GetCaps(GkCapability::kPlatform, bytes, &platformId_));
  GK_LOG(kInfo, "[BB] Current GPU platform ID: %d", static_cast<int>(platformId_));
  GK_REPORT(device->CreateQueue(queue_));
  if (GK_REPORT(gk::LoadProgram(device, Program(), program_)) < 0)
    GK_LOG(kError, "Failed to load bc specific kernel");

  // The three contexts share one queue and differ in the program their kernels come from: the
  // caller's network program, the caller's vision program and the one loaded above.
  record_ = {.ctx = {device, params.nnProgram, queue_},
             .cv_ctx = {device, params.cvProgram, queue_},
             .bc_ctx = {device, program_.get(), queue_},
             .width = static_cast<int>(params.width),
             .height = static_cast<int>(params.height),
             .bg_width = static_cast<int>(params.bgWidth),
             .bg_height = static_cast<int>(params.bgHeight),
             // The blur needs at least one pass: level 0 would leave the pipeline unbuilt.
             .blur_level = static_cast<int>(std::clamp<uint32_t>(params.blurLevel, 1, 5)),
             .matte_round = 0,
             .replacement = params.replacement != 0,
             .matte_refine = params.matteRefine != 0,
             .fp16 = params.fp16 != 0,
             .test_mode = params.testMode != 0};
  streamer_ = std::make_shared<Streamer>(record_);
  // Height and refinement flag are the ones already put into record_, so the blob matches the
  // streamer that was just built from it.
  const std::vector<uint8_t> weights = WeightBytes(weightPath, params.height, params.matteRefine != 0);
  streamer_->Load(streamer_->SplitWeights(weights));
  streamer_->FreezeModule("SegNet");
}

BGConcealment::~BGConcealment() {
  GK_LOG(kInfo, "BB Skip: %llu/%llu", static_cast<unsigned long long>(skipCount_),
         static_cast<unsigned long long>(frameCount_));
  // The streamer goes while program_ is still alive, since its bc_ctx holds a plain pointer to
  // that program.
  streamer_.reset();
}

void BGConcealment::SetFlags(int replacement, int testMode, uint32_t backgroundWidth,
                             uint32_t backgroundHeight) {
  record_.bg_width = static_cast<int>(backgroundWidth);
  record_.bg_height = static_cast<int>(backgroundHeight);
  record_.replacement = replacement != 0;
  record_.test_mode = testMode != 0;
  // The request stays raised until Run completes a frame that processes the background. With a
  // divider of 4 and no change of mode, a call made before frame 5 is still pending on frames 5 to
  // 7 and is served on frame 8.
  if (replacement) record_.refresh_background = 1;
}

void BGConcealment::SetConfig(const BGConcealmentConfig& config) {
  // The thresholds, skip lengths and background divider are read from config_ by Run and
  // UpdateSkip; the streamer gets the fields copied below.
  config_ = config;
  record_.image_level_high = config.imageLevelHigh;
  record_.image_level_low = config.imageLevelLow;
  record_.matte_round = config.matteRound;
  record_.fixed_skip_on = config.fixedSkip > 0;
}

int BGConcealment::Run(const gk::Surfaces& surfaces, const std::string& taskSplit, bool turbo,
                       bool skipOutput) {
  const ScopedTimer timer("bc::BGConcealment::Run");
  if (!streamer_) return GK_NOT_BUILT;
  if (surfaces.size() < 3) return GK_NOT_ENOUGH_SURFACE;
  // A divider below 1 counts as 1: every frame processes the background.
  const auto divider = static_cast<uint64_t>(std::max(config_.backgroundDiv, 1));
  // Both counters start at 0, so the first frame runs the segmentation; after that UpdateSkip
  // moves nextRunFrame_ ahead.
  record_.skip_segmentation = nextRunFrame_ > frameCount_;
  // The other mode's background has not been made since the switch: the first frame in a mode makes it.
  record_.skip_background = frameCount_ % divider != 0 && record_.replacement == backgroundMode_;
  record_.skip_output = skipOutput;
  GK_CHECK(streamer_->Reset(record_));

  gk::Tasks tasks = (*streamer_)({surfaces[0], surfaces[1]}, {}, {surfaces[2]});
  GK_RETURN_IF_FAILED(GK_REPORT(tasks.Status()));
  tasks.SetBatch({.kernels_per_task = gk::Tasks::kMaxKernelsPerTask, .cut_level = 1});
  if (!taskSplit.empty()) tasks.SetSplit(taskSplit);
  turbo ? tasks.EnableTurbo() : tasks.DisableTurbo();
  // On these two platform IDs the frame goes out in three synchronous steps, the first task, the
  // middle ones and the rest, each with its own time limit. The middle size must be taken after
  // the first split.
  if (platformId_ == 15 || platformId_ == 23) {
    gk::Tasks first = tasks.Split(1);
    GK_CHECK(first.ExecuteSync(kTimeoutMs));
    gk::Tasks middle = tasks.Split(tasks.Size() - 1);
    GK_CHECK(middle.ExecuteSync(kTimeoutMs));
  }
  GK_CHECK(tasks.ExecuteSync(kTimeoutMs));

  // The measures are read after the synchronous execution because kernels write them to buffers
  // while they run. UpdateSkip must come before the increment below, as it takes frameCount_ for
  // the number of the current frame.
  const auto [foreDiff, backDiff] = streamer_->GetDiff();
  UpdateSkip(foreDiff, backDiff, streamer_->GetIntersectionOverUnion());
  ++frameCount_;
  if (record_.skip_segmentation) ++skipCount_;
  // The replacement image is resized on a frame that processes the background; only then is it done.
  if (!record_.skip_background) {
    backgroundMode_ = record_.replacement;
    if (record_.replacement) record_.refresh_background = 0;
  }
  return 0;
}

// A frame that ran the segmentation sets how long to skip; a skipped frame can only cut the wait
// short. With the default configuration, an iou of 0.9 on frame 20 exceeds 0.85 and sets
// nextRunFrame_ to 31, so frames 21 to 30 skip. If foreDiff reaches 1.3 on frame 24, above 1.25,
// nextRunFrame_ drops to 25 and the next frame segments again.
void BGConcealment::UpdateSkip(float foreDiff, float backDiff, float iou) {
  const uint64_t f = frameCount_;
  record_.matte_stable = Exceeds(iou, config_.matteThreshold[1]);
  if (!record_.skip_segmentation) {
    nextRunFrame_ = f + 1;
    if (config_.fixedSkip > 0) {
      nextRunFrame_ = f + 1 + static_cast<uint64_t>(config_.fixedSkip);
    } else if (Exceeds(iou, config_.matteThreshold[0]) && config_.skipInterval > 0) {
      nextRunFrame_ = f + 1 + static_cast<uint64_t>(config_.skipInterval);
      // Taken once, at the start of a run of skips, so that later frames are compared with the
      // segmented frame and slow changes add up. Fixed skipping needs no snapshot, since it
      // ignores the differences.
      streamer_->Snapshot();
      GK_LOG(kDebug, "skip! matte sad: %.4f, next frame %llu", iou,
             static_cast<unsigned long long>(nextRunFrame_ - f));
    }
    return;
  }
  if (config_.fixedSkip > 0) {
    GK_LOG(kDebug, "fixed skip, no change for next frame count here.");
  } else if (Exceeds(foreDiff, config_.matteThreshold[2]) || Exceeds(backDiff, config_.matteThreshold[3])) {
    GK_LOG(kDebug, "rerun! fore sad: %.4f, back sad: %.4f, next frame %llu", foreDiff, backDiff,
           static_cast<unsigned long long>(nextRunFrame_ - f));
    nextRunFrame_ = f + 1;
  }
}

void BGConcealment::DebugDump() {
  if (streamer_) streamer_->DebugDump();
}

}  // namespace bc
