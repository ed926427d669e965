// Working memory for kernels, recycled per thread so that frames cause no page faults.
#pragma once

#include <cstddef>
#include <type_traits>

namespace gkrt {

class ScratchBytes {
 public:
  // Uninitialised and aligned to 64 bytes. Must be destroyed on the thread that made it.
  explicit ScratchBytes(size_t size);
  ScratchBytes(const ScratchBytes&) = delete;
  ScratchBytes& operator=(const ScratchBytes&) = delete;
  ~ScratchBytes();

  void* data() const { return data_; }

 private:
  void* data_ = nullptr;
  size_t slot_ = 0;
};

template <class T>
class Scratch {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit Scratch(size_t count) : bytes_(count * sizeof(T)) {}

  T* data() const { return static_cast<T*>(bytes_.data()); }
  T& operator[](size_t index) const { return data()[index]; }

 private:
  ScratchBytes bytes_;
};

}  // namespace gkrt
