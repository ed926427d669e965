// Creates, wraps, destroys, reads and writes surfaces. For ownership see owners.h.
#pragma once

#include "gk4nn/core/surface.h"

namespace gk {

// New surfaces are zeroed. A failure is logged and gives the empty record.
Surface CreateSurface1D(GkDevice* device, uint32_t size);
Surface CreateSurface2D(GkDevice* device, int width, int height, Format format);
// Keeps the texture's picture.
Surface CreateSurface2D(GkDevice* device, platform::Texture* texture);

// Surfaces over host memory. Memory given by the caller must come from std::aligned_alloc with an alignment
// of 4096; it is left as it is and, on success, belongs to the record.
Surface CreateSurface1DUP(GkDevice* device, uint32_t size, void* host = nullptr);
Surface CreateSurface2DUP(GkDevice* device, int width, int height, Format format, void* host = nullptr);

// Records for somebody else's objects.
Surface WrapSurface1D(GkDevice* device, GkBuffer* buffer, uint32_t size);
Surface WrapSurface1DUP(GkDevice* device, GkBufferUP* buffer, uint32_t size);
Surface WrapSurface2D(GkDevice* device, GkSurface2D* surface, int width, int height, Format format);
Surface WrapSurface2DUP(GkDevice* device, GkSurface2DUP* surface, int width, int height, Format format);

// Leaves the empty record.
void DestroySurface(GkDevice* device, Surface& surface);
void DestroySurfaces(GkDevice* device, const Surfaces& surfaces);

struct SurfaceManager {
  // The index under which kernels see the surface; null on failure.
  static SurfaceIndex* GetIndex(const Surface& surface);
};

// Whether the rows follow each other without gaps.
bool IsPacked(const Surface& surface);

// Blocking copies of a whole surface; `bytes` is the size of the host's buffer.
int ReadSurface(const Surface& surface, void* destination, uint64_t bytes);
int WriteSurface(const Surface& surface, const void* source, uint64_t bytes);

}  // namespace gk
