/*
 * Runs a task, or copies one surface onto another, before the call returns, so that an event is
 * just a stopwatch reading of work already done. Both paths look their objects up in the shared
 * table, take the time, do the work and then create the event in that table. A failed check or a
 * failed task returns its status before an event is made.
 */
#include "platform/runtime/queue.h"

#include <chrono>

#include "platform/runtime/kernel_objects.h"
#include "platform/runtime/surfaces.h"

namespace gkrt {
namespace {

using Clock = std::chrono::steady_clock;

// Made when its work has finished.
class Event final : public GkEvent {
 public:
  // Measures up to its own construction, so it must be created after the work and not before.
  explicit Event(Clock::time_point start) : duration_(Clock::now() - start) {}

  int GetExecutionTime(uint64_t& nanoseconds) override {
    nanoseconds = duration_.count();
    return GK_SUCCESS;
  }
  int WaitForTaskFinished(uint32_t /*milliseconds*/) override { return GK_SUCCESS; }

 private:
  std::chrono::nanoseconds duration_;
};

}  // namespace

int Queue::Enqueue(GkTask* task, GkEvent*& event, const GkThreadSpace* space) {
  if (space) return GK_NOT_IMPLEMENTED;  // kernels bring their own
  const auto found = table_.Find<Task>(task);
  if (!found) return GK_INVALID_OBJECT;
  const auto start = Clock::now();
  if (const int status = found->Run(workers_.scheduler())) return status;
  return table_.Create<Event>(event, start);
}

int Queue::EnqueueCopyGPUToGPU(GkSurface2D* destination, GkSurface2D* source, uint32_t /*option*/,
                               GkEvent*& event) {
  if (!destination || !source) return GK_NULL_POINTER;
  const auto to = table_.Find<Surface2D>(destination);
  const auto from = table_.Find<Surface2D>(source);
  if (!to || !from) return GK_INVALID_OBJECT;
  const platform::Texture& picture = *from->storage()->texture();
  // The bytes are copied as one block and not row by row, so both textures must have the same
  // description.
  if (to->storage()->texture()->GetDesc() != picture.GetDesc()) return GK_INVALID_SURFACE_SHAPE;
  const auto start = Clock::now();
  to->storage()->Write(picture.bytes().data(), kGkWholeSurface);
  return table_.Create<Event>(event, start);
}

int Queue::DestroyEvent(GkEvent*& event) { return table_.Destroy<Event>(event); }

}  // namespace gkrt
