// The error codes and records that cross the face library's C interface.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#define KVO_DEFAULT(value) = value
extern "C" {
#else
#define KVO_DEFAULT(value)
#endif

enum {
  kvo_success = 0,
  kvo_err_general = -1,
  kvo_err_not_supported = -2,
  kvo_err_invalid_argument = -3,
  kvo_err_out_of_bound = -4,
  kvo_err_interrupted = -5,
  kvo_err_invalid_status = -6,
  kvo_err_nomem = -7,
  kvo_err_database_full = -8,
};

const char* kvo_error_name(int32_t code);

typedef int32_t kvo_bool;
enum { kvo_false = 0, kvo_true = 1 };

// Right and bottom are exclusive.
typedef struct kvo_rect {
  int32_t left KVO_DEFAULT(0);
  int32_t top KVO_DEFAULT(0);
  int32_t right KVO_DEFAULT(0);
  int32_t bottom KVO_DEFAULT(0);
} kvo_rect;

enum {
  kvo_format_nv12 = 0,
  kvo_format_yuv420p = 1,
  kvo_format_gray = 2,
  kvo_format_rgba = 3,
  kvo_format_yuyv = 4,
  kvo_format_nv21 = 5,
  kvo_format_rgb24 = 6,
  kvo_format_bgr24 = 7,
};

typedef struct kvo_image {
  uint8_t* data KVO_DEFAULT(nullptr);
  int32_t size KVO_DEFAULT(0);  // bytes of the whole buffer
  int32_t width KVO_DEFAULT(0);
  int32_t height KVO_DEFAULT(0);
  int32_t format KVO_DEFAULT(0);
  int32_t stride KVO_DEFAULT(0);    // bytes between rows of the first plane
  int32_t rotation KVO_DEFAULT(0);  // of the content, clockwise, a multiple of 90 degrees
} kvo_image;

typedef struct kvo_version {
  uint16_t major;
  uint16_t minor;
  uint16_t patch;
  const char* description;
} kvo_version;

typedef void (*kvo_log_callback)(const char* format, ...);

typedef struct kvo_acceleration {
  kvo_bool enable_gpu;
  kvo_bool enable_aux;
} kvo_acceleration;

// Creation settings, of the detector and of the landmark detector alike.
typedef struct kvo_face_detection_config {
  kvo_version version;
  int32_t accel_option0;
  int32_t accel_option1;
  kvo_acceleration acceleration;
  void* reserved[2];
  kvo_log_callback log_callback_a;
  kvo_log_callback error_log;  // receives every failure report; without one they go to standard error
  kvo_log_callback log_callback_c;
  kvo_log_callback log_callback_b;
  void* reserved_last;
} kvo_face_detection_config;

typedef struct kvo_face_detection_parameters {
  int32_t max_num_faces;
  float min_face_ratio;         // smallest face side over the shorter image side
  uint16_t rip_range;           // rotation in plane, degrees either way
  uint16_t rop_range;           // rotation out of plane, degrees either way
  int32_t num_rollover_frames;  // frames over which one full search is spread
  uint16_t option_a;
  int32_t option_b;
} kvo_face_detection_parameters;

typedef struct kvo_face_detection_result {
  kvo_rect rect;
  int32_t confidence KVO_DEFAULT(0);  // 0 to 100, higher is more certain
  int32_t rip_angle KVO_DEFAULT(0);   // degrees, positive is clockwise
  int32_t rop_angle KVO_DEFAULT(0);   // degrees, positive faces image right
  int32_t tracking_id KVO_DEFAULT(-1);
} kvo_face_detection_result;

enum { kvo_max_landmark_points = 78 };

typedef struct kvo_facial_landmark_detection_result {
  float points[2 * kvo_max_landmark_points];  // x then y of each of the detector's points, in image pixels
} kvo_facial_landmark_detection_result;

#ifdef __cplusplus
}
#endif
