#include "gk4nn/utility/dbg/dumper.h"

#include <fcntl.h>
#include <lodepng.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <sstream>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/status.h"
#include "gk4nn/utility/dbg/flow_color_wheel.h"

namespace gk {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kOff = 99;
constexpr int kByName = 98;

// Dumps are camera pictures under fixed names in a shared folder. They go only into files and folders that
// are this user's alone, and never through a link.
bool IsOurs(const struct stat& status) { return status.st_uid == geteuid() && (status.st_mode & 077) == 0; }

void AppendToFile(const fs::path& path, const void* data, size_t size) {
  const int file =
      open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (file < 0) return;
  struct stat status {};
  if (fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 && IsOurs(status)) {
    for (std::span rest(static_cast<const char*>(data), size); !rest.empty();) {
      const ssize_t written = write(file, rest.data(), rest.size());
      if (written <= 0) break;
      rest = rest.subspan(written);
    }
  }
  close(file);
}

// The first unused of <folder>/<name>0.png, <name>1.png and so on.
std::optional<fs::path> append_frame_id(const fs::path& folder, const std::string& name) {
  mkdir(folder.c_str(), 0700);
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    GK_LOG(kWarning, "%s: parent folder %s doesn't exist!", "gk::DumperImpl::append_frame_id",
           folder.c_str());
    return {};
  }
  if (!IsOurs(status)) {
    GK_LOG(kWarning, "%s: parent folder %s is not this user's alone!", "gk::DumperImpl::append_frame_id",
           folder.c_str());
    return {};
  }
  for (int frame = 0;; ++frame) {
    const fs::path candidate = folder / (name + std::to_string(frame) + ".png");
    if (lstat(candidate.c_str(), &status) != 0) return candidate;
  }
}

void WritePng(const fs::path& folder, const char* name, const Bytes& pixels, int width, int height,
              LodePNGColorType type) {
  const auto path = append_frame_id(folder, name);
  Bytes png;
  if (path && lodepng::encode(png, pixels, width, height, type) == 0)
    AppendToFile(*path, png.data(), png.size());
}

std::string append_surface_info(const Surface& surface, const std::string& name) {
  static const std::map<Format, const char*> kExtensions{{Format::kRgba, ".rgba"},
                                                         {Format::kR32Float, ".r32f"},
                                                         {Format::kA8, ".y"},
                                                         {Format::kBgra, ".bgra"},
                                                         {Format::kNv12, ".nv12"}};
  const auto extension = kExtensions.find(surface.format);
  const std::string shape = surface.pitch == 0
                                ? std::to_string(surface.size)
                                : std::to_string(surface.pitch) + "p_" + std::to_string(surface.width) + "x" +
                                      std::to_string(surface.height);
  return name + "_" + shape + (extension != kExtensions.end() ? extension->second : ".unknown");
}

// A record over a texture has no size, so an image's comes from its shape.
platform::ImageLayout LayoutOf(const Surface& surface) {
  return platform::LayoutOf(surface.width, surface.height, surface.format)
      .value_or(platform::ImageLayout{surface.pitch, surface.size});
}

std::vector<float> AsFloats(const Bytes& bytes) {
  std::vector<float> values(bytes.size() / sizeof(float));
  std::copy_n(bytes.begin(), values.size() * sizeof(float), reinterpret_cast<uint8_t*>(values.data()));
  return values;
}

// The smallest finite value becomes 0 and the largest 255.
Bytes Stretch(const std::vector<float>& values) {
  double low = INFINITY;
  double high = -INFINITY;
  for (const double value : values) {
    if (!std::isfinite(value)) continue;
    low = std::min(low, value);
    high = std::max(high, value);
  }
  Bytes grey(values.size());
  for (size_t i = 0; high > low && i < values.size(); ++i) {
    if (std::isfinite(values[i]))
      grey[i] = static_cast<uint8_t>(std::lround((values[i] - low) / (high - low) * 255));
  }
  return grey;
}

class DumperImpl final : public Dumper {
 public:
  DumperImpl(std::string_view setting, fs::path directory) : directory_(std::move(directory)) {
    constexpr size_t kLongestSetting = 1023;
    std::error_code error;
    if (!setting.empty() && setting.size() <= kLongestSetting && fs::is_directory(directory_, error)) {
      Configure(std::string(setting));
    }
    GK_LOG(kDebug, "Debug dump level: %d", level_);
  }

  void DumpSample(int level, const char* name, std::span<const uint8_t> buffer) override {
    if (Admits(level, name) && buffer.data()) AppendToFile(directory_ / name, buffer.data(), buffer.size());
  }

  void DumpText(int level, const char* name, const Writer& writer) override {
    if (!Admits(level, name)) return;
    std::ostringstream text;
    text.imbue(std::locale::classic());
    writer(text);
    AppendToFile(directory_ / (std::string(name) + ".txt"), text.view().data(), text.view().size());
  }

  void DumpOpticalFlow(int level, const char* name, const Surface& x, const Surface& y) override {
    if (Admits(level, name) && x && y) dump_optical_flow(name, x, y);
  }

  void DumpImage(int level, const char* name, const Surface& surface) override {
    if (Admits(level, name) && surface) dump_single_image(level, name, surface);
  }

 private:
  void Configure(const std::string& setting) {
    if (setting[0] != ':') {
      level_ =
          static_cast<int>(std::clamp<long>(std::strtol(setting.c_str(), nullptr, 10), INT32_MIN, INT32_MAX));
      return;
    }
    // A matcher without backtracking: its time grows with the name's length alone, whatever the expression.
    auto filter = std::make_unique<RE2>(setting.substr(1), RE2::Quiet);
    if (!filter->ok()) {
      GK_LOG(kWarning, "GK_DEBUG_DUMP is not a regular expression: %s", filter->error().c_str());
      return;
    }
    filter_ = std::move(filter);
    level_ = kByName;
  }

  bool Admits(int level, const char* name) const {
    if (level_ != kByName) return level >= level_;
    return filter_ && RE2::FullMatch(name, *filter_);  // "98" alone names no filter
  }

  void dump_optical_flow(const char* name, const Surface& x, const Surface& y) const {
    if (x.width != y.width || x.height != y.height || x.format != y.format) return;
    if (x.format != Format::kR32Float) {
      GK_LOG(kWarning, "%s: surface format must be R32F", "gk::DumperImpl::dump_optical_flow");
      return;
    }
    const size_t size = LayoutOf(x).size;
    std::vector<float> u(size / sizeof(float));
    std::vector<float> v(u.size());
    if (ReadSurface(x, u.data(), size) < 0 || ReadSurface(y, v.data(), size) < 0) return;
    Bytes pixels;
    for (size_t i = 0; i < u.size(); ++i) {
      for (const uint8_t component : wheel_.ToRgba(u[i], v[i])) pixels.push_back(component);
    }
    WritePng(directory_ / name, name, pixels, x.width, x.height, LCT_RGBA);
  }

  void dump_single_image(int level, const char* name, const Surface& surface) const {
    const fs::path path = directory_ / append_surface_info(surface, name);
    const auto [pitch, size] = LayoutOf(surface);
    Bytes bytes(size);
    if (level > 1 || GK_REPORT(ReadSurface(surface, bytes.data(), size)) < 0) return;
    if (level == 1) return AppendToFile(path, bytes.data(), size);
    switch (surface.format) {
      case Format::kBgra:
        for (size_t i = 0; i + 4 <= size; i += 4) std::swap(bytes[i], bytes[i + 2]);
        [[fallthrough]];
      case Format::kRgba:
        return WritePng(path, name, bytes, surface.width, surface.height, LCT_RGBA);
      case Format::kA8:
      case Format::kNv12:
        return WritePng(path, name, bytes, pitch, static_cast<int>(size) / std::max(pitch, 1), LCT_GREY);
      case Format::kR32Float:
        return WritePng(path, name, Stretch(AsFloats(bytes)), surface.width, surface.height, LCT_GREY);
      default:
        GK_LOG(kWarning, "Unsupported image format: %d", static_cast<int>(surface.format));
    }
  }

  int level_ = kOff;
  std::unique_ptr<const RE2> filter_;  // set in name-filter mode
  fs::path directory_;
  FlowColorWheel wheel_{/*log_scale=*/true, /*max_magnitude=*/6};
};

}  // namespace

std::unique_ptr<Dumper> Dumper::Create(const char* setting, const fs::path& directory) {
  return std::make_unique<DumperImpl>(setting ? setting : "", directory);
}

Dumper& Dumper::Instance() {
  std::error_code error;  // leaves an empty path, which turns dumping off
  static Dumper* dumper = Create(std::getenv("GK_DEBUG_DUMP"), fs::temp_directory_path(error)).release();
  return *dumper;
}

}  // namespace gk
