/*
 * Opens regular files of limited size and reads them, piece by piece or whole. Open checks the
 * path, opens it and returns an InputFile that owns the descriptor; after a failure the result
 * holds none and Problem says why. ReadFile builds on Open and Read, enlarging its buffer until a
 * read no longer fills it.
 */
#include "platform/system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace platform::files {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of another kind";
}

// Whether `status` is of a regular file of at most `largest` bytes; otherwise says why.
bool Acceptable(const struct stat& status, uint64_t largest, Problem& problem) {
  if (!S_ISREG(status.st_mode)) {
    problem.text = std::string("is not a regular file but ") + KindOf(status.st_mode);
    return false;
  }
  if (static_cast<uint64_t>(status.st_size) > largest) {
    problem.text = "holds " + std::to_string(status.st_size) + " bytes, more than the " +
                   std::to_string(largest) + " that it may";
    return false;
  }
  return true;
}

// ENOTDIR counts as missing too: a part of the path that should be a folder is something else.
// `error` is errno, taken before another call can change it.
void Failed(Problem& problem, int error) {
  problem.missing = error == ENOENT || error == ENOTDIR;
  problem.text =
      problem.missing ? "does not exist" : std::error_code(error, std::generic_category()).message();
}

}  // namespace

InputFile InputFile::Open(const std::filesystem::path& path, uint64_t largest, Problem& problem) {
  problem = {};
  InputFile file;
  // Looked at first, so that a device is not even opened; then checked again on what the opening gave.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    Failed(problem, errno);
    return file;
  }
  if (!Acceptable(status, largest, problem)) return file;
  // Should the path have become a FIFO since the check, O_NONBLOCK keeps the opening from waiting
  // for a writer. O_NOCTTY keeps a terminal from becoming the process's own.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    Failed(problem, errno);
    return file;
  }
  // From here on `file` owns the descriptor, so the early returns below close it.
  file.descriptor_ = descriptor;
  if (::fstat(descriptor, &status) != 0) {
    Failed(problem, errno);
    return InputFile();
  }
  // The path may have been replaced between the two calls; this status is of the file actually
  // held.
  if (!Acceptable(status, largest, problem)) return InputFile();
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  file.size_ = static_cast<uint64_t>(status.st_size);
  return file;
}

// Leaves `other` with -1, so that the descriptor is closed once, by its new owner.
InputFile::InputFile(InputFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      size_(std::exchange(other.size_, 0)),
      read_(std::exchange(other.read_, 0)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Moving a file onto itself would otherwise close the descriptor that it is to keep.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    size_ = std::exchange(other.size_, 0);
    read_ = std::exchange(other.read_, 0);
  }
  return *this;
}

InputFile::~InputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

// Goes on after short reads and signals, so a count below bytes.size() means the end of the file;
// ReadFile depends on that. An error gives -1 even if some bytes had arrived, and read_ then stays
// as it was.
int64_t InputFile::Read(std::span<uint8_t> bytes) {
  if (descriptor_ < 0) return -1;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t read = ::read(descriptor_, bytes.data() + done, bytes.size() - done);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return -1;
    if (read == 0) break;
    done += static_cast<size_t>(read);
  }
  read_ += done;
  return static_cast<int64_t>(done);
}

std::optional<std::string> ReadFile(const std::filesystem::path& path, uint64_t largest, Problem& problem) {
  InputFile file = InputFile::Open(path, largest, problem);
  if (!file) return {};
  // Read until the end, whatever the size said: a file may grow while it is read. One byte more than allowed
  // tells one that grew too far.
  const uint64_t most = largest == kAnySize ? largest : largest + 1;
  std::string text;
  size_t done = 0;
  // The first buffer is one byte larger than the file, so an unchanged file ends in one round: 100
  // bytes read into 101 fall short. If the file has grown to 150, the 101 are filled, the buffer
  // becomes 202 and the next read brings the last 49.
  for (uint64_t want = std::min(file.size(), largest) + 1;; want = std::min(2 * want, most)) {
    text.resize(static_cast<size_t>(want));
    const int64_t read = file.Read({reinterpret_cast<uint8_t*>(text.data()) + done, text.size() - done});
    if (read < 0) {
      Failed(problem, errno);
      return {};
    }
    done += static_cast<size_t>(read);
    if (done < text.size()) break;  // the end of the file
    // Reached only with a full buffer: with a limit of 100, the 101st byte shows that the file is
    // too long.
    if (done > largest) {
      problem.text = "grew past " + std::to_string(largest) + " bytes while it was read";
      return {};
    }
  }
  // Cuts off the part of the buffer that the last read did not fill; an empty file gives an empty
  // string, not nullopt.
  text.resize(done);
  return text;
}

}  // namespace platform::files
