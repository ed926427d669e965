// A handle over the template search of one face, for callers that bring their own images.
#pragma once

#include "face_library/common/kvo_types.h"

extern "C" {

typedef struct blockmatching_tracker_t {
  kvo_face_detection_config config;
  int32_t matched;  // the last run's cost was below the threshold
  float dx;
  float dy;
  int32_t cleared;
  int32_t block_size;
  uint8_t* base_image;  // the 16 x 16 template
  int32_t base_width;
  int32_t base_height;
  int32_t threshold;
} blockmatching_tracker_t;

blockmatching_tracker_t* blockmatching_tracker_create(const kvo_face_detection_config* config);
void blockmatching_tracker_destroy(blockmatching_tracker_t* self);
int32_t blockmatching_tracker_reset(blockmatching_tracker_t* self);
int32_t blockmatching_tracker_set_baseimage(blockmatching_tracker_t* self, const uint8_t* base_img,
                                            int32_t width, int32_t height, int32_t stride,
                                            const kvo_rect* rect);
// Where the template moved to inside `rect`, in pixels of the image.
int32_t blockmatching_tracker_run(blockmatching_tracker_t* self, const uint8_t* img, int32_t width,
                                  int32_t height, int32_t stride, const kvo_rect* rect, int32_t* result);
}
