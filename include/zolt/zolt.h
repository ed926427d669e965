/* Zolt: live effects for camera frames.
 *
 * A host creates one processing context for a frame size, switches effects on and tunes them, then hands it
 * one NV12 frame at a time. Only one context can exist at a time in a process.
 *
 * Results and errors: every function returns at once and never throws. A context pointer that is null, or
 * whose plugin is null, is "no context": the setters, zolt_get_eye_gaze and the frame entries then return
 * -1, the other getters 0. Otherwise the setters return 0, including for a value that the setting refuses
 * (the setting then keeps its value), and the frame entries return 0 whether or not the frame was processed
 * (see docs/using.md: when a frame passes unprocessed). A null string or sample gives -1.
 *
 * Settings changed here last for the context; a new context starts again from the defaults, the
 * configuration files and the environment (docs/settings.md). Calls on one context must come one at a time.
 */
#ifndef ZOLT_ZOLT_H
#define ZOLT_ZOLT_H

#include <stdbool.h>
#include <stdint.h>

#include "zolt/media.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOLT_EXPORT __attribute__((visibility("default")))

/* Frame sizes that a context accepts. */
#define ZOLT_MIN_WIDTH 320
#define ZOLT_MIN_HEIGHT 240
#define ZOLT_MAX_WIDTH 3840
#define ZOLT_MAX_HEIGHT 2160
/* The face tracker's most faces, and so the records that zolt_get_face_result may write. */
#define ZOLT_MAX_FACES 8
#define ZOLT_LANDMARKS 40

typedef struct ZoltContext {
  void* plugin;  /* owned; null only in a context that is being destroyed */
  int32_t width; /* the frame size given at creation */
  int32_t height;
  void* deviceHandle; /* the runtime device: the surfaces of zolt_process_frame2 and 3 belong to it */
  int32_t waitMs;     /* 0; when positive, each frame entry first waits this long for the effects */
} ZoltContext;

/* One face, 340 bytes, little-endian. */
typedef struct ZoltFaceResult {
  int32_t x; /* the face rectangle, in frame pixels */
  int32_t y;
  int32_t width;
  int32_t height;
  float landmarks[ZOLT_LANDMARKS][2]; /* x then y, in frame pixels */
  uint8_t valid;                      /* 1 for a face record */
  uint8_t reserved[3];                /* never written */
} ZoltFaceResult;

/* ---- Context ---- */

/* A context for frames of width x height, 320 <= width <= 3840 and 240 <= height <= 2160, over a graphics
 * device (a MediaDevice*, or null for one of the library's own). bit: the face tracker works on a height
 * rounded up to a multiple of 2^bit (at least 2). Null for a size out of range, while another context
 * exists, for a graphics device that is no MediaDevice, or when the device or the initialisation fails. The
 * effects that the configuration switches on are being built when it returns. */
ZOLT_EXPORT ZoltContext* zolt_create_context(int width, int height, void* graphicsDevice, unsigned bit);
/* Waits for effects being built, releases everything and frees the context; null is ignored. */
ZOLT_EXPORT void zolt_destroy_context(ZoltContext* context);

/* ---- Frames ----
 * Each entry takes the address of the caller's context pointer, processes the input frame and writes the
 * output frame, which may be the input itself. Both must have the context's size. 0 when there is a context,
 * whether or not the frame was processed; -1 otherwise. */

/* Samples, in textures of the context's device or in system memory. When *context is null, a context is
 * created from the input sample's size and device (bit 1) and stored there; -1 if that fails. */
ZOLT_EXPORT int zolt_process_frame(ZoltContext** context, MediaSample* in, MediaSample* out);
/* Surfaces of the runtime device deviceHandle, made with media_create_surface; any other gives -1. */
ZOLT_EXPORT int zolt_process_frame2(ZoltContext** context, GkSurface2D* in, GkSurface2D* out);
/* Surfaces over host memory, on the runtime device deviceHandle, made with media_create_memory_surface; any
 * other gives -1. */
ZOLT_EXPORT int zolt_process_frame3(ZoltContext** context, GkSurface2DUP* in, GkSurface2DUP* out);

/* ---- Results of the latest frame ---- */

/* The horizontal and vertical gaze shift measured by eye contact correction; 0 and 0 until it has run. Each
 * pointer is optional. 0, or -1 for no context. */
ZOLT_EXPORT int zolt_get_eye_gaze(ZoltContext* context, float* x, float* y);
/* The faces found, 0 to 8; 0 for no context. */
ZOLT_EXPORT int zolt_get_face_number(ZoltContext* context);
/* Writes one ZoltFaceResult per face into out, which holds ZOLT_MAX_FACES of them, and nothing without a
 * face. With face framing on, record 0 first receives the framed face as the output shows it, cut to the
 * frame, with valid set when a face is present and shows; while the crop does not hold the faces only that
 * record is written. Always 0. */
ZOLT_EXPORT int zolt_get_face_result(ZoltContext* context, void* out);
/* 1 in the frame in which the number of faces rose to two or more while privacy mode was on, else 0; 0 for
 * no context or before privacy mode was first switched on. */
ZOLT_EXPORT int zolt_get_privacy_mode_status(ZoltContext* context);
/* How well the tracked face suits the effects, 0 to 1; 0 for no context. */
ZOLT_EXPORT float zolt_get_weights(ZoltContext* context);

/* ---- Switches: any non-zero value switches on ---- */

ZOLT_EXPORT int zolt_toggle_background_concealment(ZoltContext* context, int on); /* BackgroundBlurEnabled */
/* BackgroundReplacement: the background becomes the image of zolt_set_background_url. */
ZOLT_EXPORT int zolt_toggle_background_replacement(ZoltContext* context, int on);
ZOLT_EXPORT int zolt_toggle_ecc(ZoltContext* context, int on);                /* EccEnabled: eye contact */
ZOLT_EXPORT int zolt_toggle_face_beautify(ZoltContext* context, int on);      /* FaceBeautifierEnabled */
ZOLT_EXPORT int zolt_toggle_face_centering(ZoltContext* context, int on);     /* FaceFramerEnabled */
ZOLT_EXPORT int zolt_toggle_face_detection(ZoltContext* context, int on);     /* FaceDetectionEnabled */
ZOLT_EXPORT int zolt_toggle_face_framer_blur(ZoltContext* context, int on);   /* FaceFramerBlurEnabled */
ZOLT_EXPORT int zolt_toggle_face_framer_smooth(ZoltContext* context, int on); /* FaceFramerSmoothEnabled */
ZOLT_EXPORT int zolt_toggle_face_framer_sr(ZoltContext* context, int on);     /* FaceFramerSR */
/* PrivacyEnabled: faces are counted on every frame; see zolt_get_privacy_mode_status. */
ZOLT_EXPORT int zolt_toggle_privacy_mode(ZoltContext* context, int on);
/* v goes to EccRefineryNetEnabled and RefFp16; 1 also sets the eye-correction task split EccTaskOverwhelm to
 * "1 6", any other value clears it. The result of setting the split; -1 for no context. */
ZOLT_EXPORT int zolt_toggle_refinerynet(ZoltContext* context, int v);

/* ---- Settings (docs/settings.md gives each one's default and effect) ---- */

/* BackgroundUrl: a raw NV12 image whose name holds its size as WIDTHxHEIGHT (1920x1080 without one). -1 for
 * a null path. */
ZOLT_EXPORT int zolt_set_background_url(ZoltContext* context, const char* path);
ZOLT_EXPORT int zolt_set_bbexp_background_div(ZoltContext* context, int divider);    /* bbexpBackgroundDiv */
ZOLT_EXPORT int zolt_set_bbexp_image_level(ZoltContext* context, int low, int high); /* bbexpImageLevel */
ZOLT_EXPORT int zolt_set_bbexp_interval(ZoltContext* context, int frames);           /* bbexpInterval */
ZOLT_EXPORT int zolt_set_bbexp_matte_round(ZoltContext* context, int rounding);      /* bbexpMatteRound */
/* bbexpMatteThreshold: the four matte and difference thresholds. */
ZOLT_EXPORT int zolt_set_bbexp_threshold(ZoltContext* context, float a, float b, float c, float d);
ZOLT_EXPORT int zolt_set_bc_test_mode(ZoltContext* context, bool on); /* BcTestMode */
/* Reaches no setting: the configuration has none of this name. Always 0 with a context. */
ZOLT_EXPORT int zolt_set_blending_factor(ZoltContext* context, float factor);
ZOLT_EXPORT int zolt_set_ecc_gradual_mask(ZoltContext* context, bool on); /* EccGradualMaskEnabled */
/* FaceFramerFilter: alpha and beta of the crop smoothing. */
ZOLT_EXPORT int zolt_set_face_framer_smooth_control(ZoltContext* context, float alpha, float beta);
ZOLT_EXPORT int zolt_set_face_framer_smooth_thresh(ZoltContext* context,
                                                   int pixels); /* FaceFramerSmoothThresh */
ZOLT_EXPORT int zolt_set_face_framer_trigger_dist(ZoltContext* context,
                                                  float distance); /* FaceFramerTriggerDist */
/* Face beautification strengths, 0 (off) to 100. */
ZOLT_EXPORT int zolt_set_fb_circles_removal(ZoltContext* context, int strength);      /* CirclesRemoval */
ZOLT_EXPORT int zolt_set_fb_eye_bags_removal(ZoltContext* context, int strength);     /* EyeBagsRemoval */
ZOLT_EXPORT int zolt_set_fb_eye_wrinkles_removal(ZoltContext* context, int strength); /* EyeWrinklesRemoval */
ZOLT_EXPORT int zolt_set_fb_skin_smooth(ZoltContext* context, int strength);          /* SkinSmooth */
/* fldFilter: the landmark filter's alpha, beta and time step. */
ZOLT_EXPORT int zolt_set_fld_filter(ZoltContext* context, float alpha, float beta, float dt);
ZOLT_EXPORT int zolt_set_gxr_turbo(ZoltContext* context, bool on); /* VexTurboHint */
/* manualWeightY, then manualWeightX: the strength of eye contact correction on each axis. The OR of the
 * two results. */
ZOLT_EXPORT int zolt_set_manual_weight(ZoltContext* context, float x, float y);
/* mvFilter: the eye motion filter's alpha, beta and time step. */
ZOLT_EXPORT int zolt_set_mv_filter(ZoltContext* context, float alpha, float beta, float dt);
ZOLT_EXPORT int zolt_set_ng_net(ZoltContext* context, bool on);            /* EccNgEnabled */
ZOLT_EXPORT int zolt_set_power_saving_mode(ZoltContext* context, bool on); /* PowerSave */
ZOLT_EXPORT int zolt_set_refinery_net(ZoltContext* context, bool on);      /* EccRefineryNetEnabled */
/* FaceFramerSrCtrl: the three values that steer the super-resolution network. */
ZOLT_EXPORT int zolt_set_sr_control(ZoltContext* context, float a, float b, float c);
ZOLT_EXPORT int zolt_set_sr_feathering(ZoltContext* context, float feathering); /* SrFeathering */
ZOLT_EXPORT int zolt_set_sr_trigger_scale(ZoltContext* context, float scale);   /* SrTriggerScale */
/* Verbose: the least level logged, 0 trace, 1 debug, 2 info, 3 warning, 4 error, 5 and above nothing. */
ZOLT_EXPORT int zolt_set_verbose(ZoltContext* context, int level);

#ifdef __cplusplus
}
#endif

#endif /* ZOLT_ZOLT_H */
