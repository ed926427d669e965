// The configuration store, its defaults and its sources.
#include <gmock/gmock.h>

#include <unistd.h>

#include <cfloat>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gk4nn/core/status.h"
#include "packages/ecc/tuning_params.h"
#include "packages/face_detection/record/tuning_params.h"
#include "packages/zolt/config/config_store.h"
#include "packages/zolt/config/sources.h"
#include "tests/support/fifo.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Floats = std::vector<float>;

// A store loaded from the given registry keys, restored to an empty registry afterwards.
class ConfigTest : public testing::Test {
 protected:
  // Called without arguments it gives an empty registry, so the store then holds its defaults plus
  // whatever the environment sets.
  void Load(config::RegistryKey param = {}, config::RegistryKey config = {}) {
    config::UseRegistry(std::move(param), std::move(config));
    store.Load();
  }
  // The store is shared by the whole process, so keys left here would leak into the next test. The
  // ECC and FD tuning tables are not reset by this; a test that changes them must put them back
  // itself.
  void TearDown() override {
    config::UseRegistry({}, {});
    store.Load();
  }
  static std::string LogOf(const std::function<void()>& action) {
    // GoogleTest allows one stderr capture at a time, so calls to LogOf must not be nested.
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
  }

  ConfigStore& store = ConfigStore::Instance();
};

// The bytes of a literal, its NULs included.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the NUL the compiler appends, which is dropped here. "7\0\0" gives three bytes: the
  // digit and the two written NULs.
  return std::string(text, N - 1);
}

// The stored text carries its closing NUL as part of the data, so the parsers have to cope with
// it.
config::RegistryValue Text(const std::string& text) { return {config::kRegString, text + '\0'}; }
config::RegistryValue Dword(uint32_t value) {
  // The value's four bytes are copied in the machine's own order.
  return {4, std::string(reinterpret_cast<const char*>(&value), sizeof value)};
}

TEST_F(ConfigTest, DefaultsHoldEveryKeyOnce) {
  Load();
  // Keys per section, in the order of SectionNames. They add up to the 124 below, so adding a key
  // means changing both numbers.
  const size_t counts[] = {64, 21, 19, 14, 6};
  size_t total = 0;
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(store.Keys(ConfigStore::SectionNames()[i]).size(), counts[i]) << ConfigStore::SectionNames()[i];
    total += store.Keys(ConfigStore::SectionNames()[i]).size();
  }
  EXPECT_EQ(total, 124u);
  EXPECT_EQ(store.GetAs<int>("Verbose"), 2);
  // Get hands out a std::any, and any_cast throws unless the stored type is exactly the one named.
  EXPECT_EQ(std::any_cast<face::impl>(store.Get("FldImpl")), face::impl::kKvo);
  EXPECT_THAT(store.GetAs<std::vector<int>>("SkinFoundationColor"), ElementsAre(203, 115, 142));
}

TEST_F(ConfigTest, TuningTablesStartFromTheSectionDefaults) {
  Load();
  // This compares live tables with the store, so it holds only while other tests in the process
  // restore what they set in those tables.
  for (const auto& [section, table] :
       {std::pair{"ECC", &ecc::TuningParams()}, {"FD", &face::TuningParams()}}) {
    for (const std::string& key : store.Keys(section)) {
      const Floats stored = store.GetAs<Floats>(key);
      const Floats tuned = table->Get(key);
      // The one key whose table starts from a different value than the store.
      if (key == "gradualMaskRadius") {
        EXPECT_THAT(stored, ElementsAre(4.0f));
        EXPECT_THAT(tuned, ElementsAre(3.97f));
      } else {
        EXPECT_EQ(stored, tuned) << key;
      }
    }
  }
  EXPECT_THAT(ecc::GetTuningParam("eccHealthPenalty"), ElementsAre(-2.6f));
  EXPECT_THAT(ecc::GetTuningParam("glassfilter"), ElementsAre(0.0f));
  EXPECT_EQ(ecc::SetTuningParam("glassFilter", {}), GK_INVALID_ARGUMENTS);
}

TEST_F(ConfigTest, SetKeepsEveryKeyOfItsKind) {
  Load();
  // EccEnabled holds an int, so a list is refused and the switch stays off.
  store.Set("EccEnabled", Floats{1});
  store.Set("EccTaskOverwhelm", "1 6");  // a const char*, never stored
  EXPECT_FALSE(store.IsEccEnabled());
  EXPECT_EQ(store.GetAs<std::string>("EccTaskOverwhelm"), "");
  // An empty name is ignored silently, while an unknown one is logged.
  EXPECT_THAT(LogOf([&] { store.Set("", 5); }), IsEmpty());
  EXPECT_THAT(LogOf([&] { store.Set("NoSuchKey", 1); }), HasSubstr("Can't get configuration NoSuchKey"));
  Floats untouched{7};
  // Asking for the wrong type returns an empty list, logs nothing and leaves the caller's variable
  // as it was.
  EXPECT_THAT(LogOf([&] { EXPECT_THAT(store.GetAs<Floats>("EccEnabled", &untouched), IsEmpty()); }),
              IsEmpty());
  EXPECT_THAT(untouched, ElementsAre(7));

  store.Set("EccEnabled", 1);
  store.Set("EccTaskOverwhelm", std::string("1 6"));
  EXPECT_TRUE(store.IsEccEnabled());
  EXPECT_TRUE(store.IsAnyFeatureEnabled());
  EXPECT_EQ(store.GetAs<std::string>("EccTaskOverwhelm"), "1 6");
}

TEST_F(ConfigTest, TuningKeysReachTheirTables) {
  Load();
  store.Set("mvFilter", Floats{0.3f, 0.002f, 1.0f});
  EXPECT_THAT(ecc::GetTuningParam("mvFilter"), ElementsAre(0.3f, 0.002f, 1.0f));
  // An empty list is stored, but the table keeps its last values, so the two may differ from here
  // on.
  store.Set("mvFilter", Floats{});
  EXPECT_THAT(store.GetAs<Floats>("mvFilter"), IsEmpty());
  EXPECT_THAT(ecc::GetTuningParam("mvFilter"), ElementsAre(0.3f, 0.002f, 1.0f));
  store.Set("fldFilter", Floats{0.5f});  // shorter: the other positions stay
  EXPECT_THAT(face::GetTuningParam("fldFilter"), ElementsAre(0.5f, 0.0001f, 1.0f));
  // A new load restores the store, not the tables.
  store.Load();
  EXPECT_THAT(store.GetAs<Floats>("mvFilter"), ElementsAre(0.25f, 0.002f, 1.0f));
  EXPECT_THAT(ecc::GetTuningParam("mvFilter"), ElementsAre(0.3f, 0.002f, 1.0f));
  // Loading defaults does not reach the tables, so they are put back by hand. For fldFilter one
  // number is enough, since a shorter list leaves the other positions alone.
  ecc::SetTuningParam("mvFilter", Floats{0.25f, 0.002f, 1.0f});
  face::SetTuningParam("fldFilter", Floats{0.03f});
}

TEST_F(ConfigTest, SwitchQueries) {
  const struct {
    const char* on;
    bool any, detection;
    int mode;
  } cases[] = {
      {"FaceFramerEnabled", true, true, face::kModeAllViews},
      {"EccEnabled", true, true, face::kModeFrontal},
      {"FaceBeautifierEnabled", true, false, face::kModeAllViews},
      {"BackgroundBlurEnabled", true, false, face::kModeFrontal},
      {"Watermark", false, false, face::kModeFrontal},
  };
  // The beautifier counts as a feature and asks for all views, yet does not by itself need
  // detection. The watermark counts as neither.
  for (const auto& c : cases) {
    // A fresh load switches off the key of the previous row, so each row is judged alone.
    Load();
    store.Set(c.on, 1);
    EXPECT_EQ(store.IsAnyFeatureEnabled(), c.any) << c.on;
    EXPECT_EQ(store.NeedsFaceDetection(), c.detection) << c.on;
    EXPECT_EQ(store.FaceDetectionMode(), c.mode) << c.on;
  }
}

TEST_F(ConfigTest, ClearedStoreAnswersNothing) {
  Load();
  store.Clear();
  // A missing key is logged and read as zero, not thrown.
  EXPECT_THAT(LogOf([&] { EXPECT_EQ(store.GetAs<int>("Verbose"), 0); }),
              HasSubstr("Can't get configuration Verbose"));
  EXPECT_FALSE(store.IsAnyFeatureEnabled());
  store.Load();
  EXPECT_EQ(store.GetAs<int>("Verbose"), 2);
}

TEST_F(ConfigTest, PrintShowsEachKind) {
  Load();
  store.Set("CropAspectRatio", Floats{});
  const std::string log = LogOf([&] { store.Print(); });
  // Each list item is followed by a comma and a space, the last one too, which is why the expected
  // text ends in ", ]". An empty list prints as [].
  for (const char* line : {"[Settings] Registry:", "FdMinFace: [0.1, ]",
                           "SkinFoundationColor: [203, 115, 142, ]", "fldFilter: [0.03, 0.0001, 1, ]",
                           "Verbose: 2", "FldImpl: KVO", "CropAspectRatio: []", "EccTaskOverwhelm: \n"}) {
    EXPECT_THAT(log, HasSubstr(line));
  }
  EXPECT_THAT(log, testing::Not(HasSubstr("FbImpl")));
}

TEST(Parsers, Integers) {
  // Leading blanks are skipped and reading stops at the first character that is not a digit.
  EXPECT_EQ(config::ParseInt({"  -42xyz"}), -42);
  EXPECT_EQ(config::ParseInt({Bytes("7\0\0")}), 7);
  // The second field marks raw bytes instead of text. Two bytes are enough: 1 + 1 * 256 = 257, low
  // byte first.
  EXPECT_EQ(config::ParseInt({Bytes("\x01\x01"), true}), 257);
  EXPECT_THROW(config::ParseInt({"abc"}), std::invalid_argument);
  // One more than the largest int. The smallest int, on the next line, still fits.
  EXPECT_THROW(config::ParseInt({"2147483648"}), std::out_of_range);
  EXPECT_EQ(config::ParseInt({"-2147483648"}), INT32_MIN);
  EXPECT_EQ(config::ParseFaceImpl({"qem"}), face::impl::kQem);
  EXPECT_EQ(config::ParseFaceImpl({Bytes("kvo\0")}), face::impl::kKvo);
  // A number is accepted in place of a name.
  EXPECT_EQ(config::ParseFaceImpl({"0"}), face::impl::kV2);
}

TEST(Parsers, Lists) {
  // The escape \000 ends after three octal digits, so the 1 behind it is a plain character. That
  // leaves an empty item between 0.002 and 1, which is skipped.
  EXPECT_THAT(config::ParseFloatList({Bytes("0.3\0 0.002\0\0001\0\0")}), ElementsAre(0.3f, 0.002f, 1.0f));
  EXPECT_THAT(config::ParseFloatList({"0.2"}), ElementsAre(0.2f));  // the environment's one item
  EXPECT_THAT(config::ParseFloatList({Bytes("\0")}), IsEmpty());
  // Text that is no number gives 0, too large a value is clamped to the float range, and too small
  // a one becomes 0. The literal is split because \01 would be read as a single escape. The last
  // item needs no closing NUL.
  EXPECT_THAT(config::ParseFloatList({Bytes("x\0+1e99\0-1e400\0"
                                            "1e-400")}),
              ElementsAre(0.0f, FLT_MAX, -FLT_MAX, 0.0f));
  // Lists clamp where ParseInt throws: 99999999999 becomes INT32_MAX here.
  EXPECT_THAT(config::ParseIntList({Bytes("12\0-5z\0"
                                          "99999999999\0")}),
              ElementsAre(12, -5, INT32_MAX));
  const float three[] = {1.5f, 2.5f, 3.5f};
  // Of raw bytes only the first float is taken, although all twelve bytes are given.
  EXPECT_THAT(config::ParseFloatList({std::string(reinterpret_cast<const char*>(three), 12), true}),
              ElementsAre(1.5f));
}

TEST(Parsers, IgnoreTheLocale) {
  // German number format uses a decimal comma, so a parser that follows the locale would stop at
  // the 0 of 0.75. The result is null when the locale is not installed; nothing has changed then
  // and nothing needs resetting.
  const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_THAT(config::ParseFloatList({"0.75"}), ElementsAre(0.75f));
  if (previous) std::setlocale(LC_NUMERIC, "C");
}

TEST_F(ConfigTest, SourcesInTheirOrder) {
  // EccEnabled stands in both keys with different values, to show which one is taken. The other
  // names stand in one key each.
  Load({{"EccEnabled", Dword(1)}, {"bbexpInterval", Text("5")}},
       {{"EccEnabled", Text("0")}, {"PowerSave", Text("0")}, {"BackgroundUrl", Text("/tmp/b_640x360.nv12")}});
  EXPECT_EQ(store.GetAs<int>("EccEnabled"), 1);  // the Param key wins
  EXPECT_EQ(store.GetAs<int>("PowerSave"), 0);
  EXPECT_EQ(store.GetAs<std::string>("BackgroundUrl"), "/tmp/b_640x360.nv12");
  EXPECT_EQ(store.GetAs<int>("bbexpInterval"), 5);

  setenv("bbexpInterval", "7", 1);
  setenv("PowerSave", "", 1);    // empty: does not hide the registry
  setenv("mvFilter", "0.5", 1);  // tuning keys come from the registry alone
  setenv("FdMinFace", "0.2", 1);
  // The store is loaded directly, not through the fixture's Load, which would replace the registry
  // keys set above with empty ones.
  store.Load();
  EXPECT_EQ(store.GetAs<int>("bbexpInterval"), 7);
  EXPECT_EQ(store.GetAs<int>("PowerSave"), 0);
  EXPECT_THAT(store.GetAs<Floats>("mvFilter"), ElementsAre(0.25f, 0.002f, 1.0f));
  // FdMinFace is a list too, but unlike mvFilter it does take its value from the environment.
  EXPECT_THAT(store.GetAs<Floats>("FdMinFace"), ElementsAre(0.2f));
  // Left set, these would override the registry in TearDown's load and in later tests.
  for (const char* name : {"bbexpInterval", "PowerSave", "mvFilter", "FdMinFace"}) unsetenv(name);
}

TEST_F(ConfigTest, FailedKeysKeepTheirValues) {
  std::string log = LogOf([&] {
    // One text is no number, the other does not fit an int. Each is logged with its key, and the
    // load goes on to the next.
    Load({{"EccEnabled", Text("abc")}, {"FaceFramerSR", Text("99999999999")}});
  });
  EXPECT_THAT(log, HasSubstr("Load system config EccEnabled error: invalid stoi argument"));
  EXPECT_THAT(log, HasSubstr("Load system config FaceFramerSR error: stoi argument out of range"));
  EXPECT_EQ(store.GetAs<int>("EccEnabled"), 0);
  setenv("FldImpl", "qem", 1);
  // The environment says qem and wins over the registry's kvo. Once the variable is gone, the same
  // registry value takes effect.
  Load({{"FldImpl", Text("kvo")}});
  EXPECT_EQ(std::any_cast<face::impl>(store.Get("FldImpl")), face::impl::kQem);
  unsetenv("FldImpl");
  Load({{"FldImpl", Text("kvo")}, {"FbImpl", Dword(0)}});
  EXPECT_EQ(std::any_cast<face::impl>(store.Get("FldImpl")), face::impl::kKvo);
  EXPECT_EQ(std::any_cast<fb::impl>(store.Get("FbImpl")),
            fb::impl::kVideoProcessorDefault);  // no source sets it
}

TEST_F(ConfigTest, RegistryListsReachTheTuningTables) {
  // Items are separated by NULs and may start with a blank. The second key holds nothing but NULs,
  // so it parses to an empty list.
  Load({{"mvFilter", {config::kRegMultiString, Bytes("0.3\0 0.002\0 1\0\0")}},
        {"faceYawLimits", {config::kRegString, Bytes("\0")}}});
  EXPECT_THAT(store.GetAs<Floats>("mvFilter"), ElementsAre(0.3f, 0.002f, 1.0f));
  EXPECT_THAT(ecc::GetTuningParam("mvFilter"), ElementsAre(0.3f, 0.002f, 1.0f));
  EXPECT_THAT(store.GetAs<Floats>("faceYawLimits"), IsEmpty());
  // The empty list replaced the store's value but not the table's, just as with Set.
  EXPECT_THAT(face::GetTuningParam("faceYawLimits"), ElementsAre(21.2f, 30.4f, 1.0f, 1.0f));
  ecc::SetTuningParam("mvFilter", Floats{0.25f, 0.002f, 1.0f});
}

}  // namespace

namespace {

// A settings file that is a FIFO is not waited on and, once refused, not tried again for each of the
// settings; the other file is still read.
TEST_F(ConfigTest, AFileThatCannotBeReadIsTriedOnce) {
  // The process id keeps test runs at the same time out of each other's folder.
  const std::string folder = testing::TempDir() + "zolt_config_refused_" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // the load.
  const testing_support::Fifo fifo(folder + "/param.conf");
  std::ofstream(folder + "/config.conf") << "EccEnabled = 1\n";
  setenv("ZOLT_CONFIG_DIR", folder.c_str(), 1);
  // Earlier tests left registry keys given through UseRegistry. This call makes the next load go
  // to the files, so the folder variable must be set first.
  config::ReadRegistryAgain();
  std::string log;
  // The time limit turns a load that hangs into a failed check instead of a stuck test run.
  EXPECT_TRUE(testing_support::EndsWithin(30, [&] { log = LogOf([&] { store.Load(); }); }, {&fifo}));
  unsetenv("ZOLT_CONFIG_DIR");
  const std::string refusal = fifo.path() + " is not a regular file but a FIFO: not read";
  EXPECT_THAT(log, HasSubstr(refusal));
  // The first and the last occurrence are the same, so the refusal was logged exactly once. The
  // check above rules out that it is absent.
  EXPECT_EQ(log.find(refusal), log.rfind(refusal));
  // This value comes from config.conf, which shows that the refused param.conf did not end the
  // load.
  EXPECT_EQ(store.GetAs<int>("EccEnabled"), 1);
  std::filesystem::remove_all(folder);
}

TEST(Registry, KeysAreReadFromTheConfigurationFolder) {
  const std::string folder = testing::TempDir() + "zolt_config_test_" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/param.conf")
      << "EccEnabled = dword:1\nmvFilter = multi: 0.3, 0.002, 1\nBad line\n";
  setenv("ZOLT_CONFIG_DIR", folder.c_str(), 1);
  // The key is read straight from the folder and returned, so the shared store is not touched and
  // the fixture is not needed.
  const config::RegistryKey key = config::LoadRegistryKey(config::kParamKey);
  unsetenv("ZOLT_CONFIG_DIR");
  // The line without an equals sign adds no entry. The test stops here on a wrong count, because
  // at() below throws for a missing name.
  ASSERT_EQ(key.size(), 2u);
  // Data of any type but a string is passed on as raw bytes, so dword:1 is read from its binary
  // form.
  EXPECT_EQ(config::ParseInt({key.at("EccEnabled").data, key.at("EccEnabled").type != config::kRegString}),
            1);
  const config::RegistryValue& list = key.at("mvFilter");
  EXPECT_EQ(list.type, config::kRegMultiString);
  // The commas of the file are gone by now: the data is already in the NUL-separated form that
  // ParseFloatList takes.
  EXPECT_THAT(config::ParseFloatList({list.data}), ElementsAre(0.3f, 0.002f, 1.0f));
  std::filesystem::remove_all(folder);
}

}  // namespace
