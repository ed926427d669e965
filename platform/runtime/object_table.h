// The live objects of one device. Every pointer or index that a caller hands in is looked up here first, so
// that a destroyed or foreign one gives a status.
#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/runtime/fault_injection.h"
#include "platform/runtime/gk_runtime.h"

namespace gkrt {

class Storage;

// What an index stands for: a surface's storage or a sampler's filter.
struct Binding {
  std::weak_ptr<Storage> storage;
  bool is_sampler = false;
  bool linear = false;
};

// Turns running out of memory into a status.
template <class Operation>
int Guarded(const Operation& operation) noexcept {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return GK_OUT_OF_HOST_MEMORY;
  } catch (...) {
    return GK_FAILURE;
  }
}

class ObjectTable {
 public:
  ~ObjectTable() { objects_.clear(); }  // while the bindings that they remove still exist

  template <class T, class Interface, class... Args>
  int Create(Interface*& out, Args&&... args) {
    return Guarded([&] {
      if (AllocationFails()) throw std::bad_alloc();
      const auto object = std::make_shared<T>(std::forward<Args>(args)...);
      Interface* handle = object.get();
      const std::lock_guard lock(mutex_);
      objects_.emplace(handle, Entry{object, &kTypeTag<T>});
      out = handle;
      return GK_SUCCESS;
    });
  }

  template <class T>
  std::shared_ptr<T> Find(const void* handle) const {
    const std::lock_guard lock(mutex_);
    const auto found = objects_.find(handle);
    if (found == objects_.end() || found->second.type != &kTypeTag<T>) return nullptr;
    return std::static_pointer_cast<T>(found->second.object);
  }

  template <class T, class Interface>
  int Destroy(Interface*& handle) {
    if (!handle) return GK_NULL_POINTER;
    const auto object = Find<T>(handle);  // keeps the destructor outside the lock
    if (!object) return GK_INVALID_OBJECT;
    const std::lock_guard lock(mutex_);
    objects_.erase(handle);
    handle = nullptr;
    return GK_SUCCESS;
  }

  // Indices count up, so a stale one does not name a newer surface.
  uint32_t Bind(const Binding& binding) {
    const std::lock_guard lock(mutex_);
    while (++last_index_ == 0 || !bindings_.emplace(last_index_, binding).second) {
    }
    return last_index_;
  }

  void Unbind(uint32_t index) {
    const std::lock_guard lock(mutex_);
    bindings_.erase(index);
  }

  Binding Lookup(uint32_t index) const {
    const std::lock_guard lock(mutex_);
    const auto found = bindings_.find(index);
    return found == bindings_.end() ? Binding{} : found->second;
  }

 private:
  template <class T>
  static inline char kTypeTag = 0;  // only its address matters

  struct Entry {
    std::shared_ptr<void> object;
    const char* type;
  };

  mutable std::mutex mutex_;
  std::unordered_map<const void*, Entry> objects_;
  std::unordered_map<uint32_t, Binding> bindings_;
  uint32_t last_index_ = 0;
};

// An index that is valid for as long as this lives.
class BoundIndex : public SurfaceIndex {
 public:
  BoundIndex(ObjectTable& table, const Binding& binding) : SurfaceIndex(table.Bind(binding)), table_(table) {}
  BoundIndex(const BoundIndex&) = delete;
  BoundIndex& operator=(const BoundIndex&) = delete;
  ~BoundIndex() override { table_.Unbind(SurfaceIndex::Value()); }

 private:
  ObjectTable& table_;
};

}  // namespace gkrt
