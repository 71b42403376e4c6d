/*
 * Condenses the recorded operating system version into one class number and reports the language,
 * right-to-left support and double-byte lead bytes of the current locale. SysLocaleInit has to run
 * before GetWindowsVersionClass, which answers 0 until then; GetLocaleSettings keeps nothing and
 * asks the platform again on each call.
 */
#include "foundation/kvSysLocale.h"

#include "foundation/kvOSVersion.h"
#include "foundation/zuStringUtils.h"
#include "platform/os/sysinfo.h"

namespace qel {

static int32_t g_versionClass = 0;

int32_t WindowsVersionClassOf(int32_t major, int32_t minor, std::string_view servicePack) {
  switch (major) {
    case 3: return 6;
    case 4:
      if (minor < 10) return 1;
      if (minor < 90) return servicePack == "A" ? 4 : 3;
      return 5;
    case 5: return minor == 0 ? 7 : minor == 1 ? 8 : 9;
    case 6: return minor == 0 ? 10 : minor == 1 ? 11 : minor == 2 ? 12 : 13;
    default: return major >= 7 ? 13 : 0;
  }
}

int32_t GetWindowsVersionClass() { return g_versionClass; }

void GetLocaleSettings(TLocaleSettings& settings) {
  settings = {};
  settings.LCID = 0x0409;
  settings.PrimaryLanguage = 9;
  settings.SubLanguage = 1;
  if (uint32_t lcid = plat::GetThreadLocale(); lcid != 0) {
    settings.LCID = static_cast<int32_t>(lcid);
    // A language id holds the primary language in its low 10 bits and the sublanguage in the 6
    // above: 0x0407 gives 7 and 1.
    if ((lcid & 0xFFFF) != 0) {
      settings.PrimaryLanguage = static_cast<int32_t>(lcid & 0x3FF);
      settings.SubLanguage = static_cast<int32_t>((lcid >> 10) & 0x3F);
    }
  }
  settings.MiddleEast = (OSPlatformId == plat::kPlatformNT && OSMajorVersion > 4) || plat::MiddleEastEnabled();
  settings.FarEast = plat::DbcsEnabled(AnsiCodePage());
  if (!settings.FarEast) return;
  plat::CodePageInfo info = plat::GetCodePageInfo(AnsiCodePage());
  // Lead bytes come as inclusive low and high pairs, six at most, ended early by a pair of zeros.
  for (int i = 0; i < 12; i += 2) {
    uint8_t low = info.LeadByte[i], high = info.LeadByte[i + 1];
    if (low == 0 && high == 0) break;
    if (high >= low) settings.LeadBytes.AddRange(low, high);
  }
}

void SysLocaleInit() { g_versionClass = WindowsVersionClassOf(OSMajorVersion, OSMinorVersion, OSServicePack); }

}  // namespace qel
