/*
 * Checks how a text is looked up by section and key through the installed TranslatorHook, and what
 * is shown when there is no hook. LocalizeRef splits "section:key:default" and ends in the same
 * lookup; a reference without a default gives the mark "?key@section" instead. The hook and
 * CurrentLanguage are global, so each test holds a SavedLocaleState.
 */
#include <gtest/gtest.h>

#include "foundation/LocaleState.h"
#include "foundation/kvLocal.h"

using namespace qel;

namespace {

// Answers "<section|key>" for keys beginning "k", and leaves the default otherwise.
void FakeHook(void* context, UString& result, UStringView section, UStringView key, UStringView def) {
  // The result arrives holding the default, so a hook that knows no translation can leave it
  // alone.
  EXPECT_EQ(result, def);
  // The context is handed through unchanged; the address only serves as a value to recognise.
  EXPECT_EQ(context, &TranslatorHook);
  if (!key.empty() && key[0] == u'k') result = u"<" + UString(section) + u"|" + UString(key) + u">";
}

}  // namespace

TEST(Localisation, WithoutAHookDefaultsAndMarksShow) {
  SavedLocaleState saved;
  TranslatorHook = {};
  EXPECT_EQ(LocalizeText(u"BTN", u"CLOSE", u"Close"), u"Close");
  struct Case {
    const char16_t* ref;
    const char16_t* expected;
  } cases[] = {
      {u"BTN:CLOSE:Close", u"Close"},
      {u"MNU:OPEN", u"?OPEN@MNU"},
      {u"MSG:KEY:Time: now", u"MSG:KEY:Time: now"},  // four parts
      {u"plain text", u"plain text"},
      {u"", u""},
      {u":", u"?@"},
      {u"A::", u""},
      {u"S:K:\u041E\u041A \U0001F600", u"\u041E\u041A \U0001F600"},
      {u"S:K:a\xD800" u"b", u"a\xD800" u"b"},  // a lone surrogate half survives the split
  };
  // Only two or three parts make a reference. ":" is two empty parts and gives a mark, while "A::"
  // has a default, an empty one, and shows nothing.
  for (const Case& c : cases) EXPECT_EQ(LocalizeRef(c.ref), c.expected) << UToUtf8(c.ref);
}

TEST(Localisation, InstalledHookDecides) {
  SavedLocaleState saved;
  TranslatorHook = {&FakeHook, &TranslatorHook};
  EXPECT_EQ(LocalizeRef(u"BTN:kClose:Close"), u"<BTN|kClose>");
  EXPECT_EQ(LocalizeRef(u"BTN:other:Other"), u"Other");
  EXPECT_EQ(LocalizeRef(u"MNU:kOpen"), u"<MNU|kOpen>");
  // The key does not begin with a small "k", so the hook leaves the mark in place.
  EXPECT_EQ(LocalizeRef(u"MNU:Open"), u"?Open@MNU");
  EXPECT_EQ(LocalizeTextOrMark(u"", u"x"), u"?x@");
}

TEST(Localisation, LanguageNameDropsTheCountry) {
  SavedLocaleState saved;
  struct Case {
    const char16_t* current;
    const char16_t* name;
  } cases[] = {{u"German (Swiss)", u"German"},
               {u"Serbian (Latin)", u"Serbian"},
               {u"English", u"English"},
               {u"Odd \t(x) (y)", u"Odd"},
               {u"(x)", u""}};
  for (const Case& c : cases) {
    // The name ends at the first bracket, and the blanks and tabs before it go too.
    CurrentLanguage = c.current;
    EXPECT_EQ(GetLanguageName(), c.name) << UToUtf8(c.current);
  }
}
