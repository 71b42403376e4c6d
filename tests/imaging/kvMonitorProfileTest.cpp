#include "imaging/kvMonitorProfile.h"

#include <gtest/gtest.h>

#include <string>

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
  }
  void TearDown() override {
    plat::SetScreenProfileSource(nullptr);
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
