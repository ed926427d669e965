// The process-wide logger. It writes to standard error, never to standard output (which a host may use for
// its video), and to the trace provider.
#pragma once

#include <cstdint>

namespace gk {

enum LogLevel : int { kTrace = 0, kDebug = 1, kInfo = 2, kWarning = 3, kError = 4 };

class Logger {
 public:
  static Logger& Instance();
  // Lets through the messages of that level and above; from 5 on, none.
  static void SetLevel(uint32_t level);
  static void Flush();

  // The text is cut to 511 characters.
  [[gnu::format(printf, 3, 4)]] virtual void Log(int level, const char* format, ...) noexcept = 0;

 protected:
  ~Logger() = default;
};

}  // namespace gk

// GK_LOG(kInfo, "format", arguments...)
#define GK_LOG(level, ...) ::gk::Logger::Instance().Log(::gk::level, __VA_ARGS__)
