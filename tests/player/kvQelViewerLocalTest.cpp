#include <gtest/gtest.h>

#include "foundation/kvLocal.h"
#include "player/kvQelViewerLocal.h"

using namespace qel;

namespace {

Ref<TTrans> GermanTranslator() {
  auto trans = MakeRef<TTrans>(u"German");
  trans->AddText(u"English", u"BTN:CLOSE", u"Close");
  trans->AddText(u"English", u"MSG:About", u"About text");
  trans->AddText(u"English", u"Plain", u"Plain text");
  trans->AddText(u"german", u"btn:close", u"Schlie\u00DFen");
  return trans;
}

}  // namespace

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
  EXPECT_EQ(Translator()->Language, u"German");
  EXPECT_EQ(TranslatorHook.Context, Translator());
  // The tables are still empty: menu texts show their key, others their default.
  EXPECT_EQ(LocalizeRef(u"MNU:OPEN"), u"OPEN");
  EXPECT_EQ(LocalizeRef(u"BTN:CLOSE:Close"), u"Close");
  EXPECT_EQ(LocalizeTextOrMark(u"MSG", u"X"), u"?X@MSG");
  QelViewerLocalDone();
  EXPECT_EQ(Translator(), nullptr);
  EXPECT_EQ(TranslatorHook.Proc, before.Proc);
  EXPECT_EQ(LocalizeRef(u"MNU:OPEN"), u"?OPEN@MNU");
  CurrentLanguage = language;
}
