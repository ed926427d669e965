// Typed views of a surface. Reads clamp to the surface's edge and writes outside it are dropped: a kernel
// gets both by clipping its rectangle once, here, and then runs without checks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/runtime/launch.h"
#include "platform/runtime/scratch.h"

namespace gkrt {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Rect&) const = default;
};

// Rows of T; T is const where they are only read.
template <class T>
class Plane {
 public:
  using Value = std::remove_const_t<T>;

  Plane() = default;
  Plane(T* data, int width, int height, ptrdiff_t stride)
      : data_(data), width_(width), height_(height), stride_(stride) {}
  // All of a surface whatever its format, as many T to a row as fit; of NV12, the luma.
  explicit Plane(const Memory& memory)
      : Plane(reinterpret_cast<T*>(memory.data),
              (memory.format == platform::Format::kNv12 ? memory.width : memory.pitch) / kSize, memory.height,
              memory.pitch / kSize) {}
  // The (U, V) rows of an NV12 surface; empty for any other.
  static Plane Chroma(const Memory& memory) {
    if (memory.format != platform::Format::kNv12) return {};
    return {reinterpret_cast<T*>(memory.data + ptrdiff_t{memory.pitch} * memory.height), memory.pitch / kSize,
            (memory.height + 1) / 2, memory.pitch / kSize};
  }
  operator Plane<const T>() const requires(!std::is_const_v<T>) { return {data_, width_, height_, stride_}; }

  int width() const { return width_; }
  int height() const { return height_; }
  ptrdiff_t stride() const { return stride_; }  // in elements
  bool empty() const { return width_ <= 0 || height_ <= 0; }

  T* Row(int y) const { return data_ + y * stride_; }
  T* ClampedRow(int y) const { return Row(std::clamp(y, 0, height_ - 1)); }
  Value Clamped(int x, int y) const {
    return empty() ? Value{} : ClampedRow(y)[std::clamp(x, 0, width_ - 1)];
  }

  // What of the rectangle lies inside.
  Rect Clip(const Rect& rect) const {
    const int x = std::clamp(rect.x, 0, width_);
    const int y = std::clamp(rect.y, 0, height_);
    const auto right = static_cast<int>(std::clamp<int64_t>(int64_t{rect.x} + rect.width, x, width_));
    const auto bottom = static_cast<int>(std::clamp<int64_t>(int64_t{rect.y} + rect.height, y, height_));
    return {x, y, right - x, bottom - y};
  }
  bool Contains(const Rect& rect) const { return Clip(rect) == rect; }
  // The view of Clip(rect).
  Plane Sub(const Rect& rect) const {
    const Rect inside = Clip(rect);
    return inside.empty() ? Plane{} : Plane{Row(inside.y) + inside.x, inside.width, inside.height, stride_};
  }

  // Copies `count` elements from (x, y) on, wherever that lies.
  void ReadRow(int64_t x, int64_t y, int count, Value* out) const {
    if (empty()) return void(std::fill_n(out, count, Value{}));
    const T* row = Row(static_cast<int>(std::clamp<int64_t>(y, 0, height_ - 1)));
    const int64_t first = std::clamp<int64_t>(-x, 0, count);
    const int64_t last = std::clamp<int64_t>(width_ - x, first, count);
    // The edges are read only when they are repeated: the rest of the row may belong to another thread.
    const Value left = first > 0 ? row[0] : Value{};
    const Value right = last < count ? row[width_ - 1] : Value{};
    if (last > first) std::memmove(out + first, row + x + first, (last - first) * sizeof(T));
    std::fill(out, out + first, left);
    std::fill(out + last, out + count, right);
  }

 private:
  static constexpr int kSize = sizeof(T);

  T* data_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  ptrdiff_t stride_ = 0;
};

// Fills the area of `to` from `from`, starting there at (from_x, from_y).
template <class From, class T>
void Copy(const Plane<From>& from, int from_x, int from_y, const Plane<T>& to, const Rect& area) {
  const Rect inside = to.Clip(area);
  if (inside.empty()) return;
  const int64_t x = int64_t{from_x} + inside.x - area.x;
  const int64_t y = int64_t{from_y} + inside.y - area.y;
  for (int row = 0; row < inside.height; ++row) {
    from.ReadRow(x, y + row, inside.width, to.Row(inside.y + row) + inside.x);
  }
}

// A plane of exactly a rectangle's size, wherever that lies. Inside the surface it is the surface's own
// memory. Otherwise it is a copy with the edge repeated, which, unless T is const, is written back at the
// end.
template <class T>
class Window : public Plane<T> {
  using Value = std::remove_const_t<T>;

 public:
  Window(const Plane<T>& surface, const Rect& rect)
      : Plane<T>(surface.Sub(rect)),
        surface_(surface),
        rect_(rect),
        copy_(rect.empty() || surface.Contains(rect) ? 0 : size_t(rect.width) * size_t(rect.height)) {
    if (!copy_.data()) return;
    const Plane<Value> copy(copy_.data(), rect.width, rect.height, rect.width);
    Copy(surface, rect.x, rect.y, copy, {0, 0, rect.width, rect.height});
    Plane<T>::operator=(copy);
  }
  ~Window() {
    if constexpr (!std::is_const_v<T>) {
      if (copy_.data()) Copy(*this, 0, 0, surface_, rect_);
    }
  }

 private:
  Plane<T> surface_;
  Rect rect_;
  Scratch<Value> copy_;
};

}  // namespace gkrt
