// Profiling scopes: each logs its begin and end and adds its duration to the statistics of its name.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

class ScopedTimer {
 public:
  // The name must outlive the scope.
  explicit ScopedTimer(const char* name);
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;
  ~ScopedTimer();

  // Logs the line of a name, or of every name for null. An unknown name throws std::out_of_range.
  static void Report(const char* name, bool clear);
  static void ReportLine(const std::string& name);
  // Reports and clears the names that have at least `count` samples.
  static void ReportAtLeast(int count);

 private:
  const char* name_;
};

class TimerRegistry {
 public:
  static TimerRegistry& Instance();

  void Start(std::string_view name);
  // Adds the time since the name's latest start.
  void Stop(std::string_view name);

 private:
  friend class ScopedTimer;

  // Running statistics of whole microseconds, by Welford's method.
  struct Samples {
    uint64_t count = 0;
    double mean = 0;
    double squared_deviations = 0;

    void Add(double microseconds);
  };

  std::recursive_mutex mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> starts_;
  std::map<std::string, Samples, std::less<>> samples_;
};
