// FIFOs for the tests of what must never wait on opening one, and a watchdog that keeps such a test bounded:
// a body that has not ended in time gets its FIFOs opened for writing and closed again, which lets a reader
// that waits on one go on and find it empty, so that a failing test still ends.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>

namespace testing_support {

class Fifo {
 public:
  explicit Fifo(std::string path) : path_(std::move(path)) {
    ::unlink(path_.c_str());
    ::mkfifo(path_.c_str(), 0600);
  }
  ~Fifo() { ::unlink(path_.c_str()); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::string& path() const { return path_; }

  // Lets a reader that waits on the opening go on.
  void Release() const {
    const int descriptor = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) ::close(descriptor);
  }

 private:
  std::string path_;
};

// Whether `body`, run on a thread of its own, ends within `seconds`. If it does not, the FIFOs are released
// until it does.
inline bool EndsWithin(double seconds, const std::function<void()>& body,
                       std::initializer_list<const Fifo*> fifos) {
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::thread thread([&] {
    body();
    done.set_value();
  });
  const bool in_time = ended.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
  while (ended.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    for (const Fifo* fifo : fifos) fifo->Release();
  }
  thread.join();
  return in_time;
}

}  // namespace testing_support
