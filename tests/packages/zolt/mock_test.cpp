// The debug mock: frames of the listed videos take the place of the camera's.
#include <gmock/gmock.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "packages/zolt/config/config_store.h"
#include "packages/zolt/zolt_mocker.h"
#include "zolt/zolt.h"

namespace {

// Each value becomes one whole NV12 frame of that byte, 320 * 240 * 3 / 2 = 115200 bytes for the
// larger video, so one byte identifies a frame.
void WriteVideo(const std::string& path, int width, int height, std::initializer_list<uint8_t> frames) {
  std::ofstream file(path, std::ios::binary);
  for (uint8_t value : frames) file << std::string(size_t(width) * height * 3 / 2, static_cast<char>(value));
}

TEST(Mock, InjectsTheListedVideos) {
  const std::string folder = testing::TempDir() + "mock_test_" + std::to_string(getpid()) + "_";
  const std::string same = folder + "same_320x240.nv12", small = folder + "small_160x120.nv12";
  WriteVideo(same, 320, 240, {10, 11});
  WriteVideo(small, 160, 120, {50});
  const std::string list = folder + "videos.txt";
  // Between the two good videos stand a name without a size, an empty line and a file that does
  // not exist; the last line has no newline at its end.
  std::ofstream(list) << same << "\n"
                      << folder << "nosize.nv12\n\n"
                      << folder << "missing_320x240.nv12\n"
                      << small;
  setenv("DebugMockData", "500", 1);
  setenv("DebugMockUrl", list.c_str(), 1);
  // The settings come from the environment, so they must be loaded before the context is made.
  ConfigStore::Instance().Load();

  MediaDevice* device = media_create_device();
  ZoltContext* context = zolt_create_context(320, 240, device, 1);
  ASSERT_NE(context, nullptr);
  EXPECT_NE(dynamic_cast<ZoltMocker*>(static_cast<ZoltPlugin*>(context->plugin)), nullptr);
  // Rows lie 384 bytes apart and hold 320 of picture, so a copy that ignored the pitch would show.
  MediaSample* sample = media_create_memory_sample(320, 240, 384);
  const auto frame_value = [&]() -> int {
    EXPECT_EQ(zolt_process_frame(&context, sample, sample), 0);
    uint8_t* data = nullptr;
    media_lock_sample(sample, reinterpret_cast<void**>(&data), nullptr, nullptr);
    // 240 luma rows and 120 chroma rows; -1 stands for a frame that is not of one value.
    for (int row = 0; row < 360; ++row) {
      for (int x = 0; x < 320; ++x) {
        if (data[row * 384 + x] != data[0]) return -1;
      }
    }
    return data[0];
  };
  // The frames of the first video, then the scaled one of the last that opens; then the camera's own.
  EXPECT_EQ(frame_value(), 10);
  EXPECT_EQ(frame_value(), 11);
  EXPECT_EQ(frame_value(), 50);
  uint8_t* data = nullptr;
  media_lock_sample(sample, reinterpret_cast<void**>(&data), nullptr, nullptr);
  // The sample still holds the 50 of the last frame, being input and output at once. A fresh value
  // shows that the camera's frame now passes unchanged.
  std::memset(data, 77, 384 * 360);
  EXPECT_EQ(frame_value(), 77);

  media_release(sample);
  zolt_destroy_context(context);
  media_release(device);
  unsetenv("DebugMockData");
  unsetenv("DebugMockUrl");
  // Loading again without the variables keeps the mock out of tests that run later in this
  // process.
  ConfigStore::Instance().Load();
  for (const std::string& path : {same, small, list}) std::remove(path.c_str());
}

}  // namespace
