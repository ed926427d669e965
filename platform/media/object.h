// Reference counting for the objects that a host and the library share.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace platform {

// Starts with one reference, its creator's.
class Object {
 public:
  // What a host's handle stands for. The values are unlikely words, so that a handle of another kind, or
  // one that is no object of ours, is refused where it comes in.
  enum class Kind : uint32_t {
    kOther = 0x5a4f0000,
    kDevice = 0x5a4f0001,
    kTexture = 0x5a4f0002,
    kSample = 0x5a4f0003,
  };

  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // The object behind a host's handle, when it is a T; otherwise null.
  template <class T>
  static T* FromHandle(const void* handle) {
    auto* object = static_cast<Object*>(const_cast<void*>(handle));
    return object && object->kind_ == T::kKind ? static_cast<T*>(object) : nullptr;
  }
  Kind kind() const { return kind_; }

  void AddRef() const { references_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const;

 protected:
  explicit Object(Kind kind) : kind_(kind) {}
  virtual ~Object() = default;

 private:
  const Kind kind_ = Kind::kOther;
  mutable std::atomic<int> references_{1};
};

// Holds one reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Adds a reference of its own.
  explicit Ref(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.object_) {}
  Ref(Ref&& other) noexcept : object_(other.Detach()) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_) object_->Release();
  }

  // Takes over the caller's reference.
  static Ref Adopt(T* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(object_, nullptr); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace platform
