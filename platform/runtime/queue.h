// The queue. It runs each task to its end before it returns.
#pragma once

#include "platform/runtime/object_table.h"
#include "platform/runtime/workers.h"

namespace gkrt {

class Queue final : public GkQueue {
 public:
  explicit Queue(ObjectTable& table) : table_(table) {}

  int Enqueue(GkTask* task, GkEvent*& event, const GkThreadSpace* space) override;
  int EnqueueCopyGPUToGPU(GkSurface2D* destination, GkSurface2D* source, uint32_t option,
                          GkEvent*& event) override;
  int DestroyEvent(GkEvent*& event) override;

 private:
  ObjectTable& table_;
  Workers workers_;
};

}  // namespace gkrt
