// The two configuration files and the environment, as a machine's owner might write them: each input is
// param.conf, then config.conf, then lines of NAME=VALUE for the environment, parted by lines of "%%". The
// first input, and every 64th, makes a context from them; the others load them into the live one, as its
// next setting would. Then a few frames are processed, which leave every result in its range.
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "packages/zolt/config/config_store.h"
#include "packages/zolt/config/sources.h"
#include "platform/system/registry.h"
#include "tests/fuzz/frames.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;
using fuzz::Check;

config::RegistryKey KeyOf(std::string_view text) {
  config::RegistryKey key;
  for (platform::registry::Value& value : platform::registry::ParseKey(text).values)
    key[value.name] = {.type = static_cast<uint32_t>(value.type), .data = std::move(value.data)};
  return key;
}

// The names that the library reads from the environment.
const std::set<std::string>& SettingNames() {
  static const std::set<std::string> names = [] {
    std::set<std::string> all;
    ConfigStore::Instance().Load();
    for (const std::string& section : ConfigStore::SectionNames())
      for (std::string& key : ConfigStore::Instance().Keys(section)) all.insert(std::move(key));
    return all;
  }();
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MediaDevice* const device = media_create_device();
  static std::vector<std::string> variables;  // set by the previous input
  for (const std::string& name : variables) unsetenv(name.c_str());
  variables.clear();

  std::vector<std::string_view> parts;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (size_t end; parts.size() < 2 && (end = text.find("\n%%\n")) != std::string_view::npos;) {
    parts.push_back(text.substr(0, end));
    text.remove_prefix(end + 4);
  }
  parts.push_back(text);
  parts.resize(3);
  config::UseRegistry(KeyOf(parts[0]), KeyOf(parts[1]));
  for (std::string_view rest = parts[2]; !rest.empty();) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(line.size() + 1, rest.size()));
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string name(line.substr(0, equals)), value(line.substr(equals + 1));
    if (!SettingNames().count(name) || value.find('\0') != std::string::npos) continue;
    setenv(name.c_str(), value.c_str(), 1);
    variables.push_back(name);
  }
  // Pacing the debug mock would only slow the run down.
  if (getenv("DebugMockData")) setenv("DebugMockData", "1000", 1);

  // Making a context builds its effects, which takes too long for every input. Destroyed at exit, so that
  // the effects' builders are joined.
  static ZoltContext* context = nullptr;
  static const int destroyed_at_exit = std::atexit([] { zolt_destroy_context(context); });
  Check(destroyed_at_exit == 0);
  static int inputs = 0;
  if (context && ++inputs % 64 == 0) {
    zolt_destroy_context(context);
    context = nullptr;
  }
  if (context) {
    ConfigStore::Instance().Load();
    Check(zolt_set_verbose(context, 4) == 0);  // re-applies every switch
  } else {
    context = zolt_create_context(kWidth, kHeight, device, 1);
    Check(context != nullptr);
  }
  context->waitMs = 5000;
  GkSurface2D* surface = media_create_surface(context->deviceHandle, kWidth, kHeight);
  MediaSample* sample = media_create_memory_sample(kWidth, kHeight, kWidth);
  std::vector<uint8_t> frame(fuzz::FrameBytes(kWidth, kHeight));
  for (int number = 0; number < 2; ++number) {
    fuzz::Paint(frame, kWidth, kHeight, static_cast<uint8_t>(number + size), static_cast<uint8_t>(size),
                number);
    media_write_surface(surface, frame.data(), frame.size());
    Check(zolt_process_frame2(&context, surface, surface) == 0);
    fuzz::CheckResults(context);
    Check(zolt_process_frame(&context, sample, sample) == 0);
    fuzz::CheckResults(context);
  }
  media_release(sample);
  media_destroy_surface(context->deviceHandle, surface);
  return 0;
}
