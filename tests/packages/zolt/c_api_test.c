/* A host written in C99 against the public headers alone, linked with libzolt.so: it gets a watermarked frame
 * through each frame entry and both kinds of sample. */
#define _POSIX_C_SOURCE 200112L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zolt/zolt.h"

#define WIDTH 640
#define HEIGHT 480
/* NV12 without row padding: a full luma plane and half as many chroma bytes, 640 * 480 * 3 / 2 =
   460800. */
#define FRAME_BYTES (WIDTH * HEIGHT * 3 / 2)

static int failures = 0;

/* A failed check is counted and the run goes on, so one run reports every failure it reaches. The
   do-while makes the macro a single statement. */
#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

static void Fill(unsigned char* frame, size_t bytes) {
  size_t i;
  /* The pattern depends on the index alone, values 16 to 215, so Changed can rebuild the input
     instead of keeping a copy. */
  for (i = 0; i < bytes; ++i) frame[i] = (unsigned char)(16 + i % 200);
}

/* Whether the banner went over the middle rows, and the top rows kept the picture. */
static int Changed(const void* data) {
  static unsigned char original[FRAME_BYTES];
  const unsigned char* frame = data;
  Fill(original, sizeof original);
  /* Rows 0 to 199 must match byte for byte, and row 231 must differ somewhere, so the banner has
     to cover that row and stay below the first 200. */
  return memcmp(frame, original, WIDTH * 200) == 0 &&
         memcmp(frame + WIDTH * 231, original + WIDTH * 231, WIDTH) != 0;
}

int main(void) {
  static unsigned char frame[FRAME_BYTES];
  MediaDevice* device;
  ZoltContext* context;
  /* No toggle call below turns the banner on. This variable does, and it has to be set before the
     context is created. */
  setenv("Watermark", "1", 1);
  device = media_create_device();
  context = zolt_create_context(WIDTH, HEIGHT, device, 1);
  MediaTexture* texture;
  MediaSample* sample;
  GkSurface2D* surface;
  GkSurface2DUP* memory_surface;
  ZoltFaceResult faces[ZOLT_MAX_FACES];
  void* data = NULL;
  float x = 1, y = 1;

  /* Pins the record's size as a C compiler lays it out; a host built against the header relies on
     it. */
  CHECK(sizeof(ZoltFaceResult) == 340);
  CHECK(context != NULL);
  if (!context) return 1;
  /* A second context is refused while the first one lives. */
  CHECK(zolt_create_context(WIDTH, HEIGHT, device, 1) == NULL);

  /* Faces are looked for; the banner goes over every output. */
  CHECK(zolt_toggle_face_detection(context, 1) == 0);
  CHECK(zolt_set_verbose(context, 4) == 0);
  CHECK(zolt_get_face_number(context) == 0);
  /* x and y start at 1, so reading 0 proves that the call wrote them even before any frame was
     processed. */
  CHECK(zolt_get_eye_gaze(context, &x, &y) == 0 && x == 0 && y == 0);
  CHECK(zolt_get_face_result(context, faces) == 0);
  CHECK(zolt_set_background_url(context, NULL) == -1);

  /* Surfaces of the runtime, then over host memory. */
  surface = media_create_surface(context->deviceHandle, WIDTH, HEIGHT);
  Fill(frame, sizeof frame);
  CHECK(media_write_surface(surface, frame, sizeof frame) == 0);
  /* The same surface is input and output, so the frame is changed in place. */
  CHECK(zolt_process_frame2(&context, surface, surface) == 0);
  CHECK(media_read_surface(surface, frame, sizeof frame) == 0);
  CHECK(Changed(frame));
  media_destroy_surface(context->deviceHandle, surface);

  /* The buffer still holds the banner from the previous pass. Without a refill Changed would
     succeed even if nothing were drawn. */
  Fill(frame, sizeof frame);
  memory_surface = media_create_memory_surface(context->deviceHandle, WIDTH, HEIGHT, frame);
  CHECK(memory_surface != NULL);
  CHECK(zolt_process_frame3(&context, memory_surface, memory_surface) == 0);
  /* The surface lies over frame itself, so the result is checked there without reading it back. */
  CHECK(Changed(frame));
  media_destroy_memory_surface(context->deviceHandle, memory_surface);

  /* Samples in a texture and in system memory. */
  texture = media_create_texture(device, WIDTH, HEIGHT, MEDIA_FORMAT_NV12);
  CHECK(media_map_texture(texture, &data, NULL, NULL) == 0);
  Fill(data, FRAME_BYTES);
  sample = media_create_texture_sample(texture);
  CHECK(zolt_process_frame(&context, sample, sample) == 0);
  /* The pointer from the mapping above is used again, so the output must land in that same memory. */
  CHECK(Changed(data));
  media_release(sample);
  media_release(texture);

  sample = media_create_memory_sample(WIDTH, HEIGHT, WIDTH);
  CHECK(media_lock_sample(sample, &data, NULL, NULL) == 0);
  Fill(data, FRAME_BYTES);
  CHECK(zolt_process_frame(&context, sample, sample) == 0);
  CHECK(Changed(data));
  media_release(sample);

  /* The context goes before the device it was created on. */
  zolt_destroy_context(context);
  media_release(device);
  /* The count itself is not returned, since an exit status keeps only its low 8 bits and 256
     failures would read as success. */
  return failures == 0 ? 0 : 1;
}
