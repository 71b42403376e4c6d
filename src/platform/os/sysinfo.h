// What the system reports about itself: the Windows version the program's callers test against,
// the user's locale as a Windows locale identifier, and the lead bytes of double-byte code pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// ---- version --------------------------------------------------------------------------------

constexpr uint32_t kPlatformWin9x = 1;
constexpr uint32_t kPlatformNT = 2;

struct OsVersionInfo {
  uint32_t MajorVersion = 0;
  uint32_t MinorVersion = 0;
  uint32_t BuildNumber = 0;
  uint32_t PlatformId = 0;
  std::string ServicePack;
};

// False when the system reports nothing; info is left untouched then.
using VersionSource = bool (*)(OsVersionInfo& info);
bool GetVersionInfo(OsVersionInfo& info);
// Tests replace the source to play other systems or a failed query; nullptr restores the real
// one.
void SetVersionSource(VersionSource source);

// ---- locale ---------------------------------------------------------------------------------

// A POSIX locale name ("de_AT.UTF-8", "sr_RS@latin", "ja"; "-" also separates the territory) as
// a Windows locale identifier:
// sublanguage shl 10 or primary language. A language without a known territory takes
// sublanguage 1, the language's main region. 0 for "C", "POSIX", an empty name or a language
// the table does not know.
uint32_t LocaleNameToLcid(std::string_view name);
// LocaleNameToLcid of UserLocaleName; 0 when the system reports none.
uint32_t GetThreadLocale();

// Right-to-left scripts are always laid out, whatever the locale.
bool MiddleEastEnabled();

// ---- code pages -----------------------------------------------------------------------------

struct CodePageInfo {
  uint32_t MaxCharSize = 1;
  // Up to six (low, high) ranges of lead bytes, ended by a pair of zeros.
  uint8_t LeadByte[12] = {};
};
// The Windows answers for the double-byte pages 932, 936, 949, 950 and 1361 and for UTF-8 (4
// bytes, no lead-byte ranges); every other page is taken as single-byte.
CodePageInfo GetCodePageInfo(uint32_t codePage);
// Whether the system runs a double-byte ANSI code page. The ANSI code page is the program's own
// setting, so the caller passes it.
bool DbcsEnabled(uint32_t ansiCodePage);

}  // namespace plat
