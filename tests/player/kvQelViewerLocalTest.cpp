/*
 * Checks how user texts are looked up: in a translator filled by hand, in the player's own table,
 * and through the hook that QelViewerLocalInit installs. References have the form section:key, and
 * a default may follow. CurrentLanguage and the hook are shared state: the language is set before
 * Init, each Init is paired with Done, and the old language is put back at the end.
 */
#include <gtest/gtest.h>

#include "foundation/kvLocal.h"
#include "foundation/kvIni.h"
#include "foundation/kvStream.h"
#include "player/kvQelViewerLocal.h"
#include "player/kvQelViewerTexts.h"

using namespace qel;

namespace {

// About and Plain exist in English alone, so finding them from German proves the fallback. The
// German text is added under "german" and a lower-case key, yet must be found for "German" and
// "CLOSE".
Ref<TTrans> GermanTranslator() {
  auto trans = MakeRef<TTrans>(u"German");
  trans->AddText(u"English", u"BTN:CLOSE", u"Close");
  trans->AddText(u"English", u"MSG:About", u"About text");
  trans->AddText(u"English", u"Plain", u"Plain text");
  trans->AddText(u"german", u"btn:close", u"Schlie\u00DFen");
  return trans;
}

}  // namespace

// A text found nowhere gives the default, except in section MNU, where the key itself comes back.
// That exception does heed case: "mnu" gives the default.
TEST(Translator, LooksInTheUserLanguageThenEnglishWithoutRegardToCase) {
  auto trans = GermanTranslator();
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* def;
    const char16_t* expected;
  } cases[] = {
      {u"BTN", u"CLOSE", u"x", u"Schlie\u00DFen"},
      {u"Btn", u"Close", u"x", u"Schlie\u00DFen"},
      {u"MSG", u"ABOUT", u"x", u"About text"},
      {u"", u"plain", u"x", u"Plain text"},
      {u"MSG", u"MISSING", u"Default", u"Default"},
      {u"MNU", u"MISSING", u"Default", u"MISSING"},
      {u"mnu", u"MISSING", u"Default", u"Default"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trans->Translate(c.section, c.key, c.def), c.expected) << UToUtf8(c.section) << ":" << UToUtf8(c.key);

  // A language without a table of its own reads the English one.
  auto other = MakeRef<TTrans>(u"Deutsch (Schweiz)");
  other->AddText(u"English", u"BTN:CLOSE", u"Close");
  EXPECT_EQ(other->Translate(u"BTN", u"CLOSE", u"x"), u"Close");
}

TEST(Translator, StartStepInstallsTheHookAndEndStepRestoresThePreviousOne) {
  TTranslatorHook before = TranslatorHook;
  UString language = CurrentLanguage;
  CurrentLanguage = u"German (Swiss)";
  QelViewerLocalInit();
  ASSERT_NE(Translator(), nullptr);
  // The part in brackets is dropped from the language name: "German (Swiss)" reads the German
  // section.
  EXPECT_EQ(Translator()->Language, u"German");
  EXPECT_EQ(TranslatorHook.Context, Translator());
  // The player's table is loaded: a key it lacks shows as the key for menus, else the default.
  EXPECT_EQ(LocalizeRef(u"MNU:OPEN"), u"OPEN");
  EXPECT_EQ(LocalizeRef(u"BTN:CLOSE:Close"), u"Schlie\u00DFen");
  EXPECT_EQ(LocalizeRef(u"MSG:NOT_THERE:Default text"), u"Default text");
  EXPECT_EQ(LocalizeTextOrMark(u"MSG", u"X"), u"?X@MSG");
  QelViewerLocalDone();
  EXPECT_EQ(Translator(), nullptr);
  EXPECT_EQ(TranslatorHook.Proc, before.Proc);
  // The reference that gave OPEN above is now marked, since no translator is there to answer.
  EXPECT_EQ(LocalizeRef(u"MNU:OPEN"), u"?OPEN@MNU");
  CurrentLanguage = language;
}

TEST(Translator, ThePlayerTableHasEveryKeyInEveryLanguage) {
  // The table is read as plain ini data, because a translator would fall back to English and hide
  // a key missing from another language.
  Ref<TIniFile> table = MakeRef<TIniFile>();
  Ref<TStringStream> stream = MakeRef<TStringStream>(std::string(PlayerTextTable()));
  ASSERT_TRUE(table->LoadFromStream(*stream));
  const char16_t* languages[] = {u"English", u"Russian", u"French", u"German", u"Italian",
                                 u"Korean",  u"Nederlands", u"Slovenian", u"Spanish", u"Slovak"};
  const char16_t* keys[] = {u"MNU:About", u"MNU:Quit", u"BTN:Ok", u"BTN:CLOSE", u"BTN:DOWNLOAD_PLAYER",
                            u"BTN:VISIT_SITE", u"MSG:INVALID_FILE_OPEN", u"MSG:INVALID_FILE_FORMAT",
                            u"MSG:INVALID_FILE_VERSION", u"MSG:INVALID_PLAYER_VERSION", u"MSG:About"};
  ASSERT_EQ(TObjectList::GetCount(table->Sections()), 10);
  for (int32_t s = 0; s < 10; ++s) {
    TIniList* section = TSectionList::GetSection(table->Sections(), s);
    EXPECT_EQ(Utf8ToU(section->Name().View()), languages[s]);
    // Eleven names are as many as the keys tried below, so once each is found there is no room for
    // a stray one.
    EXPECT_EQ(section->NamedCount(), 11) << s;
    for (const char16_t* key : keys) {
      // With an empty default, a missing key and an empty text fail the same check.
      const UString text = TIniList::ReadString(section, key, u"");
      EXPECT_FALSE(text.empty()) << UToUtf8(languages[s]) << " " << UToUtf8(key);
      // The product names stay as written.
      const bool namesProduct = UStringView(key).find(u"PLAYER") != UStringView::npos ||
                                UStringView(key).starts_with(u"MNU") || UStringView(key) == u"MSG:About" ||
                                UStringView(key) == u"MSG:INVALID_FILE_VERSION";
      // Six of the eleven keys come here: both MNU keys, the two with PLAYER in their name,
      // MSG:About and MSG:INVALID_FILE_VERSION.
      if (namesProduct) {
        EXPECT_NE(text.find(u"Lumetrix Player"), UString::npos) << UToUtf8(languages[s]) << " " << UToUtf8(key);
      }
    }
  }

  auto english = MakeRef<TTrans>(u"English");
  english->LoadTable(PlayerTextTable());
  struct Case {
    const char16_t* Section;
    const char16_t* Key;
    const char16_t* Expected;
  } cases[] = {
      {u"MNU", u"About", u"About Lumetrix Player"},
      {u"MNU", u"Quit", u"Quit Lumetrix Player"},
      {u"BTN", u"Ok", u"OK"},
      {u"BTN", u"OK", u"OK"},
      {u"BTN", u"CLOSE", u"Close"},
      {u"BTN", u"DOWNLOAD_PLAYER", u"Download new Lumetrix Player"},
      {u"BTN", u"VISIT_SITE", u"Visit Website"},
      {u"MSG", u"INVALID_FILE_OPEN", u"File Open Error"},
      {u"MSG", u"INVALID_FILE_FORMAT", u"Unknown File Format"},
      {u"MSG", u"INVALID_FILE_VERSION", u"This show file is out of date and is not supported by Lumetrix Player."},
      {u"MSG", u"INVALID_PLAYER_VERSION", u"Lumetrix Player is out of date. Download and install the new version."},
      {u"MSG", u"About", u"Lumetrix Player application plays shows created in Lumetrix Studio."},
  };
  for (const Case& c : cases) EXPECT_EQ(english->Translate(c.Section, c.Key, u"x"), c.Expected) << UToUtf8(c.Key);
}

TEST(Translator, TheLanguageNameChoosesItsSection) {
  UString language = CurrentLanguage;
  struct Case {
    const char16_t* Language;
    const char16_t* Close;
  } cases[] = {
      {u"German (Germany)", u"Schlie\u00DFen"},
      {u"Deutsch (Deutschland)", u"Close"},
      {u"Slovak", u"Zavrie\u0165"},
      {u"Klingon", u"Close"},
  };
  for (const Case& c : cases) {
    CurrentLanguage = c.Language;
    // Init runs for each language in turn, as the translator takes its language there. "Deutsch
    // (Deutschland)" has no section of its own and gets the English Close, as does Klingon.
    QelViewerLocalInit();
    EXPECT_EQ(LocalizeRef(u"BTN:CLOSE:Close"), c.Close) << UToUtf8(c.Language);
    // The default Menu is passed over: for MNU a missing text gives the key.
    EXPECT_EQ(LocalizeRef(u"MNU:NOT_THERE:Menu"), u"NOT_THERE");
    QelViewerLocalDone();
  }
  CurrentLanguage = language;
}
