// Surface records, which name a memory object of the runtime and own nothing, and lists of them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/runtime/gk_runtime.h"

namespace gk {

using platform::Format;

enum class SurfaceKind : uint32_t { Empty, Buffer, Surface2D, OtherSurface, BufferUP, Surface2DUP };

struct Surface {
  Surface() = default;
  Surface(GkResource* runtime_object, SurfaceKind surface_kind)
      : object(runtime_object), kind(surface_kind) {}
  explicit Surface(GkBuffer* buffer) : Surface(buffer, SurfaceKind::Buffer) {}
  explicit Surface(GkBufferUP* buffer) : Surface(buffer, SurfaceKind::BufferUP) {}
  explicit Surface(GkSurface2D* surface) : Surface(surface, SurfaceKind::Surface2D) {}
  explicit Surface(GkSurface2DUP* surface) : Surface(surface, SurfaceKind::Surface2DUP) {}

  // Names another object and keeps the size and shape.
  template <class T>
  Surface& operator=(T* other) {
    object = other;
    kind = Surface(other).kind;
    return *this;
  }

  bool operator==(const Surface& other) const { return kind == other.kind && object == other.object; }
  explicit operator bool() const { return object != nullptr; }

  // The runtime object, or null for a record of another kind.
  GkBuffer* AsBuffer() const {
    return kind == SurfaceKind::Buffer ? static_cast<GkBuffer*>(object) : nullptr;
  }
  GkSurface2D* AsSurface2D() const {
    return kind == SurfaceKind::Surface2D ? static_cast<GkSurface2D*>(object) : nullptr;
  }

  GkResource* object = nullptr;
  SurfaceKind kind = SurfaceKind::Empty;
  uint32_t size = 0;  // in bytes; like the pitch, 0 for a surface over a texture
  int width = 0;
  int height = 0;
  int pitch = 0;
  Format format = Format::kNone;
  void* host = nullptr;  // the memory of the two UP kinds
};
static_assert(sizeof(Surface) == 40);

class Surfaces : public std::vector<Surface> {
 public:
  using vector::vector;

  Surfaces operator+(const Surfaces& other) const;
  Surfaces& operator+=(const Surfaces& other);
  // These records with the next of `other` after every `every` of them, then what is left of either list.
  Surfaces Interleave(const Surfaces& other, int every) const;
  // The records [start, end). Negative positions count from the end; both are clamped.
  Surfaces Slice(int start, int end = INT32_MAX) const;
};

}  // namespace gk
