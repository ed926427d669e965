#include "platform/system/adapters.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>

namespace platform {
namespace {

constexpr std::string_view kCpuAdapter = R"(PCI\VEN_7A17&DEV_0001\0)";

// The folder of the shared library that holds this code. A program in bin/ that has it linked in
// gets the lib/ beside that.
std::optional<std::string> LibraryFolder() {
  Dl_info info{};
  link_map* module = nullptr;
  if (!dladdr1(kCpuAdapter.data(), &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP)) return {};
  const bool is_program = module->l_name[0] == '\0';
  std::error_code error;
  const auto folder =
      std::filesystem::canonical(is_program ? "/proc/self/exe" : module->l_name, error).parent_path();
  if (error) return {};
  return is_program ? folder.parent_path() / "lib" : folder;
}

}  // namespace

std::string ListDisplayAdapters() { return std::string(kCpuAdapter) + '\0'; }

std::optional<std::string> ReadDriverValue(std::string_view device_id, std::string_view name) {
  if (device_id != kCpuAdapter || name != "DriverStorePathForGXR") return {};
  return LibraryFolder();
}

}  // namespace platform
