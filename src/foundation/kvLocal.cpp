/*
 * Resolves keyed texts by handing the default to the installed hook, which may overwrite it. The
 * form without a default takes the same path with a marker in its place, so getting the marker
 * back means that nothing was found.
 */
#include "foundation/kvLocal.h"

#include "foundation/kvByteStringLists.h"
#include "foundation/kvStringUtils.h"

namespace qel {

TTranslatorHook TranslatorHook;
UString CurrentLanguage = u"English";

namespace {
constexpr char16_t kNoTranslation[] = u"-notranslation-";
}

UString LocalizeText(UStringView section, UStringView key, UStringView def) {
  UString result(def);
  if (TranslatorHook.Proc) TranslatorHook.Proc(TranslatorHook.Context, result, section, key, def);
  return result;
}

UString LocalizeTextOrMark(UStringView section, UStringView key) {
  UString result = LocalizeText(section, key, kNoTranslation);
  if (result != kNoTranslation) return result;
  UString mark(u"?");
  mark.append(key).append(u"@").append(section);
  return mark;
}

UString LocalizeRef(UStringView text) {
  TCommaList parts;
  // "BTN:CLOSE:Close" splits into three parts, so "Close" is the default.
  parts.SplitUnicode(text, ':');
  switch (parts.Count()) {
    case 3: return LocalizeText(parts.GetUnicode(0), parts.GetUnicode(1), parts.GetUnicode(2));
    case 2: return LocalizeTextOrMark(parts.GetUnicode(0), parts.GetUnicode(1));
    default: return UString(text);
  }
}

// "German (Swiss)" gives "German"; without a bracket find answers npos and substr keeps the whole
// name.
UString GetLanguageName() {
  return TrimRightBlanks(UStringView(CurrentLanguage).substr(0, CurrentLanguage.find(u'(')));
}

}  // namespace qel
