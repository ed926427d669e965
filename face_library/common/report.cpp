// Error names, the callback slots and the two report formats.
#include "face_library/common/report.h"

#include <array>
#include <atomic>
#include <string_view>

#include "face_library/common/text.h"

const char* kvo_error_name(int32_t code) {
  static constexpr std::array kNames = {
      "kvo_success",          "kvo_err_general",     "kvo_err_not_supported",  "kvo_err_invalid_argument",
      "kvo_err_out_of_bound", "kvo_err_interrupted", "kvo_err_invalid_status", "kvo_err_nomem",
      "kvo_err_database_full"};
  return code <= kvo_success && code >= kvo_err_database_full ? kNames[-code] : "kvo_err_unknown";
}

namespace kvo {
namespace {

constexpr size_t kLineSize = 1024;

struct {
  std::atomic<kvo_log_callback> a, error_log, c, b;
} callbacks;

// "int kvo::Scheduler::Reset(bool)" gives "Scheduler::Reset".
std::array<char, 128> FunctionName(std::string_view signature) {
  for (const std::string_view scope : {"(anonymous namespace)::", "{anonymous}::"}) {
    const size_t at = signature.find(scope);
    if (at != signature.npos && at <= signature.find('(')) signature.remove_prefix(at + scope.size());
  }
  signature = signature.substr(0, signature.find('('));
  size_t start = signature.size();
  for (int depth = 0; start > 0; --start) {
    const char c = signature[start - 1];
    depth += (c == '>') - (c == '<');
    if (depth == 0 && (c == ' ' || c == '*' || c == '&')) break;
  }
  signature.remove_prefix(start);
  if (constexpr std::string_view kScope = "kvo::"; signature.starts_with(kScope)) {
    signature.remove_prefix(kScope.size());
  }
  std::array<char, 128> name;
  CopyText(name, signature);
  return name;
}

template <typename... Arguments>
void Report(const char* format, Arguments... arguments) {
  if (const kvo_log_callback error_log = callbacks.error_log) return error_log(format, arguments...);
  char line[kLineSize];
  if (FormatText(line, format, arguments...) >= 0) PrintLine(line);
}

}  // namespace

void InstallLogCallbacks(const kvo_face_detection_config& config) {
  if (config.log_callback_a) callbacks.a = config.log_callback_a;
  if (config.error_log) callbacks.error_log = config.error_log;
  if (config.log_callback_c) callbacks.c = config.log_callback_c;
  if (config.log_callback_b) callbacks.b = config.log_callback_b;
}

int ReportException(const char* signature, int line, int code, const char* detail) {
  Report("[%s:%d] KVO_EXCEPTION(%s) %s", FunctionName(signature).data(), line, kvo_error_name(code), detail);
  return code;
}

int ReportAssertion(const char* signature, int line, const char* condition) {
  Report("[%s:%d] KVO_ASSERT(%s)", FunctionName(signature).data(), line, condition);
  return kvo_err_general;
}

}  // namespace kvo
