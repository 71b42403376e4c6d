#include "imaging/kvMonitorProfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "common/XvfbServer.h"
#include "foundation/FileTestFolder.h"
#include "foundation/zuFileUtils.h"
#include "platform/os/colorprofile.h"

namespace qel {
namespace {

// A screen that reports the profile file name held here; the stand-in comes back at the end.
std::string g_screenProfile;

class MonitorProfile : public qeltest::FileTestFolder {
 protected:
  void SetUp() override {
    FileTestFolder::SetUp();
    // The user's ICC folder is the test's own.
    dataHome_.emplace("XDG_DATA_HOME", Native("data").string());
    // No X server publishes a profile unless a test starts one.
    display_.emplace("DISPLAY", std::nullopt);
  }
  void TearDown() override {
    plat::SetScreenProfileSource(nullptr);
    display_.reset();
    dataHome_.reset();
    FileTestFolder::TearDown();
  }
  void UseScreenProfile(std::string name) {
    g_screenProfile = std::move(name);
    plat::SetScreenProfileSource([] { return g_screenProfile; });
  }
  UString SystemProfile(const char* name) {
    UString dir;
    GetColorDirectory(dir);
    return dir + Utf8ToU(name);
  }

  std::optional<qeltest::ScopedEnv> dataHome_;
  std::optional<qeltest::ScopedEnv> display_;
};

TEST_F(MonitorProfile, WithoutAScreenProfileColourSpaceZeroGivesNothing) {
  UString name = u"left over";
  GetMonitorProfileFileName(name, 0);
  EXPECT_EQ(name, u"");
  EXPECT_EQ(MonitorProfileFileNameHook, &GetMonitorProfileFileName);
}

TEST_F(MonitorProfile, ScreenProfileIsFoundAsGivenOrInTheIccFolders) {
  MakeFile("data/icc/screen.icc");
  MakeFile("elsewhere/panel.icc");
  struct Case {
    std::string Reported;
    UString Expected;
  };
  const Case cases[] = {
      {"screen.icc", At("data/icc/screen.icc")},  // bare name, user's folder
      {Native("elsewhere/panel.icc").string(), At("elsewhere/panel.icc")},  // full path as given
      {"sRGB.icc", SystemProfile("sRGB.icc")},  // bare name, system folder
      {Native("missing.icc").string(), u""},  // exists nowhere: colour space 0 has no standard
      {"missing.icc", u""},
  };
  for (const Case& c : cases) {
    UseScreenProfile(c.Reported);
    UString name;
    GetMonitorProfileFileName(name, 0);
    EXPECT_EQ(name, c.Expected) << c.Reported;
  }
}

TEST_F(MonitorProfile, StandardSRGBIsLookedUpWithoutAskingTheScreen) {
  MakeFile("data/icc/screen.icc");
  UseScreenProfile("screen.icc");
  ASSERT_TRUE(FileExists(SystemProfile("sRGB.icc"))) << "icc-profiles-free provides it";
  for (uint32_t space : {plat::kColorSpaceSRGB, plat::kColorSpaceSystemDefault}) {
    UString name;
    GetMonitorProfileFileName(name, space);
    EXPECT_EQ(name, SystemProfile("sRGB.icc"));
  }
  // The user's copy comes before the system's.
  MakeFile("data/icc/sRGB.icc");
  UString name;
  GetMonitorProfileFileName(name, plat::kColorSpaceSRGB);
  EXPECT_EQ(name, At("data/icc/sRGB.icc"));
  GetMonitorProfileFileName(name, 0x12345678);
  EXPECT_EQ(name, u"");
}

// The root window property a colour manager sets; no bytes remove it.
bool SetRootProfile(const std::string& bytes) {
  std::string command = "python3 " + std::string(QEL_TEST_DATA) + "/../imaging/set_root_icc.py";
  if (!bytes.empty()) {
    const std::string file = testing::TempDir() + "root_profile.icc";
    std::ofstream(file, std::ios::binary) << bytes;
    command += " " + file;
  }
  return std::system(command.c_str()) == 0;
}

TEST_F(MonitorProfile, TheProfileTheXServerPublishesIsWrittenToATemporaryFile) {
  const std::string display = qeltest::XvfbServer::Display();
  ASSERT_FALSE(display.empty()) << "Xvfb is installed by tools/setup.sh";
  qeltest::ScopedEnv useDisplay("DISPLAY", display);
  ASSERT_TRUE(SetRootProfile({}));
  UString name = u"left over";
  GetMonitorProfileFileName(name, 0);
  EXPECT_EQ(name, u"");

  std::string profile;
  for (int i = 0; i < 60000; ++i) profile += static_cast<char>(i * 7);
  ASSERT_TRUE(SetRootProfile(profile));
  GetMonitorProfileFileName(name, 0);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(ExtractNamePart(name), u"screen.icc");
  std::ifstream written(UToUtf8(name), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), profile);

  // A changed profile is written again to the same file; a standard colour space ignores it.
  profile.resize(100);
  ASSERT_TRUE(SetRootProfile(profile));
  UString again;
  GetMonitorProfileFileName(again, 0);
  EXPECT_EQ(again, name);
  std::ifstream rewritten(UToUtf8(again), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(rewritten), {}), profile);
  UString standard;
  GetMonitorProfileFileName(standard, plat::kColorSpaceSRGB);
  EXPECT_EQ(standard, SystemProfile("sRGB.icc"));

  // A property of another format is no profile.
  ASSERT_EQ(std::system("xprop -root -f _ICC_PROFILE 32c -set _ICC_PROFILE 1,2,3"), 0);
  GetMonitorProfileFileName(name, 0);
  EXPECT_EQ(name, u"");
  SetRootProfile({});
}

TEST_F(MonitorProfile, ColorDirectoryEndsWithADelimiter) {
  UString dir;
  GetColorDirectory(dir);
  EXPECT_EQ(dir, u"/usr/share/color/icc/");
  UString absent = Utf8ToU(Native("no/such.icc").string());
  EXPECT_FALSE(ResolveProfilePath(absent));
  UString empty;
  EXPECT_FALSE(ResolveProfilePath(empty));
}

}  // namespace
}  // namespace qel
