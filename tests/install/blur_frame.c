/* blur_frame: blurs the background of one raw NV12 frame with an installed libzolt.so, and tells how much the
 * luma changed inside and outside a rectangle that the person covers.
 *
 *   blur_frame WIDTH HEIGHT IN.nv12 OUT.nv12 [X Y W H]
 *
 * Exits 1 when the library gives no context or leaves the frame as it was. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zolt/zolt.h>

static int fail(const char* message) {
  fprintf(stderr, "blur_frame: %s\n", message);
  return 1;
}

/* The mean absolute difference of two luma planes, inside or outside the rectangle r (x, y, w, h). */
static double mean_change(const unsigned char* a, const unsigned char* b, int width, int height,
                          const int r[4], int inside) {
  double sum = 0;
  long count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int in = x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3];
      if (in != inside) continue;
      sum += abs(a[y * width + x] - b[y * width + x]);
      ++count;
    }
  }
  return count ? sum / count : 0;
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 9) return fail("usage: blur_frame WIDTH HEIGHT IN.nv12 OUT.nv12 [X Y W H]");
  const int width = atoi(argv[1]), height = atoi(argv[2]);
  const int person[4] = {argc == 9 ? atoi(argv[5]) : 0, argc == 9 ? atoi(argv[6]) : 0,
                         argc == 9 ? atoi(argv[7]) : 0, argc == 9 ? atoi(argv[8]) : 0};
  const size_t bytes = (size_t)width * height * 3 / 2;
  unsigned char* frame = malloc(bytes);
  FILE* file = fopen(argv[3], "rb");
  if (!frame || !file || fread(frame, 1, bytes, file) != bytes) return fail("cannot read the input frame");
  fclose(file);

  /* The library at work: a context, background blur on, frames in and out. */
  ZoltContext* context = zolt_create_context(width, height, NULL, 1);
  if (!context) return fail("no context");
  zolt_set_verbose(context, 3); /* warnings and errors only */
  zolt_toggle_background_concealment(context, 1);
  context->waitMs = 10000; /* each frame first waits for the effect to be built */
  MediaSample* in = media_create_memory_sample(width, height, width);
  MediaSample* out = media_create_memory_sample(width, height, width);
  void *in_data, *out_data;
  media_lock_sample(in, &in_data, NULL, NULL);
  media_lock_sample(out, &out_data, NULL, NULL);
  memcpy(in_data, frame, bytes);
  for (int i = 0; i < 4; ++i)
    zolt_process_frame(&context, in, out); /* the matte settles over the first two */

  const double outside = mean_change(frame, out_data, width, height, person, 0);
  const double inside = mean_change(frame, out_data, width, height, person, 1);
  printf("mean luma change: %.1f outside the person, %.1f inside\n", outside, inside);
  file = fopen(argv[4], "wb");
  if (!file || fwrite(out_data, 1, bytes, file) != bytes || fclose(file) != 0)
    return fail("cannot write the output");
  const int unchanged = memcmp(frame, out_data, bytes) == 0;
  media_release(in);
  media_release(out);
  zolt_destroy_context(context);
  free(frame);
  return unchanged ? fail("the frame came back unchanged") : 0;
}
