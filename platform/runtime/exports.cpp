// The five functions that libgkrt64.so exports.

#include <map>
#include <mutex>

#include "platform/runtime/device.h"
#include "platform/runtime/fault_injection.h"
#include "platform/runtime/object_table.h"

namespace {

constexpr uint32_t kVersion = 100;

struct Devices {
  std::mutex mutex;
  std::map<GkDevice*, std::shared_ptr<GkDevice>> live;
};

// Never destroyed: a host may destroy its device from a static destructor.
Devices& AllDevices() {
  static auto* devices = new Devices;
  return *devices;
}

constexpr std::pair<int, const char*> kStatusNames[] = {
    {GK_SUCCESS, "GK_SUCCESS"},
    {GK_FAILURE, "GK_FAILURE"},
    {GK_NOT_IMPLEMENTED, "GK_NOT_IMPLEMENTED"},
    {GK_SURFACE_ALLOCATION_FAILURE, "GK_SURFACE_ALLOCATION_FAILURE"},
    {GK_OUT_OF_HOST_MEMORY, "GK_OUT_OF_HOST_MEMORY"},
    {GK_INVALID_SURFACE_SHAPE, "GK_INVALID_SURFACE_SHAPE"},
    {GK_INVALID_ARG_INDEX, "GK_INVALID_ARG_INDEX"},
    {GK_INVALID_ARG_SIZE, "GK_INVALID_ARG_SIZE"},
    {GK_INVALID_ARG_VALUE, "GK_INVALID_ARG_VALUE"},
    {GK_ARG_NOT_SET, "GK_ARG_NOT_SET"},
    {GK_INVALID_PROGRAM, "GK_INVALID_PROGRAM"},
    {GK_KERNEL_NOT_FOUND, "GK_KERNEL_NOT_FOUND"},
    {GK_INVALID_THREAD_SPACE, "GK_INVALID_THREAD_SPACE"},
    {GK_INVALID_OBJECT, "GK_INVALID_OBJECT"},
    {GK_EXCEED_MAX_KERNEL_PER_ENQUEUE, "GK_EXCEED_MAX_KERNEL_PER_ENQUEUE"},
    {GK_NULL_POINTER, "GK_NULL_POINTER"},
};

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

int CreateGkDeviceEx(GkDevice*& device, uint32_t& version, platform::Device* graphics, uint32_t /*option*/) {
  return gkrt::Guarded([&] {
    if (gkrt::AllocationFails()) throw std::bad_alloc();
    const auto created = gkrt::MakeDevice(graphics);
    const std::lock_guard lock(AllDevices().mutex);
    AllDevices().live[created.get()] = created;
    device = created.get();
    version = kVersion;
    return GK_SUCCESS;
  });
}

int CreateGkDevice(GkDevice*& device, uint32_t& version, platform::Device* graphics) {
  return CreateGkDeviceEx(device, version, graphics, 0);
}

int DestroyGkDevice(GkDevice*& device) {
  if (!device) return GK_NULL_POINTER;
  const std::lock_guard lock(AllDevices().mutex);
  if (AllDevices().live.erase(device) == 0) return GK_INVALID_OBJECT;
  device = nullptr;
  return GK_SUCCESS;
}

const char* GetGkErrorString(int status) {
  for (const auto& [code, name] : kStatusNames) {
    if (code == status) return name;
  }
  return "GK_UNKNOWN_STATUS";
}

int GKRT_Enqueue(GkQueue* queue, GkTask* task, GkEvent** event, const GkThreadSpace* space) {
  return queue && event ? queue->Enqueue(task, *event, space) : GK_NULL_POINTER;
}

}  // extern "C"
#pragma GCC visibility pop
