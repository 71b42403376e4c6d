// The English name of the user's language ("Russian", "German (Swiss)"), from the locale the
// user runs under, and the locale's day and month names; both settled by the start step.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/UString.h"
#include "platform/os/environment.h"

namespace qel {

// Windows language numbers: primary language in bits 0-9, sublanguage in bits 10-15.
constexpr uint32_t kLanguageEnglishUSA = 0x0409;
// A language the name table does not know.
constexpr uint32_t kLanguageUnknown = 0x007F;

// The language number of a locale name "language[_territory][.codeset][@modifier]": the English
// (USA) number when the name is empty, "C" or "POSIX"; kLanguageUnknown for a language outside
// the table. A territory without its own name in the table gives sublanguage 0.
uint32_t LocaleLanguageId(std::string_view locale);
// The name for the number's primary language and sublanguage; def when the primary language is
// not in the table; the primary language's plain name for a sublanguage it does not list.
UString LanguageNameOf(uint32_t languageId, UStringView def);

// The user's language number, set by the start step.
extern uint32_t UserLanguageId;
// LanguageNameOf the user's language.
UString LanguageName(UStringView def);

// Puts the locale's names into the date name tables; an empty name keeps the entry as it is.
void ApplyLocaleDateNames(const plat::LocaleDateNames& names);

// Reads the user's locale, sets UserLanguageId, CurrentLanguage and the date name tables.
void LanguageNamesInit();

}  // namespace qel
