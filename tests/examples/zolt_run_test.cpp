// zolt-run as a user runs it: whole clips, pipes, and the ways a run can fail.
#include <gmock/gmock.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using testing::HasSubstr;

// Each test has a folder of its own: ctest runs them side by side, and other builds' runs may share the
// temporary folder.
std::string Folder() {
  return testing::TempDir() + "zolt_run_test_" + std::to_string(getpid()) + "_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
}

// Writes a file of the test's folder.
void Write(const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(Folder());
  std::ofstream(Folder() + name, std::ios::binary) << bytes;
}

std::string Header(int width, int height, const char* colour = "C420jpeg") {
  return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Ip A1:1 " + colour +
         "\n";
}

// A clip of `frames` frames whose bytes all differ from frame to frame.
std::string Clip(int width, int height, int frames, size_t cut = 0) {
  std::string clip = Header(width, height);
  const size_t bytes = size_t(width) * height * 3 / 2;
  for (int f = 0; f < frames; ++f) {
    clip += "FRAME\n";
    for (size_t i = 0; i < bytes; ++i) clip += static_cast<char>((i * 7 + f * 13) % 251);
  }
  return clip.substr(0, clip.size() - cut);
}

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Outcome {
  int status;
  std::string messages;
};

// Runs the shell command with zolt-run as $RUN; its messages are what it wrote to standard error.
Outcome Shell(const std::string& command) {
  std::filesystem::create_directories(Folder());
  const std::string errors = Folder() + "errors.txt";
  const std::string line = "RUN=" ZOLT_RUN "; export Verbose=4; " + command + " 2> " + errors;
  const int status = std::system(("bash -c '" + line + "'").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(errors)};
}

std::string Frames(const std::string& clip) { return clip.substr(clip.find('\n') + 1); }

TEST(ZoltRun, PassesEveryFrameThrough) {
  const std::string folder = Folder();
  Write("in.y4m", Clip(320, 240, 3));
  Outcome run = Shell("$RUN --faces --privacy --report " + folder + "report.json " + folder + "in.y4m " +
                      folder + "out.y4m");
  ASSERT_EQ(run.status, 0) << run.messages;
  const std::string out = Read(folder + "out.y4m");
  EXPECT_EQ(out.substr(0, out.find('\n')), "YUV4MPEG2 W320 H240 C420jpeg F25:1 Ip A1:1");
  EXPECT_EQ(Frames(out), Frames(Clip(320, 240, 3)));  // looking at faces changes no pixel
  std::istringstream report(Read(folder + "report.json"));
  int lines = 0;
  for (std::string line; std::getline(report, line); ++lines) {
    EXPECT_THAT(line, HasSubstr("{\"frame\":" + std::to_string(lines) + ",\"ms\":"));
    EXPECT_THAT(line, HasSubstr("\"faces\":[],\"gaze\":[0.0000,0.0000],\"weight\":0.000,\"privacy\":0}"));
  }
  EXPECT_EQ(lines, 3);

  // Through pipes, with the log kept out of the frames; the same bytes again.
  run = Shell("cat " + folder + "in.y4m | Verbose=1 $RUN --faces - - > " + folder + "piped.y4m");
  ASSERT_EQ(run.status, 0) << run.messages;
  EXPECT_EQ(Read(folder + "piped.y4m"), out);
  EXPECT_THAT(run.messages, HasSubstr("Initialized: 320x240"));
}

TEST(ZoltRun, FailsWithOneClearLine) {
  const std::string folder = Folder();
  Write("cut.y4m", Clip(320, 240, 2, 100));
  Write("small.y4m", Clip(160, 120, 1));
  Write("colour.y4m", Header(320, 240, "C444") + "FRAME\n");
  Write("text.txt", "hello\n");
  const struct {
    std::string command, message;
  } cases[] = {
      {"$RUN " + folder + "cut.y4m " + folder + "o.y4m", "zolt-run: frame 1 is cut off\n"},
      {"$RUN " + folder + "small.y4m " + folder + "o.y4m", "zolt-run: frames of 160x120 are outside"},
      {"$RUN " + folder + "colour.y4m " + folder + "o.y4m",
       "zolt-run: the Y4M colour space 444 is not 8-bit"},
      {"$RUN " + folder + "text.txt " + folder + "o.y4m", "zolt-run: the input is not a Y4M stream\n"},
      {"$RUN --sharpen a b", "zolt-run: unknown option --sharpen (see --help)\n"},
      {"$RUN --replace", "zolt-run: --replace needs a value (see --help)\n"},
      {"$RUN only-one", "zolt-run: give an INPUT and an OUTPUT (see --help)\n"},
      {"$RUN " + folder + "none.y4m o.y4m", "zolt-run: cannot open " + folder + "none.y4m"},
      {"$RUN " + folder + "cut.y4m /dev/full", "zolt-run: cannot write the output"},
  };
  for (const auto& c : cases) {
    const Outcome run = Shell(c.command);
    EXPECT_NE(run.status, 0) << c.command;
    EXPECT_THAT(run.messages, HasSubstr(c.message)) << c.command;
  }
  EXPECT_EQ(Shell("$RUN --help > /dev/null").status, 0);
}

}  // namespace
