// Reading the files that settings name: only regular files of a bounded size, and never a wait on opening.
#include "platform/system/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fifo.h"

namespace platform::files {
namespace {

using ::testing::HasSubstr;
using testing_support::EndsWithin;
using testing_support::Fifo;

// Each test starts with its folder made and ends with it removed along with all that it holds. The
// process id in the name keeps test processes that run at the same time out of each other's files.
class FilesTest : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(folder); }
  void TearDown() override { std::filesystem::remove_all(folder); }

  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / ("files_test_" + std::to_string(getpid()));
};

TEST_F(FilesTest, OnlyRegularFilesOfABoundedSizeAreRead) {
  const Fifo fifo(folder / "fifo");
  std::ofstream(folder / "small") << "twelve bytes";
  std::ofstream(folder / "large") << "x";
  // Grows the file to one byte over the limit of 1000 that the cases pass, the smallest size that
  // must be refused.
  std::filesystem::resize_file(folder / "large", 1001);
  // A link is judged by what it leads to: this one is refused as a device, while `link` below
  // reads as the file it names.
  std::filesystem::create_symlink("/dev/zero", folder / "zeros");
  std::filesystem::create_symlink(folder / "small", folder / "link");
  struct Case {
    std::filesystem::path path;
    const char* problem;  // none: read
  };
  // The last case goes through a regular file as if it were a folder, which the system reports
  // with another error than a missing name, yet it must count as missing too.
  const Case cases[] = {
      {folder / "small", nullptr},
      {folder / "link", nullptr},
      {fifo.path(), "is not a regular file but a FIFO"},
      {"/dev/zero", "is not a regular file but a device"},
      {folder / "zeros", "is not a regular file but a device"},
      {folder, "is not a regular file but a folder"},
      {folder / "large", "holds 1001 bytes, more than the 1000 that it may"},
      {folder / "gone", "does not exist"},
      {folder / "small" / "below", "does not exist"},
  };
  EXPECT_TRUE(EndsWithin(30,
                         [&] {
                           for (const Case& c : cases) {
                             // Fresh for each case, so that a problem left by one cannot pass for
                             // the next one's.
                             Problem problem;
                             const std::optional<std::string> text = ReadFile(c.path, 1000, problem);
                             if (!c.problem) {
                               EXPECT_EQ(text, "twelve bytes") << c.path;
                               EXPECT_FALSE(problem) << c.path;
                               continue;
                             }
                             EXPECT_EQ(text, std::nullopt) << c.path;
                             EXPECT_THAT(problem.text, HasSubstr(c.problem)) << c.path;
                             // Compared as a string_view, by its characters: two `const char*`
                             // would compare addresses.
                             EXPECT_EQ(problem.missing, std::string_view(c.problem) == "does not exist")
                                 << c.path;
                             EXPECT_FALSE(InputFile::Open(c.path, 1000, problem)) << c.path;
                           }
                         },
                         {&fifo}));
}

TEST_F(FilesTest, AnOpenFileReadsOnToItsEnd) {
  std::ofstream(folder / "frames") << "abcdefg";
  Problem problem;
  InputFile file = InputFile::Open(folder / "frames", kAnySize, problem);
  ASSERT_TRUE(file);
  EXPECT_EQ(file.size(), 7u);
  // Smaller than the file, so that reading takes several calls, such as 3, 3 and 1 bytes. Each
  // must give something: AtEnd has to turn true with the last byte, not after a further empty
  // read.
  uint8_t bytes[3];
  std::string read;
  while (!file.AtEnd()) {
    const int64_t count = file.Read(bytes);
    ASSERT_GT(count, 0);
    read.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
  }
  EXPECT_EQ(read, "abcdefg");
  EXPECT_EQ(file.Read(bytes), 0);
  const InputFile moved = std::move(file);
  EXPECT_TRUE(moved);
  EXPECT_EQ(moved.size(), 7u);
}

}  // namespace
}  // namespace platform::files
