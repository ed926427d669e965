// The handle-based template search.
#include "face_library/tracking/blockmatching_tracker.h"

#include <cstring>

#include "face_library/common/memory.h"
#include "face_library/common/rect.h"
#include "face_library/common/report.h"
#include "face_library/image/gray_resize.h"
#include "face_library/tracking/block_matcher.h"

using kvo::BLOCK_SIZE;

blockmatching_tracker_t* blockmatching_tracker_create(const kvo_face_detection_config* config) {
  blockmatching_tracker_t* self = nullptr;
  if (!(self = (blockmatching_tracker_t*)kvo_malloc(sizeof(blockmatching_tracker_t)))) {
    KVO_REPORT(kvo_err_nomem,
               "from self = (blockmatching_tracker_t *)kvo_malloc(sizeof(blockmatching_tracker_t))");
    return nullptr;
  }
  std::memset(self, 0, sizeof(*self));
  if (config) self->config = *config;
  self->block_size = BLOCK_SIZE;
  return self;
}

void blockmatching_tracker_destroy(blockmatching_tracker_t* self) {
  if (!self) return;
  kvo_free(self->base_image);
  kvo_free(self);
}

int32_t blockmatching_tracker_reset(blockmatching_tracker_t* self) {
  KVO_CHECK_ARG(self != NULL);
  const kvo_face_detection_config config = self->config;
  kvo_free(self->base_image);
  std::memset(self, 0, sizeof(*self));
  self->config = config;
  self->block_size = BLOCK_SIZE;
  return kvo_success;
}

int32_t blockmatching_tracker_set_baseimage(blockmatching_tracker_t* self, const uint8_t* base_img,
                                            int32_t width, int32_t height, int32_t stride,
                                            const kvo_rect* rect) {
  KVO_CHECK_ARG(self != NULL && base_img != NULL && rect != NULL);
  KVO_CHECK_ARG(kvo::IsValid(*rect));
  kvo_free(self->base_image);
  self->base_image = nullptr;
  KVO_FAIL_UNLESS((self->base_image = (uint8_t*)kvo_malloc(BLOCK_SIZE * BLOCK_SIZE)) != nullptr,
                  kvo_err_nomem, "from self->base_image = (uint8_t *)kvo_malloc(BLOCK_SIZE * BLOCK_SIZE)");
  KVO_CHECK(kvo::crop_resize_grayimage_nn(base_img, width, height, stride, rect, self->base_image, BLOCK_SIZE,
                                          BLOCK_SIZE, BLOCK_SIZE));
  self->base_width = kvo::Width(*rect);
  self->base_height = kvo::Height(*rect);
  self->threshold = kvo::MatchThreshold(kvo::TemplateVariance(self->base_image, BLOCK_SIZE));
  return kvo_success;
}

int32_t blockmatching_tracker_run(blockmatching_tracker_t* self, const uint8_t* img, int32_t width,
                                  int32_t height, int32_t stride, const kvo_rect* rect, int32_t* result) {
  KVO_CHECK_ARG(self != NULL && img != NULL && rect != NULL && result != NULL);
  KVO_CHECK_ARG(self->base_image != NULL);
  KVO_CHECK_ARG(kvo::IsValid(*rect));
  self->cleared = 0;
  const int64_t resized_w = (int64_t{kvo::Width(*rect)} << 4) / self->base_width;
  const int64_t resized_h = (int64_t{kvo::Height(*rect)} << 4) / self->base_height;
  KVO_CHECK_ARG(resized_w > 0 && resized_h > 0 && resized_w * resized_h <= INT32_MAX);
  kvo::OwnedBlock<uint8_t> resized_input;
  KVO_CHECK_ALLOC(resized_input = (uint8_t*)kvo_malloc(resized_w * resized_h));
  KVO_CHECK(kvo::crop_resize_grayimage_nn(img, width, height, stride, rect, resized_input.get(), resized_w,
                                          resized_h, resized_w));
  const kvo::SearchResult found =
      kvo::DiamondSearch(self->base_image, BLOCK_SIZE, resized_input.get(), resized_w, resized_h, resized_w);
  self->matched = found.cost < static_cast<uint32_t>(std::max(self->threshold, 0));
  self->dx = static_cast<float>(self->base_width) * found.dx / BLOCK_SIZE;
  self->dy = static_cast<float>(self->base_height) * found.dy / BLOCK_SIZE;
  *result = self->matched;
  return kvo_success;
}
