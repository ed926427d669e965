// Status codes (0 success, negative failure, positive warning) and the check that logs them.
#pragma once

#include <map>
#include <string>
#include <typeinfo>

#include "gk4nn/core/logger.h"
#include "platform/runtime/gk_runtime.h"

constexpr int GK_KERNEL_UNIMPLEMENTED = -10001;
constexpr int GK_CHANNELS_UNDIVISIABLE = -10002;
constexpr int GK_SURFACE_SIZE_UNDIVISIABLE = -10003;
constexpr int GK_PARAMETER_BUFFER_MISMATCH = -10004;
constexpr int GK_NOT_BUILT = -10005;
constexpr int GK_INVALID_ARGUMENTS = -10006;
constexpr int GK_NOT_ENOUGH_MEMORY = -10007;
constexpr int GK_DUPLICATE_NAME = -10008;
constexpr int GK_KEY_NOT_FOUND = -10009;
constexpr int GK_NOT_ENOUGH_SURFACE = -10010;

namespace gk {

const std::map<int, std::string>& ErrorNames();

// Logs a status other than 0, then the message if there is one, and returns the status.
int CheckStatus(int status, const char* file, int line, const char* function, const char* message = nullptr);

// "gk::Tasks::Sync" out of a compiler's "int gk::Tasks::Sync(uint32_t)".
std::string QualifiedName(const char* signature);
// "gk::nn::module::Add::Build" for a class and a method; without a method, its constructor's name.
std::string QualifiedName(const std::type_info& type, const char* method = nullptr);

namespace detail {

struct CallSite {
  const char* file;
  int line;
  const char* signature;
};

[[gnu::cold]] int Report(int status, const CallSite& site);
[[gnu::cold, gnu::format(printf, 3, 4)]] int Report(int status, const CallSite& site, const char* format,
                                                    ...);

}  // namespace detail
}  // namespace gk

// GK_REPORT(expression[, format, arguments...]) is the expression's status, logged unless it is 0.
#define GK_REPORT(expression, ...)                                                                \
  __extension__({                                                                                 \
    const int gk_reported_ = (expression);                                                        \
    if (gk_reported_ != 0) {                                                                      \
      ::gk::detail::Report(gk_reported_,                                                          \
                           {__FILE__, __LINE__, __PRETTY_FUNCTION__} __VA_OPT__(, ) __VA_ARGS__); \
    }                                                                                             \
    gk_reported_;                                                                                 \
  })

// The same as a statement, which returns a negative status from the enclosing function.
#define GK_CHECK(...) GK_RETURN_IF_FAILED(GK_REPORT(__VA_ARGS__))

// Passes on a negative status without a word.
#define GK_RETURN_IF_FAILED(...)                                                 \
  do {                                                                           \
    if (const int gk_status_ = (__VA_ARGS__); gk_status_ < 0) return gk_status_; \
  } while (false)
