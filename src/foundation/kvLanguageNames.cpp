#include "foundation/kvLanguageNames.h"

#include <algorithm>
#include <span>
#include <string>

#include "foundation/kvDateUtils.h"
#include "foundation/kvLocal.h"

namespace qel {

uint32_t UserLanguageId = kLanguageEnglishUSA;

namespace {

// ---- language numbers of locale names -----------------------------------------------------------

struct LanguageCode {
  const char* Code;  // ISO 639
  uint16_t Primary;
};

constexpr LanguageCode kLanguageCodes[] = {
    {"ar", 1},  {"bg", 2},  {"ca", 3},  {"zh", 4},  {"cs", 5},  {"da", 6},  {"de", 7},  {"el", 8},
    {"en", 9},  {"es", 10}, {"fi", 11}, {"fr", 12}, {"he", 13}, {"iw", 13}, {"hu", 14}, {"is", 15},
    {"it", 16}, {"ja", 17}, {"ko", 18}, {"nl", 19}, {"no", 20}, {"nb", 20}, {"nn", 20}, {"pl", 21},
    {"pt", 22}, {"ro", 24}, {"ru", 25}, {"hr", 26}, {"sr", 26}, {"sk", 27}, {"sq", 28}, {"sv", 29},
    {"th", 30}, {"tr", 31}, {"id", 33}, {"uk", 34}, {"be", 35}, {"sl", 36}, {"et", 37}, {"lv", 38},
    {"lt", 39}, {"fa", 41}, {"vi", 42}, {"eu", 45}, {"af", 54}, {"fo", 56},
};

// The sublanguages that have their own names, by territory (ISO 3166).
struct TerritorySub {
  uint16_t Primary;
  const char* Territory;
  uint16_t Sub;
};

constexpr TerritorySub kTerritorySubs[] = {
    {1, "SA", 1},  {1, "IQ", 2},  {1, "EG", 3},  {1, "LY", 4},  {1, "DZ", 5},  {1, "MA", 6},  {1, "TN", 7},
    {1, "OM", 8},  {1, "YE", 9},  {1, "SY", 10}, {1, "JO", 11}, {1, "LB", 12}, {1, "KW", 13}, {1, "AE", 14},
    {1, "BH", 15}, {1, "QA", 16}, {4, "TW", 1},  {4, "CN", 2},  {4, "HK", 3},  {4, "SG", 4},  {7, "CH", 2},
    {7, "AT", 3},  {7, "LU", 4},  {7, "LI", 5},  {9, "US", 1},  {9, "GB", 2},  {9, "AU", 3},  {9, "CA", 4},
    {9, "NZ", 5},  {9, "IE", 6},  {9, "ZA", 7},  {9, "JM", 8},  {9, "BZ", 10}, {9, "TT", 11}, {12, "BE", 2},
    {12, "CA", 3}, {12, "CH", 4}, {12, "LU", 5}, {16, "CH", 2}, {19, "BE", 2}, {22, "BR", 1},
};

constexpr uint16_t kSerbianLatin = 2;
constexpr uint16_t kSerbianCyrillic = 3;

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

uint32_t MakeLanguageId(uint32_t primary, uint32_t sub) { return primary | (sub << 10); }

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
constexpr const char16_t* kCroatianSubs[] = {nullptr, u"Serbian (Latin)", u"Serbian (Cyrillic)"};

struct LanguageEntry {
  uint16_t Primary;
  const char16_t* Name;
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

template <size_t N>
void PutNames(UString (&table)[N], const std::string (&names)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (!names[i].empty()) table[i] = Utf8ToU(names[i]);
}

}  // namespace

uint32_t LocaleLanguageId(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  size_t at = locale.find('@');
  std::string_view modifier = at == std::string_view::npos ? std::string_view() : locale.substr(at + 1);
  std::string_view name = locale.substr(0, std::min(locale.find('.'), at));
  size_t cut = name.find_first_of("_-");
  std::string language;
  for (char c : name.substr(0, cut)) language += AsciiLower(c);
  std::string territory;
  if (cut != std::string_view::npos)
    for (char c : name.substr(cut + 1)) territory += AsciiUpper(c);

  if (language.empty() || language == "c" || language == "posix") return kLanguageEnglishUSA;
  for (const LanguageCode& code : kLanguageCodes) {
    if (language != code.Code) continue;
    if (language == "sr") return MakeLanguageId(code.Primary, modifier == "latin" ? kSerbianLatin : kSerbianCyrillic);
    for (const TerritorySub& t : kTerritorySubs)
      if (t.Primary == code.Primary && territory == t.Territory) return MakeLanguageId(code.Primary, t.Sub);
    return MakeLanguageId(code.Primary, 0);
  }
  return kLanguageUnknown;
}

UString LanguageNameOf(uint32_t languageId, UStringView def) {
  uint32_t primary = languageId & 0x3FF;
  uint32_t sub = (languageId >> 10) & 0x3F;
  for (const LanguageEntry& entry : kLanguages) {
    if (entry.Primary != primary) continue;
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
  UserLanguageId = LocaleLanguageId(locale);
  CurrentLanguage = LanguageName(u"English");
  plat::LocaleDateNames names;
  if (plat::ReadLocaleDateNames(locale, names)) ApplyLocaleDateNames(names);
}

}  // namespace qel
