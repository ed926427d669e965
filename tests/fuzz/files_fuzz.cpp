// The files that settings name: a background image, the background network's weights, and the debug mock's
// list of videos with a video. Each input is one of them: its first byte chooses which, a size for the file's
// name follows, then its bytes (for the mock, the list, a line of "%%", then the video). The files lie in a
// folder of the target's own, where the list's relative names point; the process stays in its folder, where
// libFuzzer's own paths are relative to. A context made with the setting processes a few frames, which leave
// every result in its range.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/fuzz/frames.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;
using fuzz::Check;

// The sizes that a file's name may give, sound and not.
std::string Dimension(fuzz::Input& in) {
  static const char* const kSizes[] = {"0",   "1",   "2",          "3",          "16",         "31",    "64",
                                       "320", "240", "641",        "1920",       "16384",      "16385", "-1",
                                       "007", "+5",  "4294967295", "2147483648", "99999999999"};
  return kSizes[in.Below(std::size(kSizes))];
}

// The target's folder, made once.
const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    auto made = std::filesystem::temp_directory_path() / ("zolt-fuzz-files-" + std::to_string(getpid()));
    std::filesystem::create_directories(made);
    return made;
  }();
  return folder;
}

// The list with each relative name made one in the target's folder.
std::string InFolder(std::string_view list) {
  std::string out;
  while (!list.empty()) {
    const size_t end = std::min(list.find('\n'), list.size());
    const std::string_view line = list.substr(0, end);
    if (!line.starts_with('/')) out += Folder().string() + '/';
    out += line;
    if (end < list.size()) out += '\n';
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return out;
}

void Write(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

struct Variables {
  Variables() {
    for (const char* name : kNames) unsetenv(name);
  }
  ~Variables() {
    for (const char* name : kNames) unsetenv(name);
  }
  void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

  static constexpr const char* kNames[] = {"BackgroundBlurEnabled", "BackgroundReplacement", "BackgroundUrl",
                                           "BcWeightsUrl",          "DebugMockData",         "DebugMockUrl"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MediaDevice* const device = media_create_device();
  fuzz::Input in(data, size);
  const uint8_t kind = in.Byte() % 3;
  const std::string file = "file_" + Dimension(in) + "x" + Dimension(in) + ".nv12";
  const std::string name = (Folder() / file).string();
  const std::string_view rest(reinterpret_cast<const char*>(in.rest()), in.remaining());
  Variables variables;
  if (kind == 0) {
    Write(name, rest);
    variables.Set("BackgroundBlurEnabled", "1");
    variables.Set("BackgroundReplacement", "1");
    variables.Set("BackgroundUrl", name);
  } else if (kind == 1) {
    Write(name, rest);
    variables.Set("BackgroundBlurEnabled", "1");
    variables.Set("BcWeightsUrl", name);
  } else {
    const size_t end = rest.find("\n%%\n");
    const std::string list = (Folder() / "list.txt").string();
    Write(list, InFolder(rest.substr(0, end)));
    Write(name, end == std::string_view::npos ? std::string_view() : rest.substr(end + 4));
    variables.Set("DebugMockData", "1000");
    variables.Set("DebugMockUrl", list);
  }

  ZoltContext* context = zolt_create_context(kWidth, kHeight, device, 1);
  Check(context != nullptr);
  context->waitMs = 5000;
  MediaSample* sample = media_create_memory_sample(kWidth, kHeight, kWidth);
  for (int number = 0; number < 2; ++number) {
    void* frame = nullptr;
    size_t bytes = 0;
    media_lock_sample(sample, &frame, nullptr, &bytes);
    std::vector<uint8_t> picture(bytes);
    fuzz::Paint(picture, kWidth, kHeight, 4, 0, number);
    std::copy(picture.begin(), picture.end(), static_cast<uint8_t*>(frame));
    Check(zolt_process_frame(&context, sample, sample) == 0);
    fuzz::CheckResults(context);
    if (kind == 0 && number == 0) Check(zolt_set_background_url(context, name.c_str()) == 0);
  }
  media_release(sample);
  zolt_destroy_context(context);
  return 0;
}
