/*
 * Checks how a status code turns into log lines, how the logger filters and writes messages, how a
 * trace controller receives them, and how the runtime's folder and device are picked. Where log
 * output matters, a test holds a LogCapture and compares its lines in order, so a surplus line
 * fails as surely as a missing one. The logger's level is static state, so a test that changes it
 * sets it back to 2 at the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "gk4nn/core/runtime_binding.h"
#include "gk4nn/core/status.h"
#include "gk4nn/core/trace_provider.h"
#include "platform/system/tracing.h"
#include "tests/support/operator_test.h"

namespace gk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The 7 tells the outcomes apart: GK_INVALID_ARGUMENTS makes the macro return from this function,
// while 2 and 0 let control go on to the last line.
int Checked(int status) {
  GK_CHECK(status, "Fail to call %s", "layer:0");
  return 7;
}

TEST(StatusTest, LogsTheNameTheFunctionAndThePlaceOfAStatus) {
  LogCapture log;
  EXPECT_EQ(CheckStatus(0, "file.cpp", 1, "f"), 0);
  EXPECT_EQ(CheckStatus(GK_NOT_BUILT, "gk4nn/core/module.cpp", 12, "gk::Module::PushInLayer", "100%s"),
            GK_NOT_BUILT);
  // Status 1 is logged as a warning and still returned unchanged, -10011 as an error, and 0 leaves
  // no line.
  EXPECT_EQ(CheckStatus(1, "file.cpp", 3, "f"), 1);
  EXPECT_EQ(CheckStatus(-10011, "file.cpp", 4, "f"), -10011);
  EXPECT_THAT(
      log.lines,
      ElementsAre("[ZOLT][ERROR] [ERROR] E GK_NOT_BUILT: gk::Module::PushInLayer @gk4nn/core/module.cpp(12)",
                  "[ZOLT][ERROR] 100%s",  // a message is text, not a format
                  StartsWith("[ZOLT][WARNING] [WARNING] E GK_"),
                  std::string("[ZOLT][ERROR] [ERROR] E ") + GetGkErrorString(-10011) + ": f @file.cpp(4)"));

  log.lines.clear();
  EXPECT_EQ(Checked(GK_INVALID_ARGUMENTS), GK_INVALID_ARGUMENTS);
  EXPECT_EQ(Checked(2), 7);
  EXPECT_EQ(Checked(0), 7);
  // The failing and the warning call leave two lines each, first the status, then the formatted
  // message at the same level. The line number is matched as digits so that this file can be
  // edited freely.
  EXPECT_THAT(
      log.lines,
      ElementsAre(
          MatchesRegex(
              R"(\[ZOLT\]\[ERROR\] \[ERROR\] E GK_INVALID_ARGUMENTS: gk::test::Checked @tests/gk4nn/core/status_log_test.cpp\([0-9]+\))"),
          "[ZOLT][ERROR] Fail to call layer:0", StartsWith("[ZOLT][WARNING] [WARNING] E "),
          "[ZOLT][WARNING] Fail to call layer:0"));
  EXPECT_EQ(ErrorNames().size(), 10u);
  EXPECT_EQ(ErrorNames().at(GK_NOT_ENOUGH_SURFACE), "GK_NOT_ENOUGH_SURFACE");
}

TEST(StatusTest, NamesFunctionsAsTheyAreQualified) {
  EXPECT_EQ(QualifiedName("int gk::Tasks::Sync(uint32_t)"), "gk::Tasks::Sync");
  // The operator's own parentheses must not be taken for the start of the parameter list.
  EXPECT_EQ(QualifiedName("gk::Tasks gk::Module::operator()(const Surfaces&)"), "gk::Module::operator ()");
  EXPECT_EQ(QualifiedName("int {anonymous}::Run(std::map<int, int>)"), "Run");
  // The comma and space inside the template arguments belong to the name, unlike the spaces that
  // end "static" and the return type.
  EXPECT_EQ(QualifiedName("static std::vector<int> gk::A<B, C>::Make(int)"), "gk::A<B, C>::Make");
}

TEST(LoggerTest, FiltersByLevelAndWritesTextAsItIs) {
  LogCapture log;
  GK_LOG(kTrace, "trace");
  GK_LOG(kDebug, "debug");
  GK_LOG(kInfo, "{} and %d%%", 5);
  // A message of 600 characters comes out cut to 511.
  GK_LOG(kError, "%s", std::string(600, 'x').c_str());
  // Level 5 silences even errors, and level 0 lets traces through.
  Logger::SetLevel(5);
  GK_LOG(kError, "none");
  Logger::SetLevel(0);
  GK_LOG(kTrace, "trace again");
  Logger::SetLevel(2);
  EXPECT_THAT(log.lines, ElementsAre("[ZOLT][INFO] {} and 5%", "[ZOLT][ERROR] " + std::string(511, 'x'),
                                     "[ZOLT][TRACE] trace again"));
}

TEST(LoggerTest, TracesOnlyForAControllerThatAsksForTheLines) {
  std::vector<std::string> lines;
  const auto listen = [&](uint32_t flags) {
    platform::tracing::EnableProvider(kTraceControlGuid, 5, flags, [&](const platform::tracing::Message& m) {
      EXPECT_EQ(m.guid, kTraceMessageGuid);
      EXPECT_EQ(m.number, kTraceMessageNumber);
      // Reads one place past the view on purpose: the text must be followed by a terminator.
      EXPECT_EQ(m.text.data()[m.text.size()], '\0');
      lines.emplace_back(m.text);
    });
  };
  listen(0x1);
  GK_LOG(kWarning, "not asked for");
  // Differs from the first call in bit 0x4 alone, and that bit decides whether lines arrive.
  listen(0x5);
  GK_LOG(kWarning, "asked for");
  // The callback refers to the local list, so it must be switched off before the test returns.
  platform::tracing::DisableProvider(kTraceControlGuid);
  GK_LOG(kWarning, "after");
  EXPECT_THAT(lines, ElementsAre("[ZOLT][WARNING] asked for"));
}

TEST(RuntimeBindingTest, FindsTheRuntimeOfTheAdaptersLastListedOfOurVendor) {
  using Ids = std::vector<std::string>;
  // The length is given because a view made from the bare literal would end at its first zero.
  EXPECT_EQ(SplitMultiString(std::string_view("a\0\0b\0c", 6)), (Ids{"a", "", "b"}));
  EXPECT_EQ(SplitMultiString(""), Ids{});
  EXPECT_EQ(SelectVendorDeviceId({R"(PCI\VEN_7A17&DEV_1)", R"(PCI\VEN_10DE&DEV_2)", R"(PCI\ven_7a17&dev_3)"}),
            R"(PCI\ven_7a17&dev_3)");
  // An id in all capitals or all small letters matches, but the mixed "Ven" does not, so the
  // earlier id is chosen although the other is listed last.
  EXPECT_EQ(SelectVendorDeviceId({R"(PCI\VEN_7A17&DEV_1)", R"(PCI\Ven_7a17&DEV_2)"}),
            R"(PCI\VEN_7A17&DEV_1)");
  EXPECT_EQ(SelectVendorDeviceId({R"(PCI\VEN_10DE&DEV_2)"}), "");
  const auto folder = GetDriverStorePath();
  ASSERT_TRUE(folder);
  EXPECT_TRUE(std::filesystem::exists(*folder + "/libgkrt64.so"));
  EXPECT_STREQ(GetGkErrorString(GK_KERNEL_NOT_FOUND), "GK_KERNEL_NOT_FOUND");
}

}  // namespace
}  // namespace gk::test
