#include "gk4nn/core/logger.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>  // also the standard error sinks

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "gk4nn/core/trace_provider.h"

namespace gk {
namespace {

// Stands in for the pattern flag %l, whose lower-case names are compiled into spdlog.
class LevelName final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm& /*time*/,
              spdlog::memory_buf_t& line) override {
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG",    "INFO", "WARNING",
                                                  "ERROR", "CRITICAL", "OFF"};
    line.append(kNames[message.level]);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelName>(); }
};

template <class Sink>
spdlog::sink_ptr MakeSink(const char* pattern, const char* line_ending) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, line_ending);
  formatter->add_flag<LevelName>('l').set_pattern(pattern);
  spdlog::sink_ptr sink = std::make_shared<Sink>();
  sink->set_formatter(std::move(formatter));
  return sink;
}

class wpp_sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  wpp_sink() { RegisterTraceProvider(); }
  ~wpp_sink() override { UnregisterTraceProvider(); }

 private:
  void sink_it_(const spdlog::details::log_msg& message) override {
    const uint64_t session = ListeningTraceSession();
    if (!session) return;
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    TraceText(session, kTraceMessageNumber, kTraceMessageGuid, fmt::to_string(line).c_str());
  }
  void flush_() override {}
};

class LoggerImpl final : public Logger {
 public:
  void Log(int level, const char* format, ...) noexcept override {
    if (level < threshold_.load(std::memory_order_relaxed) || level > spdlog::level::critical) return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    if (std::vsnprintf(text, sizeof text, format, arguments) < 0) text[0] = '\0';
    va_end(arguments);
    logger_.log(static_cast<spdlog::level::level_enum>(level), spdlog::string_view_t(text));
  }

  void SetThreshold(uint32_t level) {
    logger_.set_level(level <= kError ? static_cast<spdlog::level::level_enum>(level) : spdlog::level::info);
    threshold_ = static_cast<int>(level);
  }

  void FlushSinks() { logger_.flush(); }

 private:
  spdlog::logger logger_{
      "ZOLT",
      std::make_shared<spdlog::sinks::dist_sink_mt>(std::vector{
          MakeSink<spdlog::sinks::stderr_color_sink_mt>("[%Y-%m-%d %H:%M:%S.%e] [%n] [%^%l%$] %v", "\n"),
          MakeSink<wpp_sink>("[%n][%l] %v", "")})};
  std::atomic<int> threshold_ = kInfo;
};

// Never destroyed: a host may destroy its context, which logs, from a static destructor. No line is lost,
// since both sinks write at once.
LoggerImpl& TheLogger() {
  static auto* logger = new LoggerImpl;
  return *logger;
}

}  // namespace

Logger& Logger::Instance() { return TheLogger(); }
void Logger::SetLevel(uint32_t level) { TheLogger().SetThreshold(level); }
void Logger::Flush() { TheLogger().FlushSinks(); }

}  // namespace gk
