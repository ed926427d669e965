// The C interface of landmark detection on one face. A handle is used by one thread at a time.
#pragma once

#include "face_library/common/kvo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvo_facial_landmark_detection {
  kvo_version version;
  int32_t num_points;
} kvo_facial_landmark_detection;

int32_t kvo_facial_landmark_detection_get_default_config(kvo_face_detection_config* config);

// A null configuration stands for the default one. A handle of other than 27, 50 or 78 points cannot run.
int32_t kvo_facial_landmark_detection_create(const kvo_face_detection_config* config,
                                             kvo_facial_landmark_detection** fld, int32_t num_points);
void kvo_facial_landmark_detection_destroy(kvo_facial_landmark_detection* fld);

// The rectangle and the angle are those of a detection result. The image starts with a plane of 8-bit luma.
int32_t kvo_facial_landmark_detection_run(kvo_facial_landmark_detection* fld, const kvo_image* image,
                                          kvo_rect face_region, int32_t rip_angle,
                                          kvo_facial_landmark_detection_result* result);

#ifdef __cplusplus
}
#endif
