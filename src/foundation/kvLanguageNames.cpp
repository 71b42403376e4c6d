/*
 * Turns the locale the user runs under into a Windows language number, that number into an English
 * display name, and the locale's month and day names into entries of the global date tables. The
 * start step runs this chain once per call: locale text, then UserLanguageId, then
 * CurrentLanguage, then the tables. The name lookup is a linear search of constant tables, so it
 * can also be used for a number other than the user's. Before the start step UserLanguageId is USA
 * English, so a name asked for early is "English (USA)".
 */
#include "foundation/kvLanguageNames.h"

#include <algorithm>
#include <span>
#include <string>

#include "foundation/kvDateUtils.h"
#include "foundation/kvLocal.h"
#include "platform/os/sysinfo.h"

namespace qel {

uint32_t UserLanguageId = kLanguageEnglishUSA;

namespace {

// ---- names --------------------------------------------------------------------------------------

using SubNames = std::span<const char16_t* const>;

// Index k holds the name of sublanguage k + 1; nil where the language has no own name.
constexpr const char16_t* kArabicSubs[] = {
    u"Arabic (Saudi Arabia)", u"Arabic (Iraq)",    u"Arabic (Egypt)",  u"Arabic (Libya)",
    u"Arabic (Algeria)",      u"Arabic (Morocco)", u"Arabic (Tunisia)", u"Arabic (Oman)",
    u"Arabic (Yemen)",        u"Arabic (Syria)",   u"Arabic (Jordan)", u"Arabic (Lebanon)",
    u"Arabic (Kuwait)",       u"Arabic (U.A.E)",   u"Arabic (Bahrain)", u"Arabic (Qatar)"};
constexpr const char16_t* kChineseSubs[] = {u"Chinese (Taiwan)", u"Chinese (PR China)", u"Chinese (Hong Kong)",
                                            u"Chinese (Singapore)"};
constexpr const char16_t* kGermanSubs[] = {nullptr, u"German (Swiss)", u"German (Austrian)", u"German (Luxembourg)",
                                           u"German (Liechtenstein)"};
constexpr const char16_t* kEnglishSubs[] = {
    u"English (USA)",          u"English (UK)",    u"English (Australian)", u"English (Canadian)",
    u"English (New Zealand)",  u"English (Irish)", u"English (South Africa)", u"English (Jamaica)",
    u"English (Caribbean)",    u"English (Belize)", u"English (Trinidad)"};
constexpr const char16_t* kFrenchSubs[] = {nullptr, u"French (Belgian)", u"French (Canadian)", u"French (Swiss)",
                                           u"French (Luxembourg)"};
constexpr const char16_t* kItalianSubs[] = {nullptr, u"Italian (Swiss)"};
constexpr const char16_t* kDutchSubs[] = {nullptr, u"Dutch (Belgian)"};
constexpr const char16_t* kPortugeseSubs[] = {u"Portugese (Brazilian)"};
// Serbian shares primary number 26 with Croatian and is told apart only by sublanguage: 0x081A has
// sublanguage 2 and gives "Serbian (Latin)".
constexpr const char16_t* kCroatianSubs[] = {nullptr, u"Serbian (Latin)", u"Serbian (Cyrillic)"};

struct LanguageEntry {
  uint16_t Primary;
  const char16_t* Name;
  // Empty when every sublanguage goes by the plain name.
  SubNames Subs;
};

constexpr LanguageEntry kLanguages[] = {
    {1, u"Arabic", kArabicSubs},   {2, u"Bulgarian", {}},        {3, u"Catalan", {}},
    {4, u"Chinese", kChineseSubs}, {5, u"Czech", {}},            {6, u"Danish", {}},
    {7, u"German", kGermanSubs},   {8, u"Greek", {}},            {9, u"English", kEnglishSubs},
    {10, u"Spanish", {}},          {11, u"Finnish", {}},         {12, u"French", kFrenchSubs},
    {13, u"Hebrew", {}},           {14, u"Hungarian", {}},       {15, u"Icelandic", {}},
    {16, u"Italian", kItalianSubs}, {17, u"Japanese", {}},       {18, u"Korean", {}},
    {19, u"Dutch", kDutchSubs},    {20, u"Norwegian", {}},       {21, u"Polish", {}},
    {22, u"Portugese", kPortugeseSubs}, {24, u"Romanian", {}},   {25, u"Russian", {}},
    {26, u"Croatian", kCroatianSubs}, {27, u"Slovak", {}},       {28, u"Albanian", {}},
    {29, u"Swedish", {}},          {30, u"Thai", {}},            {31, u"Turkish", {}},
    {33, u"Indonesian", {}},       {34, u"Ukrainian", {}},       {35, u"Belarusian", {}},
    {36, u"Slovenian", {}},        {37, u"Estonian", {}},        {38, u"Latvian", {}},
    {39, u"Lithuanian", {}},       {41, u"Farsi", {}},           {42, u"Vietnamese", {}},
    {45, u"Basque", {}},           {54, u"Afrikaans", {}},       {56, u"Faeroese", {}},
};

// Both arrays deduce the same N, so tables of different lengths fail to compile instead of
// overrunning.
template <size_t N>
void PutNames(UString (&table)[N], const std::string (&names)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (!names[i].empty()) table[i] = Utf8ToU(names[i]);
}

}  // namespace

uint32_t LocaleLanguageId(std::string_view locale) {
  // Only the part before the first separator is compared, so "C.UTF-8" counts as "C"; without a
  // separator the whole text is taken.
  std::string_view language = locale.substr(0, locale.find_first_of("_-.@"));
  if (language.empty() || language == "C" || language == "c" || language == "POSIX") return kLanguageEnglishUSA;
  // The full locale goes in, not just the language part, so that the territory can select the
  // sublanguage. Zero means no match.
  uint32_t lcid = plat::LocaleNameToLcid(locale);
  return lcid != 0 ? lcid : kLanguageUnknown;
}

UString LanguageNameOf(uint32_t languageId, UStringView def) {
  uint32_t primary = languageId & 0x3FF;
  uint32_t sub = (languageId >> 10) & 0x3F;
  for (const LanguageEntry& entry : kLanguages) {
    if (entry.Primary != primary) continue;
    // Sublanguages count from 1, so 0 must be excluded before subtracting. 0x0807 is primary 7,
    // sublanguage 2, and reads index 1, "German (Swiss)"; 0x0407 reads the nil at index 0 and
    // falls through to plain "German", as does a sublanguage past the end of the span.
    if (sub >= 1 && sub <= entry.Subs.size() && entry.Subs[sub - 1]) return entry.Subs[sub - 1];
    return entry.Name;
  }
  return UString(def);
}

UString LanguageName(UStringView def) { return LanguageNameOf(UserLanguageId, def); }

void ApplyLocaleDateNames(const plat::LocaleDateNames& names) {
  PutNames(ShortMonthNames, names.ShortMonths);
  PutNames(LongMonthNames, names.LongMonths);
  PutNames(ShortDayNames, names.ShortDays);
  PutNames(LongDayNames, names.LongDays);
}

void LanguageNamesInit() {
  std::string locale = plat::UserLocaleName();
  // Must precede the LanguageName call, which reads this variable.
  UserLanguageId = LocaleLanguageId(locale);
  CurrentLanguage = LanguageName(u"English");
  plat::LocaleDateNames names;
  // When the names cannot be read, the date tables keep their present entries.
  if (plat::ReadLocaleDateNames(locale, names)) ApplyLocaleDateNames(names);
}

}  // namespace qel
