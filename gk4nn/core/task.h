// Task lists: the kernels that modules want run, in order, and their way through the runtime's queue.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gk4nn/core/parameter.h"

namespace gk {

class Layer;

struct KernelEntry {
  bool sync_after = false;
  uint32_t closing_level = 0;  // how many joined units end with this kernel
  std::shared_ptr<Layer> layer;
};

struct TaskReport {
  double gpu_ms = 0;
  double host_ms = 0;
  std::string name;  // of the first kernel's layer
};

struct TaskRecord {
  GkTask* task = nullptr;
  GkEvent* event = nullptr;
  std::chrono::steady_clock::time_point start;
  TaskReport report;
};

// The runtime tasks that a list has enqueued and not yet synced. They are that list's alone to wait for and
// destroy: a copy starts with none, and copying onto a list keeps its own.
struct RunningTasks {
  RunningTasks() = default;
  RunningTasks(const RunningTasks& /*other*/) {}
  RunningTasks(RunningTasks&&) = default;
  RunningTasks& operator=(const RunningTasks& /*other*/) { return *this; }
  RunningTasks& operator=(RunningTasks&&) = default;
  ~RunningTasks() = default;

  std::vector<TaskRecord> records;
};

class Tasks {
 public:
  struct BatchConfig {
    uint32_t kernels_per_task = 1;
    uint32_t cut_level = 0;  // units this many levels down from the top end their runtime task
  };
  static constexpr uint32_t kMaxKernelsPerTask = 16;

  Tasks() = default;
  // A negative status makes a failed list. Failure sticks: such a list never runs.
  explicit Tasks(const ModuleContext& context, int status = 0);

  void DisableTurbo() { turbo_ = false; }
  void EnableTurbo() { turbo_ = true; }

  int Add(std::shared_ptr<Layer> layer, bool sync_after);
  // Joins the other list's kernels as one unit, or takes on its failure.
  int Append(const Tasks& other, bool sync_after = false);
  // Moves the first `position` kernels into a new list.
  Tasks Split(size_t position);

  int SetBatch(BatchConfig config);
  // Numbers between blanks: the cut level, then the kernel counts of successive runtime tasks.
  void SetSplit(std::string_view pattern);
  // How pipelines run: full runtime tasks, unless their split setting says otherwise.
  void Configure(std::string_view split_pattern, bool turbo, uint32_t cut_level = 0);

  // -1 failed, 0 idle, 3 enqueued.
  int Status() const { return static_cast<int>(state_); }
  size_t Size() const { return kernels_.size(); }

  int ExecuteAsync();
  int Sync(uint32_t timeout_ms);
  int ExecuteSync(uint32_t timeout_ms);

  // The runtime tasks of the last Sync, and their sums under the name of the last one's module.
  const std::vector<TaskReport>& Report() const { return history_; }
  TaskReport Summary() const;

 private:
  enum class State { kFailed = -1, kIdle = 0, kEnqueued = 3 };

  // Enqueues one runtime task of the kernels from `next` on, and moves `next` past them.
  int EnqueueTask(size_t& next);
  int ReleaseRunning();

  ModuleContext context_;
  State state_ = State::kIdle;
  bool turbo_ = false;
  BatchConfig batch_;
  uint32_t depth_ = 0;
  RunningTasks running_;
  std::vector<TaskReport> history_;
  std::vector<uint32_t> splits_;
  std::vector<KernelEntry> kernels_;
};

// The pieces between delimiters. A trailing delimiter adds none.
std::vector<std::string> SplitString(std::string_view text, char delimiter);

}  // namespace gk
