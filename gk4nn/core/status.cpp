/*
 * Turns status codes into log lines. The header's macros call detail::Report for a status other
 * than 0; it cuts the compiler's signature down to a qualified name, formats the message if there
 * is one, and passes both to CheckStatus, which logs them and returns the status unchanged.
 */
#include "gk4nn/core/status.h"

#include <cxxabi.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "gk4nn/core/runtime_binding.h"

namespace gk {

const std::map<int, std::string>& ErrorNames() {
  // Allocated once and never destroyed, so lookups still work while static objects are being torn
  // down.
  static const auto* names = new std::map<int, std::string>{
      {GK_KERNEL_UNIMPLEMENTED, "GK_KERNEL_UNIMPLEMENTED"},
      {GK_CHANNELS_UNDIVISIABLE, "GK_CHANNELS_UNDIVISIABLE"},
      {GK_SURFACE_SIZE_UNDIVISIABLE, "GK_SURFACE_SIZE_UNDIVISIABLE"},
      {GK_PARAMETER_BUFFER_MISMATCH, "GK_PARAMETER_BUFFER_MISMATCH"},
      {GK_NOT_BUILT, "GK_NOT_BUILT"},
      {GK_INVALID_ARGUMENTS, "GK_INVALID_ARGUMENTS"},
      {GK_NOT_ENOUGH_MEMORY, "GK_NOT_ENOUGH_MEMORY"},
      {GK_DUPLICATE_NAME, "GK_DUPLICATE_NAME"},
      {GK_KEY_NOT_FOUND, "GK_KEY_NOT_FOUND"},
      {GK_NOT_ENOUGH_SURFACE, "GK_NOT_ENOUGH_SURFACE"},
  };
  return *names;
}

int CheckStatus(int status, const char* file, int line, const char* function, const char* message) {
  if (status == 0) return 0;
  const auto own = ErrorNames().find(status);
  const char* name = own != ErrorNames().end() ? own->second.c_str() : GetGkErrorString(status);
  const int level = status < 0 ? kError : kWarning;
  Logger& logger = Logger::Instance();
  logger.Log(level, status < 0 ? "[ERROR] E %s: %s @%s(%d)" : "[WARNING] E %s: %s @%s(%d)", name, function,
             file, line);
  // The message is already formatted: as an argument of "%s", a percent sign in it stays text.
  if (message) logger.Log(level, "%s", message);
  return status;
}

std::string QualifiedName(const char* signature) {
  std::string name = signature;
  // Has to come before the scan below, where the parenthesis of "(anonymous namespace)" would end
  // the name too early.
  for (const std::string_view anonymous : {"{anonymous}::", "(anonymous namespace)::"}) {
    for (size_t at = name.find(anonymous); at != std::string::npos; at = name.find(anonymous)) {
      name.erase(at, anonymous.size());
    }
  }
  // The name ends at the first parenthesis and starts after the last blank, template arguments aside.
  size_t begin = 0;
  size_t end = 0;
  // In "int gk::Tasks::Sync(uint32_t)" begin moves to 4, after the blank, and end stops at 19, the
  // parenthesis.
  for (int depth = 0; end < name.size() && (depth > 0 || name[end] != '('); ++end) {
    depth += (name[end] == '<') - (name[end] == '>');
    if (depth == 0 && (name[end] == ' ' || name[end] == '*' || name[end] == '&')) begin = end + 1;
  }
  name = name.substr(begin, end - begin);
  // For operator() the scan stops at the operator's own parentheses, so they are put back.
  return name.ends_with("operator") ? name + " ()" : name;
}

std::string QualifiedName(const std::type_info& type, const char* method) {
  const std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, nullptr), std::free);
  // If demangling fails, the pointer is null and the mangled name serves.
  const std::string name = QualifiedName(readable ? readable.get() : type.name());
  const std::string plain = name.substr(0, name.find('<'));
  // Template arguments are cut off first, as they may contain colons: "gk::Add<gk::X>" gives
  // "gk::Add<gk::X>::Add".
  return name + "::" + (method ? method : plain.substr(plain.rfind(':') + 1));
}

int detail::Report(int status, const CallSite& site) {
  return CheckStatus(status, site.file, site.line, QualifiedName(site.signature).c_str());
}

int detail::Report(int status, const CallSite& site, const char* format, ...) {
  char message[512] = "";
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  return CheckStatus(status, site.file, site.line, QualifiedName(site.signature).c_str(), message);
}

}  // namespace gk
