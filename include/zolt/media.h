/* Frames for the library: graphics devices, textures and samples, and surfaces of the compute runtime.
 *
 * A camera pipeline makes these objects and hands them to the frame entries of zolt.h. Devices, textures and
 * samples are reference-counted: each creation gives one reference, media_add_ref adds one and media_release
 * drops one; the object goes with its last reference. A texture holds a reference on its device and a sample
 * on its texture. Every function accepts null and then does nothing or fails; a handle of another kind (a
 * sample where a device is wanted, say) is refused in the same way. */
#ifndef ZOLT_MEDIA_H
#define ZOLT_MEDIA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEDIA_EXPORT __attribute__((visibility("default")))

/* Pixel formats. NV12 is a luma plane followed by half as many rows of interleaved (U, V) pairs. */
enum {
  MEDIA_FORMAT_R8G8B8A8 = 28,
  MEDIA_FORMAT_R32_FLOAT = 41,
  MEDIA_FORMAT_B8G8R8A8 = 87,
  MEDIA_FORMAT_NV12 = 103
};

typedef struct MediaDevice MediaDevice;
typedef struct MediaTexture MediaTexture;
typedef struct MediaSample MediaSample;

/* A graphics device: textures can be shared only among the users of one. Null when memory runs out. */
MEDIA_EXPORT MediaDevice* media_create_device(void);

/* A zeroed texture of width x height pixels (both 1 or more) in one of the formats above. Null for a bad
 * size or format. */
MEDIA_EXPORT MediaTexture* media_create_texture(MediaDevice* device, int width, int height, int format);
/* The texture's memory: rows *pitch bytes apart, *bytes in all (NV12: the luma rows, then the chroma rows).
 * 0, or -1 for a null texture. Each output is optional. */
MEDIA_EXPORT int media_map_texture(MediaTexture* texture, void** data, int* pitch, size_t* bytes);

/* A sample whose buffer is the texture. Null for a null texture. */
MEDIA_EXPORT MediaSample* media_create_texture_sample(MediaTexture* texture);
/* A sample with a zeroed NV12 frame in system memory, its rows pitch bytes apart; pitch must be at least the
 * width rounded up to even. Null for a bad size. Such a buffer tells only its pitch and its length, so a
 * context made from it takes the pitch as the frame's width. */
MEDIA_EXPORT MediaSample* media_create_memory_sample(int width, int height, int pitch);
/* The sample's frame: its first row, the distance between rows and the bytes from the first row on. 0, or -1
 * for a null sample. Each output is optional. */
MEDIA_EXPORT int media_lock_sample(MediaSample* sample, void** data, int* pitch, size_t* bytes);

/* For a device, a texture or a sample. */
MEDIA_EXPORT void media_add_ref(void* object);
MEDIA_EXPORT void media_release(void* object);

/* Surfaces of the compute runtime, for zolt_process_frame2 (GkSurface2D) and zolt_process_frame3
 * (GkSurface2DUP), on the device of a context (ZoltContext.deviceHandle). Their layout: rows without gaps,
 * an even pitch, NV12 chroma of odd sizes rounded up. They go with their context: once zolt_destroy_context
 * has run, the functions below refuse them (the copies return a negative status, the destroy functions log
 * an error and do nothing), and they need no destruction. Only surfaces made here are accepted, each where
 * its kind and device are wanted. */
typedef struct GkSurface2D GkSurface2D;
typedef struct GkSurface2DUP GkSurface2DUP;

/* The pitch and the size in bytes of an NV12 surface of width x height. 0, or -1 for a bad size. */
MEDIA_EXPORT int media_surface_layout(int width, int height, int* pitch, size_t* bytes);
/* A zeroed NV12 surface of the runtime. Null on failure. */
MEDIA_EXPORT GkSurface2D* media_create_surface(void* runtimeDevice, int width, int height);
/* Blocking copies of a whole surface; bytes is the size of the caller's buffer. 0, or a negative status. */
MEDIA_EXPORT int media_write_surface(GkSurface2D* surface, const void* data, size_t bytes);
MEDIA_EXPORT int media_read_surface(GkSurface2D* surface, void* data, size_t bytes);
MEDIA_EXPORT void media_destroy_surface(void* runtimeDevice, GkSurface2D* surface);
/* An NV12 surface over the caller's memory, laid out as media_surface_layout says; the memory must outlive
 * the surface. Null on failure. */
MEDIA_EXPORT GkSurface2DUP* media_create_memory_surface(void* runtimeDevice, int width, int height,
                                                        void* memory);
MEDIA_EXPORT void media_destroy_memory_surface(void* runtimeDevice, GkSurface2DUP* surface);

#ifdef __cplusplus
}
#endif

#endif /* ZOLT_MEDIA_H */
