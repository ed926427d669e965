/*
 * Times named scopes and logs mean, deviation and number of calls for each name. A ScopedTimer
 * calls Start and Stop on the one registry, which keeps the latest start and running statistics
 * per name instead of the single samples. ReportAtLeast calls Report, and Report calls ReportLine,
 * each taking the lock again, so mutex_ must be one that its holding thread can relock.
 */
#include "gk4nn/core/scoped_timer.h"

#include <algorithm>
#include <cmath>

#include "gk4nn/core/logger.h"

namespace {

// Like map[name], but makes no string for a name that is there.
template <class Map>
auto& Entry(Map& map, std::string_view name) {
  const auto found = map.find(name);
  return found != map.end() ? found->second : map[std::string(name)];
}

}  // namespace

TimerRegistry& TimerRegistry::Instance() {
  static auto* registry = new TimerRegistry;  // outlives a host's static destructors
  return *registry;
}

void TimerRegistry::Samples::Add(double microseconds) {
  // The step uses the old mean and the product below the new one; this order keeps the sum of
  // squares exact without stored samples. For 2 and then 4, the mean goes from 2 to 3 and the sum
  // becomes 2 * 1 = 2, a variance of 1.
  const double step = microseconds - mean;
  mean += step / static_cast<double>(++count);
  squared_deviations += step * (microseconds - mean);
}

void TimerRegistry::Start(std::string_view name) {
  const std::lock_guard lock(mutex_);
  Entry(starts_, name) = std::chrono::steady_clock::now();
}

void TimerRegistry::Stop(std::string_view name) {
  const std::lock_guard lock(mutex_);
  // Made before the start is looked up, so a Stop without a Start leaves an entry with no samples.
  Samples& samples = Entry(samples_, name);
  const auto start = starts_.find(name);
  if (start == starts_.end()) return;
  const auto elapsed = std::chrono::steady_clock::now() - start->second;
  // The division drops fractions: 1999 ns count as 1 microsecond.
  samples.Add(static_cast<double>(elapsed / std::chrono::microseconds(1)));
}

ScopedTimer::ScopedTimer(const char* name) : name_(name) {
  // Logged before the clock starts, as the end is logged after it stops, so neither message is
  // timed.
  GK_LOG(kTrace, "=== BEGIN: %s ===", name_);
  TimerRegistry::Instance().Start(name_);
}

ScopedTimer::~ScopedTimer() {
  // Stop may allocate an entry for a new name, and an exception leaving a destructor would end the
  // program.
  try {
    TimerRegistry::Instance().Stop(name_);
  } catch (const std::bad_alloc&) {
    GK_LOG(kWarning, "No memory for the timing of %s", name_);
  }
  GK_LOG(kTrace, "=== END: %s ===", name_);
}

void ScopedTimer::ReportLine(const std::string& name) {
  TimerRegistry& registry = TimerRegistry::Instance();
  const std::lock_guard lock(registry.mutex_);
  const TimerRegistry::Samples& samples = registry.samples_.at(name);
  // Starting from the name's own length keeps the unsigned subtraction below from wrapping. A name
  // of 8 characters beside one of 34 gets 26 spaces.
  size_t width = std::max<size_t>(30, name.size());
  for (const auto& [opened, start] : registry.starts_) width = std::max(width, opened.size());
  // An entry without samples divides by 1 and reports 0 instead of NaN.
  const double variance = samples.squared_deviations / std::max(1.0, static_cast<double>(samples.count));
  GK_LOG(kInfo, "[%s]%s AVG: %.4f ms | STD: %.4f ms | # CALL: %u", name.c_str(),
         std::string(width - name.size(), ' ').c_str(), samples.mean / 1000.0, std::sqrt(variance) / 1000.0,
         static_cast<unsigned>(samples.count));
}

void ScopedTimer::Report(const char* name, bool clear) {
  TimerRegistry& registry = TimerRegistry::Instance();
  const std::lock_guard lock(registry.mutex_);
  if (name) {
    ReportLine(name);
    // Zeroed, not erased: ReportAtLeast is walking samples_ when it calls this, and erasing would
    // invalidate its iterator.
    if (clear) registry.samples_.at(name) = {};
  } else {
    for (const auto& [each, samples] : registry.samples_) ReportLine(each);
    if (clear) {
      registry.samples_.clear();
      // A timer still running now finds no start when it stops and adds no sample.
      registry.starts_.clear();
    }
  }
  gk::Logger::Flush();
}

void ScopedTimer::ReportAtLeast(int count) {
  if (count < 0) return;
  TimerRegistry& registry = TimerRegistry::Instance();
  const std::lock_guard lock(registry.mutex_);
  for (const auto& [name, samples] : registry.samples_) {
    // With a count of 10, a name with 12 samples is reported and zeroed, while one with 3 goes on
    // collecting.
    if (samples.count >= static_cast<uint64_t>(count)) Report(name.c_str(), true);
  }
}
