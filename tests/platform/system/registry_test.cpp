/*
 * Checks how settings text becomes typed values and which file a key's path stands for. ParseKey
 * turns text into values, held as raw bytes, and a list of problems; KeyFile maps a path to a file
 * in the configuration folder, and OpenKey reads and parses that file. ZOLT_CONFIG_DIR chooses the
 * folder for the whole process, so the tests that set it unset it again before they end.
 */
#include "platform/system/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/fifo.h"

namespace platform::registry {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::string_literals;

constexpr auto kParam = R"(SYSTEM\CurrentControlSet\Services\camera\ZOLT\Param)";

TEST(RegistryTest, ReadsEachTypeOfValue) {
  // The text opens with a UTF-8 byte order mark and mixes both line endings; neither may show up
  // in a name, a value or a problem.
  const Key key = ParseKey(
      "\xEF\xBB\xBF# the camera's settings\r\n"
      "\n"
      "BackgroundUrl = /home/me/beach 1920x1080.nv12\r\n"
      "  ; a comment too\n"
      "Padded = \"  dword:1 \\\"quoted\\\" \\\\ \"\n"
      "Empty =\n"
      "EccEnabled = dword:1\n"
      "Negative = DWORD: -2\n"
      "Largest = dword:0xFFFFFFFF\n"
      "mvFilter = multi: 0.3, 0.002 ,1\n"
      "Paths = multi:\"a, b\", , \"\"\n"
      "NoItems = multi:\n"
      "Weights = hex: 00 00 80 3f,01\n");
  EXPECT_THAT(key.problems, ElementsAre());
  // Strings end in a zero byte, dwords are four bytes with the lowest first (-2 is FE FF FF FF),
  // and a list ends each item with a zero and then itself with one more. So `Paths` has three
  // items, the blank between its commas included: "a, b" and four zeros. The `s` suffix keeps the
  // zeros inside a literal, and the pieces of `mvFilter` stay apart because a digit right after \0
  // would join the octal escape.
  EXPECT_THAT(
      key.values,
      ElementsAre(Value{"BackgroundUrl", Type::kString, "/home/me/beach 1920x1080.nv12\0"s},
                  Value{"Padded", Type::kString, "  dword:1 \"quoted\" \\ \0"s},
                  Value{"Empty", Type::kString, "\0"s}, Value{"EccEnabled", Type::kDword, "\1\0\0\0"s},
                  Value{"Negative", Type::kDword, "\xFE\xFF\xFF\xFF"s},
                  Value{"Largest", Type::kDword, "\xFF\xFF\xFF\xFF"s},
                  Value{"mvFilter", Type::kMultiString,
                        "0.3\0"s
                        "0.002\0"s
                        "1\0\0"s},
                  Value{"Paths", Type::kMultiString, "a, b\0\0\0\0"s},
                  Value{"NoItems", Type::kMultiString, "\0"s},
                  Value{"Weights", Type::kBinary, "\0\0\x80\x3f\1"s}));
}

TEST(RegistryTest, LeavesOutBadLinesAndKeepsTheLastOfAName) {
  // A name of exactly this length is kept; with one more character its line is left out.
  const std::string longest(kLongestName, 'n');
  const Key key = ParseKey(
      "Verbose = 1\n"
      "no equals sign\n"
      " = nameless\n" +
      longest + "n = too long\n" + longest +
      " = long enough\n"
      "Big = dword:4294967296\n"
      "Low = dword:-2147483649\n"
      "Word = dword:12ab\n"
      "Odd = hex:123\n"
      "Letters = hex:zz\n"
      "Open = \"unclosed\n"
      "After = \"closed\" then more\n"
      "List = multi:\"a\" \"b\"\n"
      "Verbose = 4\n");
  // The repeated name yields one value, in the place of its first line with the text of its last.
  // Repeating it is no problem to report.
  EXPECT_THAT(key.values, ElementsAre(Value{"Verbose", Type::kString, "4\0"s},
                                      Value{longest, Type::kString, "long enough\0"s}));
  ASSERT_EQ(key.problems.size(), 11u);
  EXPECT_THAT(key.problems[0], HasSubstr("line 2: "));
  EXPECT_THAT(key.problems[3], HasSubstr("line 6: dword:"));
}

TEST(RegistryTest, KeepsTheTwoKeysInTheConfigurationFolder) {
  // The default folder can be seen only without the variable, which the caller's environment may
  // have set.
  unsetenv("ZOLT_CONFIG_DIR");
  EXPECT_EQ(ConfigFolder(), "/etc/zolt");
  EXPECT_EQ(KeyFile(kParam), "/etc/zolt/param.conf");

  const auto folder =
      std::filesystem::path(testing::TempDir()) / ("registry_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  setenv("ZOLT_CONFIG_DIR", folder.c_str(), 1);
  // The path matches in any case, and its last part, in lower case, names the file.
  EXPECT_EQ(KeyFile(R"(system\currentcontrolset\services\camera\zolt\Config)"), folder / "config.conf");
  // The last part must be one plain name: "..", nothing, or a part with a backslash gives no file,
  // and neither does a path outside the camera's key.
  for (const char* elsewhere : {R"(SYSTEM\CurrentControlSet\Services\camera\ZOLT\..)",
                                R"(SYSTEM\CurrentControlSet\Services\camera\ZOLT\)",
                                R"(SYSTEM\CurrentControlSet\Services\camera\ZOLT\a\b)", "SOFTWARE\\Param"}) {
    EXPECT_EQ(KeyFile(elsewhere), std::nullopt) << elsewhere;
  }

  std::filesystem::remove(folder / "param.conf");
  // A file that is not there gives no key at all, unlike a refused one, which gives a key with a
  // problem and no values.
  EXPECT_EQ(OpenKey(kParam), std::nullopt);
  std::ofstream(folder / "param.conf") << "EccEnabled = dword:1\n";
  const auto key = OpenKey(kParam);
  ASSERT_TRUE(key);
  EXPECT_THAT(key->values, ElementsAre(Value{"EccEnabled", Type::kDword, "\1\0\0\0"s}));
  unsetenv("ZOLT_CONFIG_DIR");
  std::filesystem::remove_all(folder);
}

// A settings file that is not a regular file, or is too large, is not read: it gives no values and says why,
// and opening a FIFO does not wait for a writer.
TEST(RegistryTest, RefusesFilesThatAreNotRegularOrTooLarge) {
  const auto folder =
      std::filesystem::path(testing::TempDir()) / ("registry_refusals_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  setenv("ZOLT_CONFIG_DIR", folder.c_str(), 1);
  const auto file = folder / "param.conf";
  const testing_support::Fifo fifo(file.string());
  const auto check = [&](const char* why) {
    std::optional<Key> key;
    // EndsWithin joins its thread before it returns, even when late, so `key` can be read here
    // without a lock.
    EXPECT_TRUE(testing_support::EndsWithin(30, [&] { key = OpenKey(kParam); }, {&fifo})) << why;
    ASSERT_TRUE(key) << why;
    EXPECT_THAT(key->values, ElementsAre()) << why;
    EXPECT_THAT(key->problems, ElementsAre(file.string() + " " + why + ": not read"));
  };
  check("is not a regular file but a FIFO");
  // The FIFO must go first: opening it for writing would wait for a reader.
  std::filesystem::remove(file);
  std::ofstream(file) << "EccEnabled = dword:1\n";
  // The valid first line stays in place, so the lack of values shows that nothing of an oversized
  // file is parsed.
  std::filesystem::resize_file(file, kLargestFile + 1);
  check("holds 16777217 bytes, more than the 16777216 that it may");
  unsetenv("ZOLT_CONFIG_DIR");
  std::filesystem::remove_all(folder);
}

// Each name is looked up once per line, not among all the names before it: 200,000 names load in well under a
// second where they took more than a minute. The bound only catches a return to the search of every earlier
// name, with a wide margin for the sanitizers and a busy machine.
TEST(RegistryTest, LoadsManyNamesInLinearTime) {
  constexpr int kNames = 200'000;
  std::string text;
  for (int i = 0; i < kNames; ++i)
    text += "Name" + std::to_string(i) + " = dword:" + std::to_string(i) + "\n";
  // Repeats a name from near the start after all the others: it must replace the value at index 7
  // and leave the count at kNames.
  text += "Name7 = again\n";
  Key key;
  EXPECT_TRUE(testing_support::EndsWithin(30, [&] { key = ParseKey(text); }, {}));
  ASSERT_EQ(key.values.size(), size_t{kNames});
  EXPECT_EQ(key.values[7], (Value{"Name7", Type::kString, "again\0"s}));
  EXPECT_EQ(key.values[kNames - 1].name, "Name199999");
}

}  // namespace
}  // namespace platform::registry
