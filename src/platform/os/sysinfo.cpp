#include "platform/os/sysinfo.h"

#include "platform/os/environment.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace plat {

// ---- version --------------------------------------------------------------------------------

// A Linux desktop offers everything the program's callers look for in a current Windows: wide
// text in every system call, the modern font fallback list, the dark title bar. So the system
// passes for Windows 10 on the NT platform (version class 13, the newest there is), build 19045,
// the last Windows 10 build: past 19040, where the dark title bar's attribute number changed, and
// short of the Windows 11 builds (22000 and later), whose look we do not imitate.
static bool ModernWindowsVersion(OsVersionInfo& info) {
  info.PlatformId = kPlatformNT;
  info.MajorVersion = 10;
  info.MinorVersion = 0;
  info.BuildNumber = 19045;
  info.ServicePack.clear();
  return true;
}

static std::atomic<VersionSource> g_versionSource{&ModernWindowsVersion};

bool GetVersionInfo(OsVersionInfo& info) { return g_versionSource.load()(info); }

void SetVersionSource(VersionSource source) { g_versionSource.store(source ? source : &ModernWindowsVersion); }

// ---- locale ---------------------------------------------------------------------------------

namespace {

// A language and its Windows primary language number. Territories lists ISO 3166 codes, two
// letters each, in sublanguage order from 1 ("--" for a number without a territory of its own).
// A territory the list lacks, or none, gives DefaultSub.
struct LanguageEntry {
  const char* Code;
  uint16_t Primary;
  const char* Territories;
  uint16_t DefaultSub;
};

constexpr LanguageEntry kLanguages[] = {
    {"ar", 0x01, "SAIQEGLYDZMATNOMYESYJOLBKWAEBHQA", 1},
    {"bg", 0x02, "BG", 1},
    {"ca", 0x03, "ES", 1},
    {"zh", 0x04, "TWCNHKSGMO", 1},
    {"cs", 0x05, "CZ", 1},
    {"da", 0x06, "DK", 1},
    {"de", 0x07, "DECHATLULI", 1},
    {"el", 0x08, "GR", 1},
    {"en", 0x09, "USGBAUCANZIEZAJM--BZTTZWPH----INMYSG", 1},
    // Spain itself is the modern sort (3); sublanguage 1 is the traditional one.
    {"es", 0x0A, "--MXESGTCRPADOVECOPEARECCLUYPYBOSVHNNIPRUS", 1},
    {"fi", 0x0B, "FI", 1},
    {"fr", 0x0C, "FRBECACHLUMC", 1},
    {"he", 0x0D, "IL", 1},
    {"iw", 0x0D, "IL", 1},
    {"hu", 0x0E, "HU", 1},
    {"is", 0x0F, "IS", 1},
    {"it", 0x10, "ITCH", 1},
    {"ja", 0x11, "JP", 1},
    {"ko", 0x12, "KR", 1},
    {"nl", 0x13, "NLBE", 1},
    {"nb", 0x14, "NO", 1},
    {"no", 0x14, "NO", 1},
    {"nn", 0x14, "", 2},
    {"pl", 0x15, "PL", 1},
    {"pt", 0x16, "BRPT", 1},
    {"ro", 0x18, "RO", 1},
    {"ru", 0x19, "RU", 1},
    {"hr", 0x1A, "HR", 1},
    // Serbian shares Croatian's primary number: 3 Cyrillic, 2 Latin ("@latin").
    {"sr", 0x1A, "", 3},
    {"sk", 0x1B, "SK", 1},
    {"sq", 0x1C, "AL", 1},
    {"sv", 0x1D, "SEFI", 1},
    {"th", 0x1E, "TH", 1},
    {"tr", 0x1F, "TR", 1},
    {"id", 0x21, "ID", 1},
    {"uk", 0x22, "UA", 1},
    {"be", 0x23, "BY", 1},
    {"sl", 0x24, "SI", 1},
    {"et", 0x25, "EE", 1},
    {"lv", 0x26, "LV", 1},
    {"lt", 0x27, "LT", 1},
    {"fa", 0x29, "IR", 1},
    {"vi", 0x2A, "VN", 1},
    {"eu", 0x2D, "ES", 1},
    {"af", 0x36, "ZA", 1},
    {"fo", 0x38, "FO", 1},
};

constexpr uint16_t kSerbianLatin = 2;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool SameCI(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

uint16_t SublanguageOf(const LanguageEntry& e, std::string_view territory, std::string_view modifier) {
  if (std::strcmp(e.Code, "sr") == 0 && SameCI(modifier, "latin")) return kSerbianLatin;
  std::string_view list = e.Territories;
  if (territory.size() == 2)
    for (size_t i = 0; i + 2 <= list.size(); i += 2)
      if (SameCI(list.substr(i, 2), territory)) return static_cast<uint16_t>(i / 2 + 1);
  return e.DefaultSub;
}

}  // namespace

uint32_t LocaleNameToLcid(std::string_view name) {
  // language[_territory][.codeset][@modifier]
  std::string_view modifier;
  if (size_t at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  name = name.substr(0, name.find('.'));
  std::string_view language = name.substr(0, name.find_first_of("_-"));
  std::string_view territory = language.size() < name.size() ? name.substr(language.size() + 1) : std::string_view();
  for (const LanguageEntry& e : kLanguages)
    if (SameCI(language, e.Code)) return uint32_t(SublanguageOf(e, territory, modifier)) << 10 | e.Primary;
  return 0;
}

uint32_t GetThreadLocale() { return LocaleNameToLcid(UserLocaleName()); }

bool MiddleEastEnabled() { return true; }

// ---- code pages -----------------------------------------------------------------------------

CodePageInfo GetCodePageInfo(uint32_t codePage) {
  CodePageInfo info;
  auto dbcs = [&info](std::initializer_list<uint8_t> ranges) {
    info.MaxCharSize = 2;
    std::copy(ranges.begin(), ranges.end(), info.LeadByte);
  };
  switch (codePage) {
    case 932: dbcs({0x81, 0x9F, 0xE0, 0xFC}); break;
    case 936:
    case 949:
    case 950: dbcs({0x81, 0xFE}); break;
    case 1361: dbcs({0x84, 0xD3, 0xD8, 0xDE, 0xE0, 0xF9}); break;
    case 65001: info.MaxCharSize = 4; break;
    default: break;
  }
  return info;
}

bool DbcsEnabled(uint32_t ansiCodePage) { return GetCodePageInfo(ansiCodePage).MaxCharSize == 2; }

}  // namespace plat
