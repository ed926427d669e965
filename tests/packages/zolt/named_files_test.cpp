// The files that settings name, when one is a FIFO: the library says so, frames go on, and the context's
// destruction returns, where opening the FIFO used to wait for a writer while holding the effects' lock.
#include <gmock/gmock.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "packages/zolt/config/config_store.h"
#include "packages/zolt/config/sources.h"
#include "packages/zolt/zolt_plugin.h"
#include "tests/support/fifo.h"
#include "zolt/zolt.h"

namespace {

using testing::HasSubstr;
using testing_support::EndsWithin;
using testing_support::Fifo;

constexpr int kWidth = 320, kHeight = 240;

// One setting that names a file, the FIFO put in that file's place and the refusal expected in the
// log. Tokens stand for paths that are known only when the test runs.
struct Case {
  const char* name;
  // FIFO_PATH stands for the FIFO's path, FOLDER for the test's folder, LIST for a list naming the FIFO.
  std::vector<std::pair<const char*, const char*>> settings;
  const char* fifo;     // its name in the folder
  const char* refusal;  // what the log says
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string Expanded(std::string text, const std::string& folder, const std::string& fifo) {
  for (const auto& [token, value] : {std::pair<std::string, std::string>{"FIFO_PATH", fifo},
                                     {"FOLDER", folder},
                                     {"LIST", folder + "/list.txt"}}) {
    // Replaces until the token is found no more, so a value must not contain its own token. Tokens
    // go in the listed order, and a later one is also sought in text that an earlier one brought
    // in.
    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
  }
  return text;
}

class NamedFilesTest : public testing::TestWithParam<Case> {
 protected:
  // The variables must be gone before the registry and the store are read again, or this case's
  // settings would reach the next one. The folder goes last, when no setting names a file in it.
  void TearDown() override {
    for (const auto& [name, value] : GetParam().settings) unsetenv(name);
    unsetenv("ZOLT_CONFIG_DIR");
    config::ReadRegistryAgain();
    ConfigStore::Instance().Load();
    std::filesystem::remove_all(folder);
  }
  // The process id keeps runs that share the temporary folder apart.
  const std::string folder = testing::TempDir() + "named_files_test_" + std::to_string(getpid());
};

TEST_P(NamedFilesTest, AFifoIsRefusedAndNothingWaits) {
  const Case& c = GetParam();
  std::filesystem::create_directories(folder);
  const Fifo fifo(folder + "/" + c.fifo);
  // Written in every case, though only the one whose setting is LIST reads it: there the FIFO is
  // the video that the list names.
  std::ofstream(folder + "/list.txt") << fifo.path() << "\n";
  for (const auto& [name, value] : c.settings) setenv(name, Expanded(value, folder, fifo.path()).c_str(), 1);
  config::ReadRegistryAgain();
  MediaDevice* device = media_create_device();
  std::string log;
  // The limit covers loading, building, frames and destruction together, and leaves room for the
  // wait of up to 30 s inside.
  EXPECT_TRUE(EndsWithin(90,
                         [&] {
                           // Starts before Load, so that a refusal logged while the settings file
                           // is read is caught too.
                           testing::internal::CaptureStderr();
                           ConfigStore::Instance().Load();
                           ZoltContext* context = zolt_create_context(kWidth, kHeight, device, 1);
                           if (context) {
                             // Without this wait the context could be destroyed before the effects
                             // had come to their files.
                             static_cast<ZoltPlugin*>(context->plugin)->WaitFeaturesReady(30000);
                             MediaSample* sample = media_create_memory_sample(kWidth, kHeight, kWidth);
                             for (int i = 0; i < 2; ++i)
                               EXPECT_EQ(zolt_process_frame(&context, sample, sample), 0);
                             media_release(sample);
                             zolt_destroy_context(context);
                           }
                           log = testing::internal::GetCapturedStderr();
                           // Checked after the capture has ended, so that a context that was not
                           // made still leaves its log to look at.
                           EXPECT_NE(context, nullptr);
                         },
                         {&fifo}));
  media_release(device);
  EXPECT_THAT(log, HasSubstr(Expanded(c.refusal, folder, fifo.path())));
}

// Videos and the background carry 64x48 in their names because the frame size is read from the
// name. The settings file needs the name param.conf, since its setting gives only the folder.
INSTANTIATE_TEST_SUITE_P(
    EachSetting, NamedFilesTest,
    testing::Values(
        Case{"Background",
             {{"BackgroundBlurEnabled", "1"}, {"BackgroundReplacement", "1"}, {"BackgroundUrl", "FIFO_PATH"}},
             "bg_64x48.nv12",
             "Fail to load background image file, FIFO_PATH is not a regular file but a FIFO"},
        Case{"Weights",
             {{"BackgroundBlurEnabled", "1"}, {"BcWeightsUrl", "FIFO_PATH"}},
             "weights.bin",
             "The weight file FIFO_PATH is not a regular file but a FIFO: the built-in weights are used"},
        Case{"MockList",
             {{"DebugMockData", "1000"}, {"DebugMockUrl", "FIFO_PATH"}},
             "list.fifo",
             "Error Opening Video List Txt File: FIFO_PATH is not a regular file but a FIFO"},
        Case{"MockVideo",
             {{"DebugMockData", "1000"}, {"DebugMockUrl", "LIST"}},
             "video_64x48.nv12",
             "Error Opening Video File FIFO_PATH: is not a regular file but a FIFO"},
        Case{"SettingsFile",
             {{"ZOLT_CONFIG_DIR", "FOLDER"}},
             "param.conf",
             "FIFO_PATH is not a regular file but a FIFO: not read"}),
    [](const testing::TestParamInfo<Case>& each) { return std::string(each.param.name); });

}  // namespace
