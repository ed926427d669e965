// The watermark banner.
#include "packages/banner/zolt_banner.h"

#include <lodepng.h>

#include <algorithm>
#include <cmath>

#include "embedded/banner_png.h"
#include "gk4nn/core/status.h"
#include "gk4nn/ops/cv/resample.h"
#include "gk4nn/ops/cv/stitch.h"

namespace {

constexpr int kImageWidth = 1280;
constexpr int kImageHeight = 35;
constexpr int kWorkRows = 64;  // at least; wider frames need more
constexpr uint32_t kTimeoutMs = 5000;

}  // namespace

namespace internal {

int Banner::Build(const BannerParameter& p) {
  p_ = p;
  const int width = static_cast<int>(p.frameWidth);
  // Height and Top are also what ZoltBanner offers its callers, so the rows drawn here agree with
  // the rows it reports and with the size of its work surfaces.
  const int height = ZoltBanner::Height(p.frameWidth);
  GK_CHECK(
      InsertModule<gk::vis::module::Resample>("resize", {.ctx = context_,
                                                         .src_width = static_cast<int>(p.bannerWidth),
                                                         .src_height = static_cast<int>(p.bannerHeight),
                                                         .dst_width = width,
                                                         .dst_height = height,
                                                         .interpolator = gk::vis::ResampleParameter::kLinear,
                                                         .channel_type = gk::vis::kBgra}),
      "Fail to insert the banner's resize");
  // Inserted in any case, though Call uses it only when a second input is given.
  GK_CHECK(InsertModule<gk::vis::module::Resample>(
               "copy", gk::vis::CopyParameter(context_, width, static_cast<int>(p.frameHeight))),
           "Fail to insert the frame's copy");
  GK_CHECK(InsertModule<gk::vis::module::Stitch>(
               "stitch", {.ctx = context_,
                          .width = width,
                          .height = height,
                          .dst_y = ZoltBanner::Top(p.frameHeight, height, p.placement),
                          .src_channel_type = gk::vis::kBgra,
                          .dst_channel_type = gk::vis::kNv12}),
           "Fail to insert the banner's stitch");
  return 0;
}

int Banner::Call(const gk::Surfaces& inputs, const gk::Surfaces& intermediates, const gk::Surfaces& outputs) {
  if (inputs.empty() || intermediates.empty() || outputs.empty()) return GK_NOT_ENOUGH_SURFACE;
  // DrawBanner passes a second surface every time, possibly an empty one, so its presence in the
  // list is not enough. The copy has to precede the stitch, or it would wipe out the banner.
  if (inputs.size() > 1 && inputs[1]) {
    GK_CHECK(CallModule("copy", {inputs[1]}, {}, {outputs[0]}, /*sync_after=*/true),
             "Fail to copy the frame");
  }
  // The stitch reads what this writes to the work surface, so the resize is synchronised before
  // it.
  GK_CHECK(CallModule("resize", {inputs[0]}, {}, {intermediates[0]}, /*sync_after=*/true),
           "Fail to call resize");
  GK_CHECK(CallModule("stitch", {intermediates[0]}, {}, {outputs[0]}, /*sync_after=*/true),
           "Fail to call stitch");
  return 0;
}

}  // namespace internal

// Keeps the image's proportions, with halves rounded away from zero: 1280 gives 35 rows, and 1920
// gives 52.5 and so 53.
int ZoltBanner::Height(uint32_t frameWidth) {
  return static_cast<int>(std::round(static_cast<float>(frameWidth) / kImageWidth * kImageHeight));
}

// Clearing the lowest bit keeps the row even, as NV12 shares a chroma row between two luma rows.
// For 1080 rows and a banner of 53 the room is 1027: the bottom placement gives 1026 and the
// middle 513, made 512. A banner taller than the frame starts at row 0.
int ZoltBanner::Top(uint32_t frameHeight, int bannerHeight, uint32_t placement) {
  const int room = std::max(static_cast<int>(frameHeight) - bannerHeight, 0);
  switch (placement) {
    case 1:
      return 0;
    case 2:
      return room & ~1;
    default:
      return (room / 2) & ~1;
  }
}

// Each failure returns early with model_ still null, which DrawBanner reports as GK_NOT_BUILT;
// nothing is thrown from here for it.
ZoltBanner::ZoltBanner(GkDevice* device, GkProgram* cvProgram, uint32_t width, uint32_t height,
                       uint32_t placement)
    : device_(device) {
  GkQueue* queue = nullptr;
  if (!device || GK_REPORT(device->CreateQueue(queue)) != 0) return;

  const std::span<const uint8_t> png = embedded::banner_png();
  unsigned char* decoded = nullptr;
  unsigned image_width = 0, image_height = 0;
  if (GK_REPORT(
          static_cast<int>(lodepng_decode32(&decoded, &image_width, &image_height, png.data(), png.size())),
          "Fail to decode the banner image") != 0) {
    // LodePNG hands over a malloc'd buffer that the caller frees; it may still be null after an
    // error, which free accepts.
    free(decoded);
    return;
  }
  // Decoded as R, G, B, A; the image surface holds B, G, R, A.
  std::vector<uint8_t> pixels(decoded, decoded + size_t{image_width} * image_height * 4);
  free(decoded);
  // Swaps red and blue in each pixel; green and alpha keep their places.
  for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);

  const internal::BannerParameter parameter{.ctx = {.device = device, .program = cvProgram, .queue = queue},
                                            .frameWidth = width,
                                            .frameHeight = height,
                                            .bannerWidth = image_width,
                                            .bannerHeight = image_height,
                                            .placement = placement};
  auto model = std::make_shared<internal::Banner>(parameter);
  image_ = gk::OwnedSurface(device, static_cast<int>(image_width), static_cast<int>(image_height),
                            gk::Format::kBgra);
  // A width of 1920 needs 53 rows and gets 64, while 2560 needs 70 and gets 70.
  const int rows = std::max(kWorkRows, Height(width));
  for (int i = 0; i < 2; ++i) {
    owned_.emplace_back(device, static_cast<int>(width), rows, gk::Format::kBgra);
    work_.push_back(owned_.back());
  }
  if (!model->IsBuilt() || !image_ || !owned_[0]) return;
  // The surface may take more bytes than the packed pixels, so the buffer grows, filled with
  // zeros, to at least that size. It never shrinks.
  pixels.resize(std::max<size_t>(pixels.size(), image_.size));
  if (GK_REPORT(gk::WriteSurface(image_, pixels.data(), pixels.size())) < 0) return;
  // Set last, so a model that DrawBanner can see has its image uploaded.
  model_ = std::move(model);
}

int ZoltBanner::DrawBanner(const gk::Surface& frame, const gk::Surface& under) {
  if (!model_) return GK_NOT_BUILT;
  // The order matches Banner::Call: the image first, then the frame to copy, which is empty by
  // default and then skips the copy.
  gk::Tasks tasks = (*model_)({static_cast<const gk::Surface&>(image_), under}, work_, {frame});
  // Waits for the work, up to the timeout, so on a return of 0 the frame is finished.
  GK_CHECK(tasks.ExecuteSync(kTimeoutMs));
  return 0;
}
