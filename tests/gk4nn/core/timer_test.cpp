/*
 * Checks that scoped timers log their begin and end, and that the registry gathers the samples by
 * name and reports them. The registry is shared by the whole process, so the fixture empties it
 * before and after each test. A test opens and closes scopes first and then calls the fixture's
 * Report, which returns the lines as text.
 */
#include "gk4nn/core/scoped_timer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "tests/support/operator_test.h"

namespace gk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Each test starts from an empty registry.
class TimerTest : public ::testing::Test {
 protected:
  // The second argument clears what is reported; without it, names left by an earlier test would
  // add lines and could widen the column.
  TimerTest() { ScopedTimer::Report(nullptr, true); }
  ~TimerTest() override { ScopedTimer::Report(nullptr, true); }

  // The report lines of every name.
  std::vector<std::string> Report(bool clear = false) {
    // A capture of its own, so that the result holds the report and not the lines that the scopes
    // logged before.
    LogCapture log;
    ScopedTimer::Report(nullptr, clear);
    return log.lines;
  }
};

TEST_F(TimerTest, LogsItsStepsAndCountsEachClosing) {
  LogCapture log;
  // The begin and end lines are traces, which level 2 would drop.
  Logger::SetLevel(0);
  {
    const ScopedTimer outer("step");
    const ScopedTimer inner("step");  // the latest opening is where both closings measure from
  }
  Logger::SetLevel(2);
  EXPECT_THAT(log.lines, ElementsAre("[ZOLT][TRACE] === BEGIN: step ===", "[ZOLT][TRACE] === BEGIN: step ===",
                                     "[ZOLT][TRACE] === END: step ===", "[ZOLT][TRACE] === END: step ==="));
  // "step" and 26 spaces fill a column of 30. Both scopes share one name, hence a single line with
  // two calls.
  EXPECT_THAT(Report(),
              ElementsAre(MatchesRegex(
                  R"(\[ZOLT\]\[INFO\] \[step\] {26} AVG: [0-9.]+ ms [|] STD: [0-9.]+ ms [|] # CALL: 2)")));
}

TEST_F(TimerTest, ReportsNamesInOrderInAColumnAsWideAsTheLongestOpened) {
  const std::string long_name(40, 'z');
  { const ScopedTimer timer(long_name.c_str()); }
  { const ScopedTimer timer("b"); }
  { const ScopedTimer timer("a"); }
  // The name still gets a line, with 0 calls, but its 50 letters do not widen the column: "a" is
  // padded with 39 spaces to the 40 of the longest opened name.
  TimerRegistry::Instance().Stop(std::string(50, 'y'));  // never opened: no sample, and no width
  const std::vector<std::string> lines = Report();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], StartsWith("[ZOLT][INFO] [a]" + std::string(39, ' ') + " AVG: "));
  EXPECT_THAT(lines[1], StartsWith("[ZOLT][INFO] [b]" + std::string(39, ' ') + " AVG: "));
  EXPECT_THAT(lines[2], MatchesRegex(R"(.*\[y{50}\] AVG: 0\.0000 ms [|] STD: 0\.0000 ms [|] # CALL: 0)"));
  EXPECT_THAT(lines[3], StartsWith("[ZOLT][INFO] [" + long_name + "] AVG: "));
  EXPECT_THROW(ScopedTimer::ReportLine("never"), std::out_of_range);
}

TEST_F(TimerTest, AnExceptionStillClosesTheScopeAndAClearStartsAfresh) {
  EXPECT_THROW(
      {
        const ScopedTimer timer("throws");
        throw std::runtime_error("failed");
      },
      std::runtime_error);
  // The report is written before the clearing takes effect, so this one still shows the call and
  // the next is empty.
  EXPECT_THAT(Report(/*clear=*/true), ElementsAre(testing::EndsWith("# CALL: 1")));
  EXPECT_THAT(Report(), ElementsAre());
  { const ScopedTimer timer("throws"); }
  EXPECT_THAT(Report(), ElementsAre(testing::EndsWith("# CALL: 1")));

  { const ScopedTimer timer("throws"); }
  ScopedTimer::Report("throws", true);  // empties the name's samples and keeps the name
  EXPECT_THAT(Report(), ElementsAre(testing::EndsWith("# CALL: 0")));
}

TEST_F(TimerTest, ScopesOfSeveralThreadsKeepRunningSums) {
  const auto work = [] {
    // Each thread closes 1000 scopes of either name, so two threads must reach 2000; a lost update
    // would show as a lower count.
    for (int i = 0; i < 2000; ++i) const ScopedTimer timer(i % 2 ? "odd" : "even");
  };
  std::thread other(work);
  work();
  // The report must wait for the other thread, or its count could fall short.
  other.join();
  EXPECT_THAT(Report(), ElementsAre(testing::EndsWith("# CALL: 2000"), testing::EndsWith("# CALL: 2000")));
}

}  // namespace
}  // namespace gk::test
