// The Windows version class, which condenses the recorded version into one number for the
// callers that choose between system interfaces or font lists by it, and the user's locale.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/kvStringUtils.h"

namespace qel {

// 0 unknown or 2.x and older; 1 Windows 95 and NT 4.0; 3 Windows 98, 4 its service-pack "A"
// release; 5 Windows Me; 6 NT 3.x; 7 Windows 2000; 8 XP; 9 other 5.x; 10 Vista; 11 Windows 7;
// 12 Windows 8; 13 anything later. 2 is never produced. Classes 7 to 13 take the wide-character
// system calls.
int32_t WindowsVersionClassOf(int32_t major, int32_t minor, std::string_view servicePack);
// The class of the recorded version, computed by the unit's start step.
int32_t GetWindowsVersionClass();

#pragma pack(push, 1)
struct TLocaleSettings {
  int32_t LCID;
  int32_t PrimaryLanguage;
  int32_t SubLanguage;
  bool FarEast;     // the ANSI code page is a double-byte one
  bool MiddleEast;  // right-to-left text is supported
  TCharSet LeadBytes;
};
#pragma pack(pop)

// English (United States) unless the user's locale says otherwise; the lead bytes of the ANSI
// code page when it is a double-byte one.
void GetLocaleSettings(TLocaleSettings& settings);

void SysLocaleInit();

}  // namespace qel
