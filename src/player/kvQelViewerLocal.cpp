/*
 * Resolves keyed texts through one table per language. The start step fills the tables from the
 * built-in ini text and then installs a hook, through which each lookup reaches Translate: the
 * user's language first, then English, then a fallback. Storing and looking up fold names with the
 * same helper, so the two must stay alike. The end step undoes this in reverse order.
 */
#include "player/kvQelViewerLocal.h"

#include "foundation/kvCaseFolding.h"
#include "foundation/kvIni.h"
#include "foundation/kvLocal.h"
#include "foundation/kvStream.h"
#include "player/kvQelViewerTexts.h"

namespace qel {

namespace {

UString Folded(UStringView text) { return CaseFoldRange(text, 1, static_cast<int64_t>(text.size())); }

constexpr char16_t kEnglish[] = u"English";
constexpr char16_t kMenuSection[] = u"MNU";

}  // namespace

void TTrans::AddText(UStringView language, UStringView fullKey, UStringView text) {
  tables_[Folded(language)][Folded(fullKey)] = UString(text);
}

// Folds the language itself but expects the key folded already, so that Translate folds it once
// for both lookups. The pointer leads into the table.
const UString* TTrans::Find(UStringView language, UStringView foldedKey) const {
  auto table = tables_.find(Folded(language));
  if (table == tables_.end()) return nullptr;
  auto entry = table->second.find(UString(foldedKey));
  return entry == table->second.end() ? nullptr : &entry->second;
}

UString TTrans::Translate(UStringView section, UStringView key, UStringView def) const {
  UString fullKey = section.empty() ? UString(key) : UString(section) + u":" + UString(key);
  UString folded = Folded(fullKey);
  const UString* text = Find(Language, folded);
  if (!text) text = Find(kEnglish, folded);
  if (text) return *text;
  // This comparison is exact, unlike the folded lookup. With no entry, section "MNU" and key
  // "Open" give "Open", while section "MSG" gives def.
  return section == kMenuSection ? UString(key) : UString(def);
}

void TTrans::LoadTable(std::string_view table) {
  Ref<TIniFile> ini = MakeRef<TIniFile>();
  Ref<TStringStream> stream = MakeRef<TStringStream>(std::string(table));
  // A text that cannot be loaded leaves the tables as they were.
  if (!ini->LoadFromStream(*stream)) return;
  for (int32_t s = 0; s < TObjectList::GetCount(ini->Sections()); ++s) {
    TIniList* section = TSectionList::GetSection(ini->Sections(), s);
    const UString language = Utf8ToU(section->Name().View());
    for (int32_t i = 0; i < section->Count(); ++i) {
      TIniItem* item = section->Item(i);
      if (!item->IsKey()) continue;
      const UString key = Utf8ToU(item->Name().View());
      // The ini key is already the full key, such as "MSG:About", so no section is put before it.
      AddText(language, key, TIniList::ReadString(section, key, u""));
    }
  }
}

void TTrans::Hook(void* context, UString& result, UStringView section, UStringView key, UStringView def) {
  result = static_cast<const TTrans*>(context)->Translate(section, key, def);
}

namespace {

TTrans* g_translator = nullptr;
TTranslatorHook g_previousHook;

}  // namespace

TTrans* Translator() { return g_translator; }

void QelViewerLocalInit() {
  if (g_translator) return;
  g_translator = new TTrans(GetLanguageName());
  g_translator->LoadTable(PlayerTextTable());
  // Hooked in only after loading, since lookups read the tables without a lock.
  g_previousHook = TranslatorHook;
  TranslatorHook = TTranslatorHook{&TTrans::Hook, g_translator};
}

void QelViewerLocalDone() {
  if (!g_translator) return;
  // The hook holds a bare pointer to the translator, so it is replaced before the release below.
  TranslatorHook = g_previousHook;
  g_previousHook = TTranslatorHook{};
  TRefObject::Release(std::exchange(g_translator, nullptr));
}

}  // namespace qel
