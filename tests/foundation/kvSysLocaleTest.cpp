/*
 * Checks how the system version is read and condensed to a class number, and how locale settings
 * follow from environment variables and the ANSI code page. These inputs are process-wide, so
 * small scope objects replace them and put them back when a test ends. Version tests must also
 * rerun the start steps, because the results live in global variables, while locale tests simply
 * call GetLocaleSettings after each change.
 */
#include "foundation/kvSysLocale.h"

#include <gtest/gtest.h>

#include "foundation/LocaleState.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/kvOSVersion.h"
#include "foundation/zuStringUtils.h"
#include "platform/os/sysinfo.h"

namespace qel {
namespace {

struct VersionCase {
  int32_t Major, Minor;
  const char* ServicePack;
  int32_t Class;
};

TEST(SysVersion, VersionClassCondensesMajorAndMinor) {
  // The service pack must begin with exactly "A" to raise 4.10 from class 3 to 4; a leading space
  // or a lower-case letter does not count. Outside that range it changes nothing, as 4.9 shows.
  const VersionCase cases[] = {
      {0, 0, "", 0},    {2, 99, "", 0},    {-1, 0, "", 0},   {3, 51, "", 6},   {4, 0, "", 1},
      {4, 9, "A", 1},   {4, 10, "", 3},    {4, 10, "A", 4},  {4, 89, "A", 4},  {4, 10, " A", 3},
      {4, 10, "a", 3},  {4, 90, "A", 5},   {5, 0, "", 7},    {5, 1, "", 8},    {5, 2, "", 9},
      {6, 0, "", 10},   {6, 1, "", 11},    {6, 2, "", 12},   {6, 3, "", 13},   {7, 0, "", 13},
      {10, 0, "", 13},
  };
  for (const VersionCase& c : cases)
    EXPECT_EQ(WindowsVersionClassOf(c.Major, c.Minor, c.ServicePack), c.Class)
        << c.Major << "." << c.Minor << " '" << c.ServicePack << "'";
}

// Runs both units' start steps over another system, and over the real one again afterwards.
class OtherSystem {
 public:
  explicit OtherSystem(plat::VersionSource source) {
    // The source has to be in place before the restart, since the start steps read it.
    plat::SetVersionSource(source);
    Restart();
  }
  ~OtherSystem() {
    // Without this reset and the restart after it, later tests would still see the made-up version
    // in the globals.
    plat::SetVersionSource(nullptr);
    Restart();
  }

 private:
  static void Restart() {
    OSVersionInit();
    SysLocaleInit();
  }
};

TEST(SysVersion, ThisSystemPassesForACurrentNTWindows) {
  // These globals are read without a restart, so the test relies on every OtherSystem having
  // restored them, whatever order the tests run in.
  EXPECT_EQ(OSPlatformId, 2);
  EXPECT_EQ(OSMajorVersion, 10);
  EXPECT_EQ(OSMinorVersion, 0);
  EXPECT_GT(OSBuildNumber, 19040);
  EXPECT_EQ(OSServicePack, "");
  EXPECT_EQ(GetWindowsVersionClass(), 13);
}

TEST(SysVersion, FailedQueryLeavesEverythingZero) {
  {
    OtherSystem failing([](plat::OsVersionInfo&) { return false; });
    EXPECT_EQ(OSPlatformId, 0);
    EXPECT_EQ(OSMajorVersion, 0);
    EXPECT_EQ(OSMinorVersion, 0);
    EXPECT_EQ(OSBuildNumber, 0);
    EXPECT_EQ(OSServicePack, "");
    EXPECT_EQ(GetWindowsVersionClass(), 0);
  }
  // The scope has ended by now, so this shows that the real version is back.
  EXPECT_EQ(GetWindowsVersionClass(), 13);
}

TEST(SysVersion, NineXFamilyKeepsTheLowWordOfTheBuildAndTheServicePackDecides) {
  OtherSystem win98se([](plat::OsVersionInfo& info) {
    // The build's high word, 0x040A, repeats version 4.10; only the low word, 0x08AE, is expected
    // to remain.
    info = {4, 10, 0x040A08AE, plat::kPlatformWin9x, "A"};
    return true;
  });
  EXPECT_EQ(OSBuildNumber, 0x08AE);
  EXPECT_EQ(GetWindowsVersionClass(), 4);
}

TEST(SysVersion, ServicePackTextIsCutTo127Bytes) {
  OtherSystem longText([](plat::OsVersionInfo& info) {
    info = {6, 2, 0x0A0A1234, plat::kPlatformNT, std::string(300, 'S')};
    return true;
  });
  EXPECT_EQ(OSServicePack, std::string(127, 'S'));
  // On the NT platform the build number is kept whole, unlike in the 9x case.
  EXPECT_EQ(OSBuildNumber, 0x0A0A1234);
  EXPECT_EQ(GetWindowsVersionClass(), 12);
}

struct LocaleCase {
  const char* Lang;
  int32_t Lcid, Primary, Sub;
};

TEST(SysLocale, LocaleNamesMapToWindowsLanguageNumbers) {
  // The LCID is the sublanguage times 0x400 plus the primary language: for de_AT, 3 * 0x400 + 7 =
  // 0x0C07. An unknown country, as in fr_XX, falls back to the language's default, and an unknown
  // or missing language falls back to US English.
  const LocaleCase cases[] = {
      {"en_US.UTF-8", 0x0409, 9, 1},       {"en_GB", 0x0809, 9, 2},
      {"de_AT.UTF-8", 0x0C07, 7, 3},       {"de_de", 0x0407, 7, 1},
      {"ja_JP.UTF-8", 0x0411, 17, 1},      {"ko_KR.EUC-KR", 0x0412, 18, 1},
      {"zh_CN.GB18030", 0x0804, 4, 2},     {"zh_TW", 0x0404, 4, 1},
      {"es_ES.UTF-8@euro", 0x0C0A, 10, 3}, {"pt", 0x0416, 22, 1},
      {"sr_RS", 0x0C1A, 26, 3},            {"sr_RS@latin", 0x081A, 26, 2},
      {"nn_NO.UTF-8", 0x0814, 20, 2},      {"fr_XX", 0x040C, 12, 1},
      {"C", 0x0409, 9, 1},                 {"C.UTF-8", 0x0409, 9, 1},
      {"POSIX", 0x0409, 9, 1},             {"tlh_US", 0x0409, 9, 1},
      {"_US", 0x0409, 9, 1},
  };
  for (const LocaleCase& c : cases) {
    LocaleEnvironment env(nullptr, nullptr, c.Lang);
    TLocaleSettings s;
    GetLocaleSettings(s);
    EXPECT_EQ(s.LCID, c.Lcid) << c.Lang;
    EXPECT_EQ(s.PrimaryLanguage, c.Primary) << c.Lang;
    EXPECT_EQ(s.SubLanguage, c.Sub) << c.Lang;
  }
}

TEST(SysLocale, LcAllThenLcMessagesThenLangDecide) {
  struct Case {
    const char *LcAll, *LcMessages, *Lang;
    int32_t Lcid;
  };
  // An empty variable counts as unset, so the second row falls through to LC_MESSAGES. With
  // nothing set at all, the result is US English.
  const Case cases[] = {
      {"fr_FR", "de_DE", "ja_JP", 0x040C},
      {"", "de_DE", "ja_JP", 0x0407},
      {nullptr, nullptr, "ja_JP", 0x0411},
      {nullptr, nullptr, nullptr, 0x0409},
  };
  for (const Case& c : cases) {
    LocaleEnvironment env(c.LcAll, c.LcMessages, c.Lang);
    TLocaleSettings s;
    GetLocaleSettings(s);
    EXPECT_EQ(s.LCID, c.Lcid) << (c.Lang ? c.Lang : "-");
  }
}

class AnsiCodePageScope {
 public:
  // The initializer records the old code page before the body replaces it; the destructor depends
  // on that order.
  explicit AnsiCodePageScope(uint32_t cp) : saved_(AnsiCodePage()) { SetAnsiCodePage(cp); }
  ~AnsiCodePageScope() { SetAnsiCodePage(saved_); }

 private:
  uint32_t saved_;
};

int CountLeadBytes(const TCharSet& set) {
  int n = 0;
  for (int b = 0; b < 256; ++b) n += set.Has(static_cast<char32_t>(b));
  return n;
}

TEST(SysLocale, DoubleByteCodePageGivesItsLeadBytes) {
  {
    AnsiCodePageScope cp(936);
    TLocaleSettings s;
    GetLocaleSettings(s);
    EXPECT_TRUE(s.FarEast);
    // Lead bytes 0x81 to 0xFE make 254 - 129 + 1 = 126.
    EXPECT_EQ(CountLeadBytes(s.LeadBytes), 126);
    EXPECT_FALSE(s.LeadBytes.Has(0x80));
    EXPECT_TRUE(s.LeadBytes.Has(0x81));
    EXPECT_TRUE(s.LeadBytes.Has(0xFE));
    EXPECT_FALSE(s.LeadBytes.Has(0xFF));
  }
  {
    AnsiCodePageScope cp(932);
    TLocaleSettings s;
    GetLocaleSettings(s);
    // Code page 932 has two separate ranges, 0x81 to 0x9F with 31 bytes and 0xE0 to 0xFC with 29.
    EXPECT_EQ(CountLeadBytes(s.LeadBytes), 31 + 29);
    EXPECT_TRUE(s.LeadBytes.Has(0x9F));
    EXPECT_FALSE(s.LeadBytes.Has(0xA0));
    EXPECT_TRUE(s.LeadBytes.Has(0xE0));
  }
  // UTF-8 (65001) uses several bytes per character but still has to report no lead bytes, just
  // like 1252.
  for (uint32_t single : {1252u, 65001u}) {
    AnsiCodePageScope cp(single);
    TLocaleSettings s;
    GetLocaleSettings(s);
    EXPECT_FALSE(s.FarEast) << single;
    EXPECT_EQ(CountLeadBytes(s.LeadBytes), 0) << single;
  }
}

TEST(SysLocale, RightToLeftIsSupported) {
  // No environment is set up here, so the flag must hold in whatever locale the tests run.
  TLocaleSettings s;
  GetLocaleSettings(s);
  EXPECT_TRUE(s.MiddleEast);
}

}  // namespace
}  // namespace qel
