#include "gk4nn/utility/dbg/dumper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "gk4nn/core/memory_factory.h"
#include "gk4nn/core/owners.h"
#include "gk4nn/utility/dbg/flow_color_wheel.h"
#include "platform/media/texture.h"
#include "tests/support/operator_test.h"

namespace gk {
namespace {

namespace fs = std::filesystem;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;
using Rgba = std::array<uint8_t, 4>;

class DumperTest : public ::testing::Test {
 protected:
  DumperTest() {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  ~DumperTest() override { fs::remove_all(folder_); }

  std::unique_ptr<Dumper> Make(const char* setting) { return Dumper::Create(setting, folder_); }

  Surface Floats(int width, int height, const std::vector<float>& values) {
    const Surface surface = surfaces_.Add2D(width, height);
    EXPECT_EQ(WriteSurface(surface, values.data(), values.size() * sizeof(float)), 0);
    return surface;
  }

  // Every file under the folder, by its path from there.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(folder_).string());
    }
    return files;
  }
  std::vector<uint8_t> Png(const std::string& file, unsigned& width, unsigned& height,
                           LodePNGColorType type) {
    std::vector<uint8_t> pixels;
    EXPECT_EQ(lodepng::decode(pixels, width, height, (folder_ / file).string(), type), 0u) << file;
    return pixels;
  }

  // Tests run side by side, each in a folder of its own.
  const fs::path folder_ =
      fs::path(testing::TempDir()) / ("dumper_test_" + std::to_string(getpid()) + "_" +
                                      testing::UnitTest::GetInstance()->current_test_info()->name());
  OwnedDevice device_ = MakeDevice();
  SurfaceStore surfaces_{device_.get()};
  const Surface image_ = surfaces_.Add2D(4, 2, Format::kA8);
};

TEST_F(DumperTest, TheSettingChoosesWhatIsWritten) {
  const std::vector<std::string> png = {"png_4p_4x2.y/png0.png"};
  const std::vector<std::string> raw = {"raw_4p_4x2.y"};
  const std::vector<std::string> text = {"txt.txt"};
  const std::vector<std::string> sample = {"sample.nv12"};
  const auto all = [](std::initializer_list<std::vector<std::string>> lists) {
    std::vector<std::string> joined;
    for (const auto& list : lists) joined.insert(joined.end(), list.begin(), list.end());
    return joined;
  };
  const struct {
    const char* setting;
    std::vector<std::string> files;
  } kCases[] = {
      {nullptr, {}},
      {"", {}},
      {"3", {}},
      {"2", sample},
      {"1", all({raw, text, sample})},
      {"0", all({png, raw, text, sample})},
      {"-4", all({png, raw, text, sample})},
      {"abc", all({png, raw, text, sample})},
      {":png", png},
      {":pn", {}},
      {":txt|raw", all({raw, text})},
      {":.*", all({png, raw, text, sample})},
      {":", {}},
      {"98", {}},
      {":(", {}},  // not an expression: a warning, and nothing
  };
  for (const auto& [setting, files] : kCases) {
    SCOPED_TRACE(setting ? setting : "unset");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const auto dumper = Make(setting);
    dumper->DumpImage(0, "png", image_);
    dumper->DumpImage(1, "raw", image_);
    dumper->DumpImage(2, "two", image_);
    dumper->DumpText(1, "txt", [](std::ostream& out) { out << "text " << 1.5; });
    dumper->DumpImage(0, "empty", Surface());
    const uint8_t frame[3] = {1, 2, 3};
    dumper->DumpSample(2, "sample.nv12", frame);
    dumper->DumpSample(2, "none.nv12", {});
    EXPECT_THAT(Files(), UnorderedElementsAreArray(files));
    if (std::ifstream written(folder_ / "txt.txt"); written) {
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "text 1.5");
    }
  }
}

// A backtracking matcher takes 2^n steps to refuse these names of n letters; the filter must not.
TEST_F(DumperTest, ANameFilterTakesTimeLinearInTheName) {
  const std::string refused(200, 'a');
  const std::string admitted = std::string(199, 'a') + "y";
  for (const char* setting : {":(.*)*y", ":(a|aa)*y", ":(a*)*(b|y)"}) {
    SCOPED_TRACE(setting);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const auto dumper = Make(setting);
    for (const std::string& name : {refused, admitted}) {
      dumper->DumpText(0, name.c_str(), [](std::ostream& out) { out << "text"; });
    }
    EXPECT_THAT(Files(), ElementsAre(admitted + ".txt"));
  }
}

TEST_F(DumperTest, SaysWhyAPictureFolderIsRefused) {
  const struct {
    const char* name;
    bool folder;
    const char* reason;
  } kCases[] = {
      {"file", false, "doesn't exist!"},
      {"shared", true, "is not this user's alone!"},
  };
  const auto dumper = Make("0");
  for (const auto& [name, folder, reason] : kCases) {
    SCOPED_TRACE(name);
    const fs::path path = folder_ / (std::string(name) + "_4p_4x2.y");
    if (folder) {
      fs::create_directory(path);
      fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    } else {
      std::ofstream(path) << "kept";
    }
    test::LogCapture log;
    dumper->DumpImage(0, name, image_);
    EXPECT_THAT(log.lines, ElementsAre(::testing::AllOf(::testing::HasSubstr(path.string()),
                                                        ::testing::EndsWith(reason))));
  }
}

TEST_F(DumperTest, AppendsRawFramesAndNumbersPictures) {
  const auto dumper = Make("0");
  const std::vector<uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(WriteSurface(image_, bytes.data(), bytes.size()), 0);
  for (int i = 0; i < 2; ++i) {
    dumper->DumpImage(1, "raw", image_);
    dumper->DumpImage(0, "png", image_);
  }
  fs::remove(folder_ / "png_4p_4x2.y/png0.png");
  dumper->DumpImage(0, "png", image_);
  EXPECT_THAT(Files(),
              UnorderedElementsAreArray({"raw_4p_4x2.y", "png_4p_4x2.y/png0.png", "png_4p_4x2.y/png1.png"}));
  EXPECT_EQ(fs::file_size(folder_ / "raw_4p_4x2.y"), 16u);
  unsigned width = 0;
  unsigned height = 0;
  EXPECT_EQ(Png("png_4p_4x2.y/png1.png", width, height, LCT_GREY), bytes);
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(height, 2u);

  for (const char* file : {"raw_4p_4x2.y", "png_4p_4x2.y/png0.png"}) {
    struct stat status {};
    ASSERT_EQ(stat((folder_ / file).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << file;
  }
}

TEST_F(DumperTest, WritesNoFileThroughALink) {
  const fs::path target = folder_ / "elsewhere";
  std::ofstream(target) << "kept";
  fs::create_symlink(target, folder_ / "raw_4p_4x2.y");
  fs::create_symlink(target, folder_ / "note.txt");
  fs::create_directory(folder_ / "linked");
  fs::create_directory_symlink(folder_ / "linked", folder_ / "flow");
  const auto dumper = Make("0");
  dumper->DumpImage(1, "raw", image_);
  dumper->DumpText(0, "note", [](std::ostream& out) { out << "text"; });
  const Surface flow = Floats(1, 1, {1});
  dumper->DumpOpticalFlow(0, "flow", flow, flow);
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  EXPECT_THAT(Files(), UnorderedElementsAreArray({"elsewhere", "raw_4p_4x2.y", "note.txt"}));
}

TEST_F(DumperTest, StretchesFloatsAndColoursMotion) {
  const auto dumper = Make("0");
  dumper->DumpImage(0, "ramp", Floats(3, 1, {-1, 0.5f, 2}));
  dumper->DumpImage(0, "flat", Floats(2, 1, {7, 7}));  // max = min
  const float nan = std::nanf("");
  dumper->DumpOpticalFlow(0, "mv", Floats(3, 1, {0, -3, nan}), Floats(3, 1, {0, 0, 0}));
  dumper->DumpOpticalFlow(0, "mismatched", Floats(3, 1, {0, 0, 0}), Floats(2, 1, {0, 0}));
  dumper->DumpOpticalFlow(0, "bytes", image_, image_);

  unsigned width = 0;
  unsigned height = 0;
  EXPECT_THAT(Png("ramp_12p_3x1.r32f/ramp0.png", width, height, LCT_GREY), ElementsAre(0, 128, 255));
  EXPECT_THAT(Png("flat_8p_2x1.r32f/flat0.png", width, height, LCT_GREY), Each(0));
  EXPECT_THAT(Png("mv/mv0.png", width, height, LCT_RGBA),
              ElementsAre(255, 255, 255, 255, 196, 244, 255, 255, 0, 0, 0, 255));
  EXPECT_FALSE(fs::exists(folder_ / "mismatched" / "mismatched0.png"));
  EXPECT_FALSE(fs::exists(folder_ / "bytes" / "bytes0.png"));
}

TEST_F(DumperTest, ASurfaceOverATextureIsDumpedByItsShape) {
  platform::Device* graphics = nullptr;
  ASSERT_EQ(device_->GetD3D11Device(graphics), 0);
  const auto texture =
      platform::Texture::Create(graphics, {.width = 6, .height = 4, .format = Format::kNv12});
  std::fill(texture->bytes().begin(), texture->bytes().end(), 50);
  const Surface frame = surfaces_.Keep(CreateSurface2D(device_.get(), texture.get()));
  ASSERT_EQ(frame.size, 0u);
  const auto dumper = Make("0");
  dumper->DumpImage(1, "raw", frame);
  dumper->DumpImage(0, "png", frame);
  EXPECT_EQ(fs::file_size(folder_ / "raw_0.nv12"), 6u * 6);
  unsigned width = 0;
  unsigned height = 0;
  EXPECT_THAT(Png("png_0.nv12/png0.png", width, height, LCT_GREY), Each(50));
  EXPECT_EQ(width, 6u);
  EXPECT_EQ(height, 6u);
}

TEST(FlowColorWheelTest, ColoursByDirectionAndFadesSmallMotionsTowardsWhite) {
  const FlowColorWheel wheel(/*log_scale=*/true, /*max_magnitude=*/6);
  EXPECT_EQ(wheel.ToRgba(0, 0), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(wheel.ToRgba(-3, 0), (Rgba{196, 244, 255, 255}));
  EXPECT_EQ(wheel.ToRgba(-1000, 0), (Rgba{0, 156, 191, 255}));
  EXPECT_EQ(wheel.ToRgba(std::nanf(""), 1), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(wheel.ToRgba(INFINITY, 1), (Rgba{0, 0, 0, 255}));
}

}  // namespace
}  // namespace gk
