// Failure reports: one line each, through a replaceable callback. The macros report and return.
#pragma once

#include <new>

#include "face_library/common/kvo_types.h"

namespace kvo {

// Each callback that the configuration sets replaces the process-wide one.
void InstallLogCallbacks(const kvo_face_detection_config& config);

// `signature` is a function's name or its whole signature. Both return the failure's code.
int ReportException(const char* signature, int line, int code, const char* detail);
int ReportAssertion(const char* signature, int line, const char* condition);

// Whether an allocation, by new or by malloc, succeeded.
template <typename Allocation>
bool Allocates(Allocation allocation) {
  try {
    return static_cast<bool>(allocation());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace kvo

// The function that the macros name in their reports: the enclosing one, unless a file redefines it for a
// helper that checks on behalf of its caller.
#define KVO_REPORTING_FUNCTION __PRETTY_FUNCTION__

// Reports, and evaluates to the code.
#define KVO_REPORT(code, detail) ::kvo::ReportException(KVO_REPORTING_FUNCTION, __LINE__, code, detail)

#define KVO_FAIL_UNLESS(condition, code, detail)       \
  do {                                                 \
    if (!(condition)) return KVO_REPORT(code, detail); \
  } while (false)

#define KVO_CHECK_ARG(condition) KVO_FAIL_UNLESS(condition, kvo_err_invalid_argument, #condition)
#define KVO_CHECK_COND(condition, code) KVO_FAIL_UNLESS(condition, code, "cond: " #condition)
#define KVO_CHECK_ALLOC(assignment)                                                         \
  KVO_FAIL_UNLESS(::kvo::Allocates([&] { return (assignment) != nullptr; }), kvo_err_nomem, \
                  "from " #assignment)

// Passes on the failure of a call.
#define KVO_CHECK(call)                                                                        \
  do {                                                                                         \
    if (const int kvo_code = (call); kvo_code < 0) return KVO_REPORT(kvo_code, "from " #call); \
  } while (false)

#define KVO_ASSERT(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) return ::kvo::ReportAssertion(KVO_REPORTING_FUNCTION, __LINE__, #condition); \
  } while (false)

// The body of a Create function: fills the Owned `object`, or reports and returns none.
#define KVO_CREATE(object, Type, ...)                                          \
  do {                                                                         \
    if (!::kvo::Allocates([&] { return (object = new Type()) != nullptr; })) { \
      KVO_REPORT(kvo_err_nomem, "from " #object " = new " #Type "()");         \
      return nullptr;                                                          \
    }                                                                          \
    if (const int kvo_code = object->Construct(__VA_ARGS__); kvo_code < 0) {   \
      KVO_REPORT(kvo_code, "from " #object "->Construct(" #__VA_ARGS__ ")");   \
      return nullptr;                                                          \
    }                                                                          \
  } while (false)
