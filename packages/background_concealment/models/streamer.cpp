/*
 * Takes a frame through downscaling, matte estimation, background making and a final blend, with
 * flags in the parameter record choosing the stages that run. Build inserts the modules and, the
 * first time, makes the surfaces that link them. Because those surfaces last between calls, a
 * skipped stage leaves its previous result for later stages to read. Two matte surfaces take turns
 * as the network's feedback and its newest result. Snapshot copies the mid-resolution frame of the
 * latest Call, and frames without segmentation can then be measured against that copy.
 */
#include "packages/background_concealment/models/streamer.h"

#include <algorithm>

#include "gk4nn/ops/cv/blend.h"
#include "gk4nn/utility/dbg/dumper.h"
#include "packages/background_concealment/models/blocks/sum_absolute_diff.h"
#include "packages/background_concealment/models/post_process.h"
#include "packages/background_concealment/models/pre_process.h"
#include "packages/background_concealment/models/seg_net.h"

namespace bc {
namespace {

constexpr int kNetWidth = PreProcess::kNetWidth;
constexpr int kNetHeight = PreProcess::kNetHeight;
// Must equal the default depth of SegNetParameter: Build leaves that field unset, while
// MakeSurfaces aligns the network's surfaces with this value.
constexpr int kDepth = 3;
constexpr uint32_t kSnapshotTimeoutMs = 2000;

}  // namespace

// The store gets its device from the argument, since p_ is not filled until Build runs, and Build
// makes surfaces through the store.
Streamer::Streamer(const StreamerParameter& p) : store_(p.ctx.device) {
  Construct("BackgroundConcealmentStreamer", p);
}

// Integer division rounds down: 720 rows give 2 and a mid size of 320 x 180, 1079 rows still give
// 2, and 1080 give 3. The clamp lifts 240 rows from 0 to 1 and holds 2160 rows at 3.
int Streamer::Level(int height) { return std::clamp(height / 360, 1, 3); }

int Streamer::Build(const StreamerParameter& p) {
  p_ = p;
  // Only the height sets the level, so the mid picture is 16:9 whatever the frame's shape.
  const int level = Level(p.height);
  const int mid_width = kNetWidth * level, mid_height = kNetHeight * level;
  GK_CHECK(InsertModule<PreProcess>("PreProcess", {.nn_ctx = p.ctx,
                                                   .ctx = p.cv_ctx,
                                                   .bc_ctx = p.bc_ctx,
                                                   .width = p.width,
                                                   .height = p.height,
                                                   .level = level,
                                                   .fp16 = p.fp16,
                                                   .skip_segmentation = p.skip_segmentation,
                                                   .image_level_high = p.image_level_high,
                                                   .image_level_low = p.image_level_low}));
  GK_CHECK(InsertModule<SegNet>("SegNet",
                                {.ctx = p.ctx, .width = kNetWidth, .height = kNetHeight, .fp16 = p.fp16}));
  const PostProcessParameter post{.nn_ctx = p.ctx,
                                  .cv_ctx = p.cv_ctx,
                                  .ctx = p.bc_ctx,
                                  .width = p.width,
                                  .height = p.height,
                                  .level = level,
                                  .bg_width = p.bg_width,
                                  .bg_height = p.bg_height,
                                  .blur_level = p.blur_level,
                                  .matte_round = p.matte_round,
                                  .fp16 = p.fp16,
                                  .replacement = p.replacement,
                                  .matte_refine = p.matte_refine,
                                  .test_mode = p.test_mode,
                                  .refresh_background = p.refresh_background,
                                  .fixed_skip_on = p.fixed_skip_on};
  GK_CHECK(InsertModule<MatteProcess>("MatteProc", post));
  GK_CHECK(InsertModule<BackgroundProcess>("BgProc", post));
  // In test mode the test area is a fifth of the frame each way, 256 x 144 for 1280 x 720;
  // otherwise it is zero.
  GK_CHECK(
      InsertModule<gk::vis::module::MultiBlend>("FinalBlend", {.ctx = p.cv_ctx,
                                                               .width = p.width,
                                                               .height = p.height,
                                                               .channel_type = gk::vis::kNv12,
                                                               .test_width = p.test_mode ? p.width / 5 : 0,
                                                               .test_height = p.test_mode ? p.height / 5 : 0,
                                                               .test_mode = p.test_mode ? 1 : 0}));
  GK_CHECK(InsertModule<PixelDiff>("PixelDiff", {.ctx = p.bc_ctx, .width = mid_width, .height = mid_height}));
  // Callers bring no intermediates, as every module here works in scratch surfaces that the
  // streamer holds itself.
  intermediate_count_ = 0;
  // Has to follow the insertion of SegNet, whose intermediate count it reads. A later Build keeps
  // the surfaces, and with them the mattes, background and snapshot that skipped stages rely on.
  if (!made_) GK_CHECK(MakeSurfaces(level));
  return 0;
}

// The mid surfaces have exactly the mid rows: rows beyond them would be read by the bilinear upscales at
// the bottom edge.
int Streamer::MakeSurfaces(int level) {
  const int mid_width = kNetWidth * level, mid_height = kNetHeight * level;
  // The network's rows are aligned from 90 to 96, so its tensors and raw mattes are taller than
  // the 160 x 90 colour picture.
  const int net_width = SegNet::Align(kNetWidth, kDepth), net_height = SegNet::Align(kNetHeight, kDepth);
  using gk::Format;
  pre_process_scratch_ = {store_.Add2D(mid_width, mid_height, Format::kNv12),
                          store_.Add2D(kNetWidth, kNetHeight, Format::kBgra)};
  frame_mid_rgb_ = store_.Add2D(mid_width, mid_height, Format::kBgra);
  // Four channel planes side by side, 640 x 96 in all; SegNet puts the feedback matte into the
  // last one.
  segnet_input_ = store_.Add2D(4 * net_width, net_height);
  const int count = GetModule("SegNet")->IntermediateCount();
  seg_net_scratch_ = store_.AddMany2D(count, 1280, 640);
  matte_scratch_ = {store_.Add2D(net_width, net_height), store_.Add2D(mid_width, mid_height)};
  // Appended behind the two single-plane surfaces, so these start at index 2, which DebugDump
  // reads.
  matte_scratch_ += store_.AddMany2D(4, 4 * mid_width, mid_height);
  background_scratch_ = store_.AddMany2D(3, mid_width, mid_height, Format::kBgra);
  for (gk::Surface& feedback : matte_feedback_) feedback = store_.Add2D(net_width, net_height);
  matte_raw_ = store_.Add2D(net_width, net_height);
  matte_mid_blur_ = store_.Add2D(mid_width, mid_height);
  background_ = store_.Add2D(p_.width, p_.height, Format::kNv12);
  background_mid_ = store_.Add2D(mid_width, mid_height, Format::kNv12);
  snapshot_ = store_.Add2D(mid_width, mid_height, Format::kBgra);
  matte_diff_result_ = store_.Add1D(32);
  pixel_diff_result_ = store_.Add1D(32);
  // One check covers all the surfaces above. made_ is set only after it, so a failed attempt is
  // not taken for a finished one.
  GK_CHECK(store_.Status(), "Fail to create the surfaces of background concealment");
  made_ = true;
  return 0;
}

int Streamer::Call(const gk::Surfaces& inputs, const gk::Surfaces& /*intermediates*/,
                   const gk::Surfaces& outputs) {
  if (inputs.size() < 2) return GK_NOT_ENOUGH_SURFACE;
  // Runs whatever the flags say, since the mid colour frame feeds the matte, the comparison, the
  // background and Snapshot.
  GK_CHECK(
      CallModule("PreProcess", {inputs[0]}, pre_process_scratch_, {segnet_input_, frame_mid_rgb_}, true));
  if (!p_.skip_segmentation) {
    // Entry 1 holds the matte of the last segmented frame, and the swap makes it the feedback for
    // this one. If frame 1 wrote A, frame 2 reads A and writes B; should frame 3 come with
    // matte_stable set, it reads A again and overwrites B.
    if (!p_.matte_stable) std::swap(matte_feedback_[0], matte_feedback_[1]);
    GK_CHECK(CallModule("SegNet", {segnet_input_, matte_feedback_[0]}, seg_net_scratch_, {matte_raw_}, true));
    GK_CHECK(CallModule("MatteProc", {matte_raw_, matte_feedback_[0], frame_mid_rgb_}, matte_scratch_,
                        {matte_feedback_[1], matte_mid_blur_, matte_diff_result_}, true));
  } else if (!p_.fixed_skip_on) {
    // Compares with the snapshot, using the blurred matte left by the last segmented frame. With
    // fixed_skip_on the comparison is left out and the earlier result stays.
    GK_CHECK(CallModule("PixelDiff", {snapshot_, frame_mid_rgb_, matte_mid_blur_}, {}, {pixel_diff_result_},
                        true));
  }
  // Comes after the matte stage because it reads matte_mid_blur_, which is fresh or kept from
  // before. Skipping it leaves the surfaces that Behind() picks from as they were.
  if (!p_.skip_background) {
    GK_CHECK(CallModule("BgProc", {frame_mid_rgb_, matte_mid_blur_, inputs[1]}, background_scratch_,
                        {background_, background_mid_}, true));
  }
  if (!p_.skip_output) {
    GK_CHECK(CallModule("FinalBlend", {inputs[0], Behind(), matte_mid_blur_}, {}, outputs, true));
  }
  return 0;
}

// Copies whatever the latest Call left in frame_mid_rgb_, so it belongs after a Call, and waits
// for the copy to finish.
int Streamer::Snapshot() {
  GkQueue* queue = p_.ctx.queue;
  GkEvent* event = nullptr;
  GK_CHECK(queue->EnqueueCopyGPUToGPU(snapshot_.AsSurface2D(), frame_mid_rgb_.AsSurface2D(), 0, event));
  // The status is kept rather than returned at once, so that the event is destroyed after a failed
  // wait too. A positive status is reported as 0.
  const int waited = GK_REPORT(event->WaitForTaskFinished(kSnapshotTimeoutMs), "Failed to cache foreground");
  GK_CHECK(queue->DestroyEvent(event));
  return waited < 0 ? waited : 0;
}

// Reads the result of the last Call that ran PixelDiff; a segmented frame does not refresh it.
std::pair<float, float> Streamer::GetDiff() const { return PixelDiff::GetDiff(pixel_diff_result_); }

// Refreshed only by frames that run MatteProc, so on skipped frames it still tells of the last
// segmented one.
float Streamer::GetIntersectionOverUnion() const {
  return MatteDiff::GetIntersectionOverUnion(matte_diff_result_);
}

void Streamer::DebugDump() const {
  gk::Dumper& dumper = gk::Dumper::Instance();
  dumper.DumpImage(0, "frame_in_mid_rgb", frame_mid_rgb_);
  dumper.DumpImage(0, "segnet_input", segnet_input_);
  dumper.DumpImage(0, "matte_raw", matte_raw_);
  dumper.DumpImage(0, "matte_feedback0", matte_feedback_[0]);
  dumper.DumpImage(0, "matte_feedback1", matte_feedback_[1]);
  dumper.DumpImage(0, "background", Behind());
  dumper.DumpImage(0, "snapshot", snapshot_);
  dumper.DumpImage(1, "frame_mid_rgb", frame_mid_rgb_);
  dumper.DumpImage(1, "frame_low_rgb", segnet_input_);
  dumper.DumpImage(1, "matte_low", matte_raw_);
  // The scratch list is empty until MakeSurfaces has filled it, hence the test before indexing.
  if (matte_scratch_.size() > 2) dumper.DumpImage(1, "matte_mid", matte_scratch_[2]);
  dumper.DumpImage(1, "matte_mid_blur", matte_mid_blur_);
}

}  // namespace bc
