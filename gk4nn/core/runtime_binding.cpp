/*
 * Loads the compute runtime from the folder that the display driver names and forwards calls to
 * it. Each forwarder asks Entry for the export of its own name, Entry asks Runtime for the
 * library, and Runtime finds it through GetDriverStorePath on first use. When any of these steps
 * fails, the forwarder returns its fallback value.
 */
#include "gk4nn/core/runtime_binding.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/system/adapters.h"

namespace gk {
namespace {

void* LoadRuntimeLibrary() {
  const auto folder = GetDriverStorePath();
  if (!folder) return nullptr;
  // RTLD_NOW resolves all undefined functions here, so an unmet one fails the load and not a later
  // call. RTLD_LOCAL keeps the runtime's symbols out of the lookup for other libraries.
  void* library = dlopen((*folder + "/libgkrt64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) std::printf("load library failed \n");
  return library;
}

// Loaded with this library, or earlier if another static initialiser needs it, and never released.
void* Runtime() {
  // Initialised once, even with several threads. A failed load is remembered as null too and is
  // not tried again.
  static void* const library = LoadRuntimeLibrary();
  return library;
}
[[maybe_unused]] const void* const kLoadedAtStart = Runtime();

// The export that has the type of kForwarder. A missing one is looked up again on every call.
template <auto kForwarder>
decltype(kForwarder) Entry(const char* name) {
  // There is one address per forwarder, because the function itself is the template argument. Two
  // threads may both look it up, but they store the same value.
  static std::atomic<void*> address = nullptr;
  if (!address && Runtime()) address = dlsym(Runtime(), name);
  // Nothing checks the cast: the forwarder's declaration must match the export's signature
  // exactly.
  return reinterpret_cast<decltype(kForwarder)>(address.load());
}

}  // namespace

int CreateGkDevice(GkDevice*& device, uint32_t& version, platform::Device* graphics) {
  const auto entry = Entry<CreateGkDevice>("CreateGkDevice");
  return entry ? entry(device, version, graphics) : GK_FAILURE;
}

int CreateGkDeviceEx(GkDevice*& device, uint32_t& version, platform::Device* graphics, uint32_t option) {
  const auto entry = Entry<CreateGkDeviceEx>("CreateGkDeviceEx");
  return entry ? entry(device, version, graphics, option) : GK_FAILURE;
}

int DestroyGkDevice(GkDevice*& device) {
  const auto entry = Entry<DestroyGkDevice>("DestroyGkDevice");
  return entry ? entry(device) : GK_FAILURE;
}

const char* GetGkErrorString(int status) {
  const auto entry = Entry<GetGkErrorString>("GetGkErrorString");
  return entry ? entry(status) : "Unkonwn";
}

int GKRT_Enqueue(GkQueue* queue, GkTask* task, GkEvent** event, const GkThreadSpace* space) {
  const auto entry = Entry<GKRT_Enqueue>("GKRT_Enqueue");
  return entry ? entry(queue, task, event, space) : GK_FAILURE;
}

std::vector<std::string> SplitMultiString(std::string_view list) {
  std::vector<std::string> strings;
  // Each NUL ends a string: "A\0B\0\0" gives "A", "B" and an empty string. Text after the last NUL
  // is dropped, so "A\0B" gives only "A".
  for (size_t end = list.find('\0'); end != std::string_view::npos; end = list.find('\0')) {
    strings.emplace_back(list.substr(0, end));
    list.remove_prefix(end + 1);
  }
  return strings;
}

std::string SelectVendorDeviceId(const std::vector<std::string>& ids) {
  // Searching from the back makes the last match win. Only the all-upper and all-lower spellings
  // match, not a mixed one such as "Ven_7a17".
  const auto chosen = std::find_if(ids.rbegin(), ids.rend(), [](const std::string& id) {
    return id.find("VEN_7A17") != std::string::npos || id.find("ven_7a17") != std::string::npos;
  });
  return chosen == ids.rend() ? "" : *chosen;
}

std::optional<std::string> GetDriverStorePath() {
  const std::string id = SelectVendorDeviceId(SplitMultiString(platform::ListDisplayAdapters()));
  return platform::ReadDriverValue(id, "DriverStorePathForGXR");
}

}  // namespace gk
