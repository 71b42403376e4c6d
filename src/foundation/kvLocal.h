// Localisation entry points: keyed texts ("BTN:CLOSE:Close": section, key, English default) are
// resolved through the translator hook that the player's UI-text unit installs at start-up.
#pragma once

#include "foundation/UString.h"

namespace qel {

// Sets result (which arrives holding the default) to the text for section and key. Must be safe
// to call from any thread and must not raise.
using TTranslatorProc = void (*)(void* context, UString& result, UStringView section, UStringView key,
                                 UStringView def);

struct TTranslatorHook {
  TTranslatorProc Proc = nullptr;
  void* Context = nullptr;
};

// Nil until installed; written only during start-up and end.
extern TTranslatorHook TranslatorHook;

// The full English name of the user's language ("German (Swiss)"); "English" until the
// language-name unit's start step sets it.
extern UString CurrentLanguage;

// The hook's answer, or def without a hook.
UString LocalizeText(UStringView section, UStringView key, UStringView def);
// As LocalizeText, but a missing translation shows as "?" + key + "@" + section.
UString LocalizeTextOrMark(UStringView section, UStringView key);
// "section:key:default" gives LocalizeText, "section:key" LocalizeTextOrMark; any other text
// (no colon, or more than two) comes back unchanged.
UString LocalizeRef(UStringView text);
// CurrentLanguage cut before its first "(", without the blanks before it: the section name of
// the translation table.
UString GetLanguageName();

}  // namespace qel
