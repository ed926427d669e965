// Each effect, and the five together, through the C API as a host calls it: on a still and a moving clip of
// the test portrait, at four frame sizes, with 1 and 8 threads. Also the time from creating a context to its
// first processed frame with all five, and the resident memory at 1280x720.
//
// Every case runs in a child process of its own, held to as many cores as it has threads, so that each pool
// of workers sees the same limit and no case inherits another's memory, settings or warm caches.

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/suite.h"
#include "tests/fixtures/portrait.h"
#include "zolt/zolt.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Effect {
  const char* name;
  int (*toggle)(ZoltContext*, int);
  bool writes = true;  // privacy mode only looks: it leaves the output unwritten
};

constexpr Effect kEffects[] = {
    {"blur", zolt_toggle_background_concealment}, {"eye contact", zolt_toggle_ecc},
    {"framing", zolt_toggle_face_centering},      {"beautification", zolt_toggle_face_beautify},
    {"privacy", zolt_toggle_privacy_mode, false},
};
constexpr int kAllFive = -1;  // the effect index that stands for all of them

const char* EffectName(int effect) { return effect == kAllFive ? "all five" : kEffects[effect].name; }

std::string Dashed(std::string name) {
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{640, 360}, {1280, 720}, {1920, 1080}, {3840, 2160}};
constexpr Size kMemorySize = {1280, 720};

struct Case {
  Size size;
  int effect;
  bool moving;
  int threads;
};

// What a child sends back. Times are per frame.
struct Result {
  int threads = 0;  // really used: no more than the cores that the process may use
  int frames = 0;
  double mean_ms = 0, p99_ms = 0, cpu_ms = 0;
  double peak_mb = 0;      // the most resident memory above what the process held before the context
  double resident_mb = 0;  // the process's own most resident memory, the host's frames included
  double first_frame_s = 0;
  bool processed = false;  // every timed frame was written
};

// Fields of /proc/self/status, in MB.
double StatusMb(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::strlen(field) + 1, nullptr) / 1024;
  }
  return 0;
}

void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Holds the process to its first `threads` cores and tells the runtime to use that many threads.
int UseThreads(int threads) {
  cpu_set_t allowed, chosen;
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) throw std::runtime_error("no affinity");
  int count = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && count < threads; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &chosen), ++count;
  }
  sched_setaffinity(0, sizeof chosen, &chosen);
  SetThreads(count);
  return count;
}

// The frames of a clip, each in a sample of its own, so that nothing is copied between frames: one for a
// still clip; for a moving one the speaker goes sideways and back, a step every frame.
class Clip {
 public:
  Clip(Size size, bool moving) : size_(size) {
    constexpr int kSteps = 4;
    for (int i = 0; i < (moving ? kSteps : 1); ++i) {
      const float x = static_cast<float>(size.width) * (0.45f + 0.015f * static_cast<float>(i));
      const float height = static_cast<float>(size.height);
      const std::vector<uint8_t> frame =
          fixtures::PortraitFrame(size.width, size.height, {{.center = {x, height / 2}, .size = height / 3}});
      samples_.push_back(NewSample());
      std::memcpy(Data(samples_.back()), frame.data(), frame.size());
    }
    output_ = NewSample();
  }
  ~Clip() {
    for (MediaSample* sample : samples_) media_release(sample);
    media_release(output_);
  }
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;

  // Frame i of the clip, forth and back: 0 1 2 3 2 1 0 1 ...
  MediaSample* Frame(int i) const {
    const int n = static_cast<int>(samples_.size());
    if (n == 1) return samples_[0];
    const int period = 2 * (n - 1), step = i % period;
    return samples_[static_cast<size_t>(step < n ? step : period - step)];
  }
  MediaSample* Output() const { return output_; }
  // Marks the output, so that the next frame shows whether it was written.
  void ClearOutput() const { std::memset(Data(output_), 0, Bytes()); }
  bool OutputWritten() const {
    const auto* data = static_cast<const uint8_t*>(Data(output_));
    return std::any_of(data, data + Bytes(), [](uint8_t v) { return v != 0; });
  }

 private:
  size_t Bytes() const { return size_t(size_.width) * size_.height * 3 / 2; }
  MediaSample* NewSample() const {
    MediaSample* sample = media_create_memory_sample(size_.width, size_.height, size_.width);
    if (!sample) throw std::runtime_error("no sample");
    std::memset(Data(sample), 0, Bytes());  // resident before the context is made
    return sample;
  }
  static void* Data(MediaSample* sample) {
    void* data = nullptr;
    media_lock_sample(sample, &data, nullptr, nullptr);
    return data;
  }

  Size size_;
  std::vector<MediaSample*> samples_;
  MediaSample* output_ = nullptr;
};

ZoltContext* MakeContext(Size size, int effect) {
  ZoltContext* context = zolt_create_context(size.width, size.height, nullptr, 1);
  if (!context) throw std::runtime_error("no context");
  for (int e = 0; e < static_cast<int>(std::size(kEffects)); ++e) {
    if (effect == kAllFive || effect == e) kEffects[e].toggle(context, 1);
  }
  return context;
}

// Whether the latest frame was processed: its output was written or, by an effect that only looks, its face
// found.
bool Processed(ZoltContext* context, int effect, const Clip& clip) {
  return effect != kAllFive && !kEffects[effect].writes ? zolt_get_face_number(context) > 0
                                                        : clip.OutputWritten();
}

// Frames until one is processed, the first waiting for the effects to be built. The time that took.
double FirstProcessedFrame(ZoltContext*& context, int effect, const Clip& clip, Clock::time_point since) {
  for (int i = 0; i < 100; ++i) {
    clip.ClearOutput();
    context->waitMs = i == 0 ? 600000 : 0;
    zolt_process_frame(&context, clip.Frame(i), clip.Output());
    if (Processed(context, effect, clip)) return std::chrono::duration<double>(Clock::now() - since).count();
  }
  throw std::runtime_error("no frame was processed");
}

// Frames back to back for about `seconds`, at least 20 of them; fewer only when each takes over a second.
Result Measure(const Case& c, double seconds) {
  Result r;
  r.threads = UseThreads(c.threads);
  const Clip clip(c.size, c.moving);
  const double before_mb = StatusMb("VmRSS:");
  ResetPeakMemory();
  const auto start = Clock::now();
  ZoltContext* context = MakeContext(c.size, c.effect);
  r.first_frame_s = FirstProcessedFrame(context, c.effect, clip, start);
  for (int i = 1; i <= 10; ++i) zolt_process_frame(&context, clip.Frame(i), clip.Output());

  std::vector<double> times;
  r.processed = true;
  const double cpu = ProcessCpuSeconds();
  const auto timed = Clock::now();
  for (int i = 0;; ++i) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - timed).count();
    if (elapsed >= seconds && (times.size() >= 20 || elapsed >= 20 * seconds) && times.size() >= 3) break;
    if (i % 16 == 0) clip.ClearOutput();
    const auto frame_start = Clock::now();
    zolt_process_frame(&context, clip.Frame(i), clip.Output());
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - frame_start).count());
    if (i % 16 == 0) r.processed &= Processed(context, c.effect, clip);
  }
  r.frames = static_cast<int>(times.size());
  r.cpu_ms = (ProcessCpuSeconds() - cpu) * 1e3 / r.frames;
  for (const double ms : times) r.mean_ms += ms / r.frames;
  std::sort(times.begin(), times.end());
  r.p99_ms = times[std::min(times.size() - 1, static_cast<size_t>(std::ceil(times.size() * 0.99)) - 1)];
  zolt_destroy_context(context);
  r.resident_mb = StatusMb("VmHWM:");
  r.peak_mb = r.resident_mb - before_mb;
  return r;
}

// Runs a case in a new process of this program, which writes its result into a pipe: a fork alone would
// inherit the worker threads of suites run before, without the threads themselves.
Result InChild(const Case& c, double seconds) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("no pipe");
  std::vector<std::string> words = {"zolt-bench",
                                    "effects",
                                    "--case",
                                    std::to_string(c.size.width),
                                    std::to_string(c.size.height),
                                    std::to_string(c.effect),
                                    std::to_string(c.moving),
                                    std::to_string(c.threads),
                                    std::to_string(seconds),
                                    std::to_string(pipe_ends[1])};
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("no child process");
  if (child == 0) {
    close(pipe_ends[0]);
    // The library's log goes to standard error, and only its warnings and errors.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    setenv("Verbose", "3", 1);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  close(pipe_ends[1]);
  Result r;
  const bool read_all = read(pipe_ends[0], &r, sizeof r) == sizeof r;
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(std::string("the case ") + EffectName(c.effect) + " failed");
  }
  return r;
}

// The child's side: --case WIDTH HEIGHT EFFECT MOVING THREADS SECONDS FD.
int RunCase(std::span<const std::string> words) {
  if (words.size() != 7) throw std::runtime_error("--case takes seven values");
  const Case c = {.size = {std::stoi(words[0]), std::stoi(words[1])},
                  .effect = std::stoi(words[2]),
                  .moving = words[3] == "1",
                  .threads = std::stoi(words[4])};
  const Result r = Measure(c, std::stod(words[5]));
  const int fd = std::stoi(words[6]);
  return write(fd, &r, sizeof r) == sizeof r ? 0 : 1;
}

struct Options {
  double seconds = 1.0;  // of timed frames per case
  bool markdown = false;
  std::vector<Size> sizes{std::begin(kSizes), std::end(kSizes)};
  std::vector<int> threads{1, 8};
  std::string effect;  // only this one, its spaces written as dashes
};

Options Parse(std::span<const std::string> arguments) {
  Options options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    const auto value = [&] {
      if (i + 1 >= arguments.size()) throw std::runtime_error(arg + " needs a value");
      return arguments[++i];
    };
    if (arg == "--markdown") {
      options.markdown = true;
    } else if (arg == "--seconds") {
      options.seconds = std::stod(value());
    } else if (arg == "--effect") {
      options.effect = value();
    } else if (arg == "--size") {
      const std::string text = value();
      char* end = nullptr;
      const long width = std::strtol(text.c_str(), &end, 10);
      const long height = *end == 'x' ? std::strtol(end + 1, &end, 10) : 0;
      if (width <= 0 || height <= 0 || *end != '\0') throw std::runtime_error("--size WxH");
      options.sizes = {{static_cast<int>(width), static_cast<int>(height)}};
    } else {
      throw std::runtime_error(
          "usage: zolt-bench effects [--seconds S] [--size WxH] [--effect NAME] [--markdown]\n"
          "  --seconds S  timed frames per case (1)\n"
          "  --size WxH   only that frame size\n"
          "  --effect NAME  only blur, eye-contact, framing, beautification, privacy or all-five\n"
          "  --markdown   only the table of the README, at 1280x720 and above");
    }
  }
  return options;
}

struct Row {
  Case c;
  Result r;
};

const Row* Find(const std::vector<Row>& rows, Size size, int effect, bool moving, int threads) {
  for (const Row& row : rows) {
    if (row.c.size.width == size.width && row.c.size.height == size.height && row.c.effect == effect &&
        row.c.moving == moving && row.c.threads == threads)
      return &row;
  }
  return nullptr;
}

std::string Ms(const Row* row, double Result::*field) {
  if (!row) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", row->r.*field);
  return text;
}

std::string Today() {
  char text[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&now));
  return text;
}

std::string Processor() {
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "an unknown processor";
}

void PrintMarkdown(const std::vector<Row>& rows, const Result& start) {
  const int many =
      rows.empty() ? 8 : std::max_element(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
                           return a.r.threads < b.r.threads;
                         })->r.threads;
  std::printf(
      "Measured on %s with `scripts/bench`: %s, %ld cores; frames of the test portrait, back to back.\n\n",
      Today().c_str(), Processor().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  std::printf(
      "| at 1280x720 | %d threads: mean | 99th percentile | %d threads: CPU time | 1 thread: CPU time | peak "
      "memory |\n",
      many, many);
  std::printf("|---|---|---|---|---|---|\n");
  std::vector<int> order;
  order.reserve(std::size(kEffects) + 1);
  for (int e = 0; e < static_cast<int>(std::size(kEffects)); ++e) order.push_back(e);
  order.push_back(kAllFive);
  for (const int effect : order) {
    for (const bool moving : {false, true}) {
      const Row* fast = Find(rows, kMemorySize, effect, moving, 8);
      const Row* one = Find(rows, kMemorySize, effect, moving, 1);
      if (!fast && !one) continue;
      std::printf("| %s, %s | %s | %s | %s | %s | %.0f MB |\n", EffectName(effect),
                  moving ? "moving" : "still", Ms(fast, &Result::mean_ms).c_str(),
                  Ms(fast, &Result::p99_ms).c_str(), Ms(fast, &Result::cpu_ms).c_str(),
                  Ms(one, &Result::cpu_ms).c_str(), (fast ? fast : one)->r.peak_mb);
    }
  }
  std::printf(
      "\nPeak memory: the most resident memory that the context added to the process, on %d threads.\n",
      many);
  std::printf("\n| moving, %d threads | frames a second, blur | all five |\n|---|---|---|\n", many);
  for (const Size size : kSizes) {
    const Row* blur = Find(rows, size, 0, true, 8);
    const Row* all = Find(rows, size, kAllFive, true, 8);
    if (!blur && !all) continue;
    const auto fps = [](const Row* row) {
      return row ? std::to_string(static_cast<int>(1e3 / row->r.mean_ms)) : "";
    };
    std::printf("| %dx%d | %s | %s |\n", size.width, size.height, fps(blur).c_str(), fps(all).c_str());
  }
  std::printf(
      "\nFrom creating a context to its first processed frame with all five at 1280x720: %.2f s; "
      "resident memory then: %.0f MB.\n",
      start.first_frame_s, start.resident_mb);
}

// What 8 threads cost and gain against one, case by case: the mean time of a frame and its CPU time.
void PrintRatios(const std::vector<Row>& rows) {
  bool header = false;
  for (const Row& row : rows) {
    if (row.c.threads != 1) continue;
    const Row* fast = Find(rows, row.c.size, row.c.effect, row.c.moving, 8);
    if (!fast || row.r.mean_ms <= 0 || row.r.cpu_ms <= 0) continue;
    if (!header)
      std::printf("\n%-10s %-15s %-7s %18s %18s\n", "size", "effect", "clip", "8 threads: time", "CPU time");
    header = true;
    std::printf("%4dx%-5d %-15s %-7s %17.2fx %17.2fx\n", row.c.size.width, row.c.size.height,
                EffectName(row.c.effect), row.c.moving ? "moving" : "still", fast->r.mean_ms / row.r.mean_ms,
                fast->r.cpu_ms / row.r.cpu_ms);
  }
}

int Run(std::span<const std::string> arguments) {
  if (!arguments.empty() && arguments[0] == "--case") return RunCase(arguments.subspan(1));
  const Options options = Parse(arguments);
  std::vector<Case> cases;
  for (const Size size : options.sizes) {
    for (int effect = 0; effect <= static_cast<int>(std::size(kEffects)); ++effect) {
      for (const bool moving : {false, true}) {
        for (const int threads : options.threads) {
          const int e = effect == static_cast<int>(std::size(kEffects)) ? kAllFive : effect;
          // The README's table leaves the smaller sizes and the still clips above 1280x720 out.
          const bool wanted =
              size.width == kMemorySize.width || (moving && (e == 0 || e == kAllFive) && threads == 8);
          if (!options.effect.empty() && options.effect != Dashed(EffectName(e))) continue;
          if (!options.markdown || (size.width >= kMemorySize.width && wanted))
            cases.push_back({size, e, moving, threads});
        }
      }
    }
  }
  if (!options.markdown) {
    std::printf("%-10s %-15s %-7s %7s %9s %9s %9s %9s %8s\n", "size", "effect", "clip", "threads", "mean ms",
                "p99 ms", "CPU ms", "memory MB", "frames");
  }
  std::vector<Row> rows;
  for (const Case& c : cases) {
    const Result r = InChild(c, options.seconds);
    rows.push_back({c, r});
    if (!options.markdown) {
      std::printf("%4dx%-5d %-15s %-7s %7d %9.2f %9.2f %9.2f %9.0f %8d%s\n", c.size.width, c.size.height,
                  EffectName(c.effect), c.moving ? "moving" : "still", r.threads, r.mean_ms, r.p99_ms,
                  r.cpu_ms, r.peak_mb, r.frames, r.processed ? "" : "  (frames passed unprocessed)");
      std::fflush(stdout);
    }
  }
  if (!options.markdown) PrintRatios(rows);
  // Creation to the first frame, on every core the process may use.
  const Result start = InChild({kMemorySize, kAllFive, true, CPU_SETSIZE}, 1.0);
  if (options.markdown) {
    PrintMarkdown(rows, start);
  } else {
    std::printf(
        "\nall five at %dx%d: %.3f s from creating the context to the first processed frame, %.0f MB "
        "resident\n",
        kMemorySize.width, kMemorySize.height, start.first_frame_s, start.resident_mb);
  }
  return 0;
}

const Suite kSuite("effects", "each effect and all five through the C API: sizes, clips, 1 and 8 threads",
                   Run);

}  // namespace
}  // namespace bench
