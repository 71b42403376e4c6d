/*
 * Checks how a POSIX locale name turns into a Windows language number and how that number turns
 * into a display name. One table drives both lookups. The start step is then run under different
 * locale environments and judged by the globals it fills, and the last test lays a locale's date
 * names over the built-in ones. Tests that change these globals hold a SavedLocaleState for their
 * whole body.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/LocaleState.h"
#include "foundation/kvLanguageNames.h"
#include "platform/os/environment.h"

using namespace qel;

namespace {

}  // namespace

TEST(LanguageNames, LocaleNamesMapToLanguageNumbers) {
  struct Case {
    // The codeset is ignored and case and separator do not matter ("DE-at"), but "@latin" changes
    // the number for Serbian.
    const char* locale;
    // The low ten bits are the primary language and the bits above them the sublanguage: 0x0807 is
    // primary 7, sublanguage 2.
    uint32_t id;
    const char16_t* name;
  } cases[] = {
      {"", 0x0409, u"English (USA)"},
      {"C", 0x0409, u"English (USA)"},
      {"C.UTF-8", 0x0409, u"English (USA)"},
      {"POSIX", 0x0409, u"English (USA)"},
      {"en_GB.ISO-8859-1", 0x0809, u"English (UK)"},
      {"en_IN", 0x4009, u"English"},
      {"de_CH.UTF-8", 0x0807, u"German (Swiss)"},
      {"de_DE.utf8@euro", 0x0407, u"German"},
      {"de", 0x0407, u"German"},
      {"DE-at", 0x0C07, u"German (Austrian)"},
      {"fr_CA", 0x0C0C, u"French (Canadian)"},
      {"pt_BR.UTF-8", 0x0416, u"Portugese (Brazilian)"},
      {"pt_PT", 0x0816, u"Portugese"},
      {"zh_TW.Big5", 0x0404, u"Chinese (Taiwan)"},
      {"ar_QA", 0x4001, u"Arabic (Qatar)"},
      {"sr_RS", 0x0C1A, u"Serbian (Cyrillic)"},
      {"sr_RS@latin", 0x081A, u"Serbian (Latin)"},
      {"hr_HR", 0x041A, u"Croatian"},
      {"ru_RU.KOI8-R", 0x0419, u"Russian"},
      {"nb_NO", 0x0414, u"Norwegian"},
      {"fo_FO", 0x0438, u"Faeroese"},
      {"tlh_XX", 0x007F, u"(default)"},
      {"cy_GB", 0x007F, u"(default)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleLanguageId(c.locale), c.id) << c.locale;
    EXPECT_EQ(LanguageNameOf(c.id, u"(default)"), c.name) << c.locale;
  }
  // The second argument comes back only when the primary language is unknown; an unknown
  // sublanguage falls back to the plain language name.
  EXPECT_EQ(LanguageNameOf(0x3E, u"English"), u"English");
  EXPECT_EQ(LanguageNameOf(0xFC09, u"x"), u"English");  // sublanguage 63 is not listed
  EXPECT_EQ(LanguageNameOf(0x0417, u"x"), u"x");        // primary 23 is not in the table
}

TEST(LanguageNames, StartStepReadsTheMessagesLocale) {
  SavedLocaleState saved;
  {
    // An earlier argument wins over a later one, so the Russian locale is not used here.
    LocaleEnvironment env(nullptr, "de_CH.UTF-8", "ru_RU.UTF-8");
    LanguageNamesInit();
    EXPECT_EQ(CurrentLanguage, u"German (Swiss)");
    EXPECT_EQ(GetLanguageName(), u"German");
  }
  {
    LocaleEnvironment env("sr_RS@latin", "de_CH.UTF-8", nullptr);
    LanguageNamesInit();
    EXPECT_EQ(GetLanguageName(), u"Serbian");
  }
  {
    // Empty values are passed over. The unknown "xx_YY" then gives plain "English", unlike the
    // "English (USA)" of an environment with nothing set.
    LocaleEnvironment env("", "", "xx_YY");
    LanguageNamesInit();
    EXPECT_EQ(CurrentLanguage, u"English");
  }
  {
    LocaleEnvironment env(nullptr, nullptr, nullptr);
    LanguageNamesInit();
    EXPECT_EQ(CurrentLanguage, u"English (USA)");
    EXPECT_EQ(UserLanguageId, kLanguageEnglishUSA);
  }
}

TEST(LanguageNames, LocaleDateNamesReplaceOnlyWhatTheyGive) {
  SavedLocaleState saved;
  plat::LocaleDateNames names;
  // The names come in as UTF-8 and are stored as UTF-16: the bytes D1 8F become U+044F.
  names.ShortMonths[0] = "\xD1\x8F\xD0\xBD\xD0\xB2";  // янв
  ApplyLocaleDateNames(names);
  EXPECT_EQ(ShortMonthNames[0], u"\u044F\u043D\u0432");
  EXPECT_EQ(ShortMonthNames[1], u"Feb");
  EXPECT_EQ(LongDayNames[0], u"Sunday");
}
