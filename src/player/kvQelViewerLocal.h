// The player's translations of its keyed texts, one table per language, and the translator that
// resolves LocalizeText through them.
#pragma once

#include <string_view>
#include <unordered_map>

#include "foundation/SysObj.h"
#include "foundation/UString.h"

namespace qel {

// Filled before it is installed and read-only afterwards, so any thread may translate.
class TTrans : public TRefObject {
  QEL_CLASS(TTrans, TRefObject)

  // language: the table of the user's language, looked up before the English one.
  explicit TTrans(UStringView language) : Language(language) {}

  // Stores the text under language and full key ("MSG:About"); both compare without regard
  // to case. Not after the translator is installed.
  void AddText(UStringView language, UStringView fullKey, UStringView text);

  // Adds every key of every section of an ini text (the section name being the language). Not
  // after the translator is installed.
  void LoadTable(std::string_view table);

  // The text stored under section + ":" + key (the key alone for an empty section) in the user's
  // language, else in English; else the key for the section "MNU"; else def.
  UString Translate(UStringView section, UStringView key, UStringView def) const;

  // The translator hook procedure; context is the TTrans.
  static void Hook(void* context, UString& result, UStringView section, UStringView key, UStringView def);

  const UString Language;

 private:
  using Table = std::unordered_map<UString, UString>;
  const UString* Find(UStringView language, UStringView foldedKey) const;

  // Both levels keyed by the case-folded name.
  std::unordered_map<UString, Table> tables_;
};

// The installed translator; nil before the start step and after the end step.
TTrans* Translator();

// Start step: a translator for the language GetLanguageName answers, loaded with the player's
// text table and installed as the TranslatorHook.
void QelViewerLocalInit();
// End step: the hook found at the start is put back and the translator released.
void QelViewerLocalDone();

}  // namespace qel
