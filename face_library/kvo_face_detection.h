// The C interface of face detection and tracking. A handle is used by one thread at a time.
#pragma once

#include "face_library/common/kvo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The handle, which also tells what the detector can do.
typedef struct kvo_face_detection {
  kvo_version version;
  int32_t max_supported_faces_in_image;
  int32_t max_supported_faces_in_preview;
  uint16_t rip_range_max;
  uint16_t rip_range_step;
  uint16_t rop_range_max;
  uint16_t rop_range_step;
} kvo_face_detection;

int32_t kvo_face_detection_get_default_config(kvo_face_detection_config* config);

// A null configuration stands for the default one. At most 64 handles live at a time.
int32_t kvo_face_detection_create(const kvo_face_detection_config* config, kvo_face_detection** fd);
void kvo_face_detection_destroy(kvo_face_detection* fd);

// Mode 0: up to 32 small faces; 1: one face; 2: up to ten faces.
int32_t kvo_face_detection_default_parameters(int32_t mode, kvo_face_detection_parameters* params);
int32_t kvo_face_detection_get_parameters(const kvo_face_detection* fd,
                                          kvo_face_detection_parameters* params);
// A change drops the tracked faces.
int32_t kvo_face_detection_set_parameters(kvo_face_detection* fd,
                                          const kvo_face_detection_parameters* params);

// Drops the tracked faces and starts the search anew.
int32_t kvo_face_detection_reset(kvo_face_detection* fd);

// Both return the number of faces written, or a negative code.
// One frame of a video: follows the known faces and does a slice of the search for new ones.
int32_t kvo_face_detection_run_in_preview(kvo_face_detection* fd, const kvo_image* image,
                                          kvo_face_detection_result* result, int32_t max_result);
// A still image: the whole search, without tracking.
int32_t kvo_face_detection_run_in_image(kvo_face_detection* fd, const kvo_image* image,
                                        kvo_face_detection_result* result, int32_t max_result);

#ifdef __cplusplus
}
#endif
