// The component lock: a timed mutex made of a mutex and a condition variable, which every thread checker sees
// through (a waiting lock of the C library's timed mutex is invisible to some).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class ComponentLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    released_.wait(guard, [&] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    const std::lock_guard guard(mutex_);
    return !std::exchange(held_, true);
  }
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
    std::unique_lock guard(mutex_);
    if (!released_.wait_for(guard, timeout, [&] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  // Wakes one waiter.
  void unlock() {
    {
      const std::lock_guard guard(mutex_);
      held_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};
