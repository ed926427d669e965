/*
 * Collects kernels, packs them into runtime tasks, and enqueues, awaits and measures these. Append
 * records in depth_ and closing_level how joined units nest, and EnqueueTask uses both to decide
 * where a runtime task ends. ExecuteAsync leaves its tasks in running_ until Sync waits for them,
 * turns them into history_ and destroys them.
 */
#include "gk4nn/core/task.h"

#include <algorithm>
#include <cstdlib>

#include "gk4nn/core/layer.h"
#include "gk4nn/core/scoped_timer.h"

namespace gk {
namespace {

using Clock = std::chrono::steady_clock;

// Text without a leading number gives 0, and values beyond the range of int are clamped.
int LeadingInteger(const std::string& text) {
  return static_cast<int>(std::clamp<long>(std::strtol(text.c_str(), nullptr, 10), INT32_MIN, INT32_MAX));
}

}  // namespace

Tasks::Tasks(const ModuleContext& context, int status) : context_(context) {
  // A positive status is only logged and leaves the list idle.
  if (GK_REPORT(status, "Task Error") < 0) state_ = State::kFailed;
}

int Tasks::Add(std::shared_ptr<Layer> layer, bool sync_after) {
  kernels_.push_back({.sync_after = sync_after, .layer = std::move(layer)});
  return 0;
}

int Tasks::Append(const Tasks& other, bool sync_after) {
  // Nothing is joined here. A failed list passes on its failure, while an empty one changes the
  // state of an idle list only, so it can't hide an earlier failure.
  if (other.state_ == State::kFailed || other.kernels_.empty()) {
    if (state_ == State::kIdle || other.state_ == State::kFailed) state_ = other.state_;
    return Status();
  }
  if (other.depth_ > depth_) {
    // The kernels already here become a unit beside the deeper one, so their last kernel must
    // close as many levels: at depth 1 and level 1, joining a list of depth 2 whose last kernel
    // closes 2 raises it to 3, the new depth.
    if (!kernels_.empty()) kernels_.back().closing_level += other.depth_ - depth_ + 1;
    depth_ = other.depth_;
  }
  const size_t count = other.kernels_.size();  // `other` may be this list
  // Looks each entry up by index, because push_back may move the storage that it copies from.
  for (size_t i = 0; i < count; ++i) kernels_.push_back(other.kernels_[i]);
  KernelEntry& last = kernels_.back();
  last.sync_after |= sync_after;
  depth_ = last.closing_level = std::max(depth_, last.closing_level + 1);
  return 0;
}

// The new list starts as a copy, so both keep the state, depth and batch settings. A position past
// the end is clamped and moves every kernel.
Tasks Tasks::Split(size_t position) {
  if (position >= kernels_.size()) {
    GK_LOG(kWarning, "Split position overflow! pos %zu > size %zu", position, kernels_.size());
    position = kernels_.size();
  }
  Tasks head = *this;  // without the running tasks, which stay this list's to release
  head.kernels_.resize(position);
  kernels_.erase(kernels_.begin(), kernels_.begin() + static_cast<ptrdiff_t>(position));
  return head;
}

int Tasks::SetBatch(BatchConfig config) {
  if (config.kernels_per_task < 1 || config.kernels_per_task > kMaxKernelsPerTask)
    return GK_INVALID_ARGUMENTS;
  batch_ = config;
  splits_.clear();
  return 0;
}

// With no counts pending, "1 4 2" sets cut level 1 and allows 4 kernels in the first runtime task
// and 2 in the second; the last count then holds for the rest.
void Tasks::SetSplit(std::string_view pattern) {
  for (const std::string& piece : SplitString(pattern, ' ')) splits_.push_back(LeadingInteger(piece));
  if (splits_.empty()) return;
  batch_.cut_level = splits_.front();
  splits_.erase(splits_.begin());
}

void Tasks::Configure(std::string_view split_pattern, bool turbo, uint32_t cut_level) {
  // Clears the pending counts, so it must come before SetSplit, which appends to them.
  SetBatch({kMaxKernelsPerTask, cut_level});
  SetSplit(split_pattern);
  turbo_ = turbo;
}

int Tasks::EnqueueTask(size_t& next) {
  // The record is listed before anything is created, so that ReleaseRunning finds its handles if a
  // later step fails.
  TaskRecord& record = running_.records.emplace_back(
      TaskRecord{.start = Clock::now(), .report = {.name = kernels_[next].layer->GetName()}});
  GK_CHECK(context_.device->CreateTask(record.task), "Create Task Failed");
  GK_CHECK(record.task->SetProperty({.turbo = turbo_}), "Failed to set task property (turbo: %d)", turbo_);
  if (!splits_.empty()) {
    // A negative number from the pattern is negative again after the cast. It becomes 1, as does
    // 0, because ExecuteAsync's loop would never advance on a task without kernels.
    batch_.kernels_per_task = std::max(1, static_cast<int>(splits_.front()));
    splits_.erase(splits_.begin());
  }
  for (uint32_t count = 0; count < batch_.kernels_per_task && next < kernels_.size(); ++count) {
    const KernelEntry& entry = kernels_[next++];
    GK_CHECK(record.task->AddKernel(entry.layer->GetKernel()), "Failed to add kernel %s",
             entry.layer->GetName());
    if (entry.sync_after)
      GK_CHECK(record.task->AddSync(), "Fail to add sync after %s", entry.layer->GetName());
    // At depth 2 and cut level 1, a kernel of closing level 2 ends the task (0 < 1) and one of
    // level 1 doesn't. Cut level 0 never cuts, as the difference is unsigned.
    if (depth_ - entry.closing_level < batch_.cut_level) break;
  }
  GK_CHECK(context_.queue->Enqueue(record.task, record.event), "Enqueue failed");
  return 0;
}

int Tasks::ExecuteAsync() {
  const ScopedTimer timer("gk::Tasks::ExecuteAsync");
  if (state_ == State::kFailed) return Status();
  if (!kernels_.empty() && (!context_.device || !context_.queue)) GK_CHECK(GK_NULL_POINTER, "Enqueue failed");
  for (size_t next = 0; next < kernels_.size();) {
    if (const int status = EnqueueTask(next); status < 0) {
      ReleaseRunning();  // callers drop the list
      state_ = State::kFailed;
      return status;
    }
    state_ = State::kEnqueued;
  }
  return 0;
}

// Goes on after a failure, so that every handle gets its destroy call, and returns the lowest
// status, or 0 if none is negative. Null handles, left by a failed EnqueueTask, are skipped.
int Tasks::ReleaseRunning() {
  int worst = 0;
  for (TaskRecord& record : running_.records) {
    const char* name = record.report.name.c_str();
    const int task = record.task ? context_.device->DestroyTask(record.task) : 0;
    const int event = record.event ? context_.queue->DestroyEvent(record.event) : 0;
    GK_REPORT(task, "Failed to destroy task %s", name);
    GK_REPORT(event, "Failed to destroy event %s", name);
    worst = std::min({worst, task, event});
  }
  running_.records.clear();
  return worst;
}

int Tasks::Sync(uint32_t timeout_ms) {
  if (state_ == State::kEnqueued) state_ = State::kIdle;
  if (running_.records.empty()) return Status();
  // Only the last event is awaited, so the times below rely on the earlier tasks being finished by
  // then.
  const int waited = GK_REPORT(running_.records.back().event->WaitForTaskFinished(timeout_ms));
  const auto now = Clock::now();
  history_.clear();
  for (const TaskRecord& record : running_.records) {
    TaskReport& report = history_.emplace_back(record.report);
    // After a failed wait the reports keep their names, with times of 0.
    if (waited < 0) continue;
    uint64_t nanoseconds = 0;
    record.event->GetExecutionTime(nanoseconds);
    report.gpu_ms = static_cast<double>(nanoseconds) / 1e6;
    report.host_ms = std::chrono::duration<double, std::milli>(now - record.start).count();
  }
  splits_.clear();
  const int released = ReleaseRunning();
  // The tasks are released even if the wait failed, but the wait's status takes precedence.
  return waited < 0 ? waited : std::min(released, Status());
}

int Tasks::ExecuteSync(uint32_t timeout_ms) {
  GK_CHECK(ExecuteAsync());
  GK_CHECK(Sync(timeout_ms));
  return 0;
}

// Host times overlap, since each runs from its task's start to the same end: starts at 0 and 2 ms
// with an end at 10 ms sum to 18.
TaskReport Tasks::Summary() const {
  TaskReport sum;
  for (const TaskReport& report : history_) {
    sum.gpu_ms += report.gpu_ms;
    sum.host_ms += report.host_ms;
    sum.name = report.name.substr(0, report.name.find('/'));
  }
  return sum;
}

// Adjacent delimiters give an empty piece, which SetSplit reads as 0.
std::vector<std::string> SplitString(std::string_view text, char delimiter) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    const size_t end = std::min(text.find(delimiter), text.size());
    pieces.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return pieces;
}

}  // namespace gk
