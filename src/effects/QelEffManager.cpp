/*
 * Manages the transition effects described in an ini file: a catalogue of entries in the Main
 * section, and in a slide's section a reference that names an entry. A prop wraps one such object
 * and follows references by name through the manager, for a limited number of hops. An entry's
 * options pick among its variants, and a variant names an effect section, which CopySection clones
 * and completes with the options and the background. Some queries write missing objects or keys
 * into the ini as they go.
 */
#include "effects/QelEffManager.h"

#include <algorithm>
#include <string>
#include <vector>

#include "controls/kvNamedValues.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/kvCaseFolding.h"
#include "foundation/kvLocal.h"
#include "foundation/zuExceptions.h"

namespace qel {

namespace {

constexpr const char* kUnitName = "QelEffManager";

constexpr UStringView kCatalogueName = u"TheEffect";
constexpr UStringView kReferenceClass = u"AnEffect";
constexpr int32_t kCatalogueTime = 2000;
constexpr const char16_t* kBuiltinNames[] = {u"default", u"defowntime", u"quick"};
// A reference may name another reference; a chain longer than this is taken for a circle.
constexpr int32_t kMaxReferenceHops = 16;

bool Same(UStringView a, UStringView b) { return SameTextFolded(a, b); }

UString Text(const TByteString& bytes) { return bytes.ToUnicode(); }

// The nested object name: value of a list, made when missing.
TIniObject* ForceObject(TIniList& owner, UStringView name, UStringView value) {
  if (TIniObject* object = TIniList::FindObjectWithValue(&owner, name, value)) return object;
  return TIniObject::Create(owner, name, value);
}

TIniList* FindEffectSection(TIniFile* ini, UStringView name, bool create) {
  UString sectionName = u"effect_" + UString(name);
  return create ? TIniList::ForceSection(ini, sectionName) : TIniList::FindSection(ini, sectionName);
}

// 0 when every choice is "0", 2 when every one is "1", 1 when they differ; the first decides
// where an empty text would leave it.
int32_t ChoiceState(UStringView choices) {
  // Anything but 1 counts as 0: 010 differs at its second character and gives 1.
  if (choices.empty()) return 0;
  bool first = choices[0] == u'1';
  for (char16_t c : choices)
    if ((c == u'1') != first) return 1;
  return first ? 2 : 0;
}

// One choice text: length characters "0" with a "1" at position chosen.
UString ChoiceText(int32_t length, int32_t chosen) {
  UString text(static_cast<size_t>(length), u'0');
  text[static_cast<size_t>(chosen)] = u'1';
  return text;
}

// Copies the key of that name from the entry to the section, or writes the default there.
void CopyKey(TIniList& section, TIniObject& entry, UStringView name, UStringView def) {
  // The name and value go over as stored bytes, without a detour through text. With no key and an
  // empty default the section is left as it is.
  if (TIniItem* item = TIniList::FindKey(&entry, name)) {
    TIniItem* copy = TIniList::ForceKeyBytes(&section, item->Name(), 0, item->Name().Length());
    if (copy) copy->Value = item->Value;
  } else if (!def.empty()) {
    TIniList::WriteString(&section, name, def);
  }
}

// The keys each background style takes from the entry, with the value written when it has none
// (none for an empty default).
struct TBackgroundKey {
  UStringView Name;
  UStringView Default;
};
// Indexed by bstyle; ApplyBackground's range of 1 to 4 has to change along with this table.
const std::vector<TBackgroundKey> kBackgroundKeys[5] = {
    {},
    {{u"bcolor", u"0"}},
    {{u"bfn", u""}, {u"bsize", u"100"}},
    {{u"bcolor1", u"16711680"}, {u"bcolor2", u"0"}, {u"bcolorStyle", u"1"}},
    {{u"CustomEffBg", u"3"}},
};

void CreateEffectBufferImage(TIniList& section, int32_t buffer) {
  UString name = LocalizeText(u"Objects", u"M_Obj_EffectBufferName", u"Effect buffer ") + IntToText(buffer);
  TIniObject* image = TIniObject::Create(section, name, u"Image");
  TIniItem::SetInt(TIniList::ForceKey(image, u"ReplaceWithEffectBuffer"), buffer);
  TIniList::WriteString(image, u"Antialiased", u"0");
  TIniList::WriteString(image, u"FitMode", u"PlaceInto");
  TGUID guid;
  NewGUID(guid);
  TIniList::WriteString(image, u"GUID", GUIDToText(guid));
  TIniObject::Create(*image, u"KeyPoint1", u"KeyPoint");
  TIniObject* end = TIniObject::Create(*image, u"KeyPoint2", u"KeyPoint");
  TIniList::WriteString(end, u"Origin", u"SlideEnd");
  if (buffer == 1) TIniList::WriteString(end, u"Position", u"0,200");
}

}  // namespace

TPoint ReadDesignSize(TIniList* section, bool* refused) {
  const TPoint size{TIniItem::GetInt(TIniList::FindKey(section, u"opt_scr_width"), kDefaultDesignSize.X),
                    TIniItem::GetInt(TIniList::FindKey(section, u"opt_scr_height"), kDefaultDesignSize.Y)};
  auto inRange = [](int32_t side) { return side >= 1 && side <= kMaxDesignSide; };
  // One bad side drops both, so a width of 0 with a height of 600 gives the whole default size and
  // not a mix of the two.
  const bool bad = !inRange(size.X) || !inRange(size.Y);
  if (refused) *refused = bad;
  return bad ? kDefaultDesignSize : size;
}

void InitEffectSlide(TIniList& section) {
  TIniList::WriteString(&section, u"CoverMode", u"1");
  CreateEffectBufferImage(section, 2);
  CreateEffectBufferImage(section, 1);
  TIniList::WriteString(&section, u"ScaleMode", u"1");
}

// ---- TEffectProp --------------------------------------------------------------------------------

TEffectProp::TEffectProp(TIniObject& object, TQELEffectManager& manager)
    : Manager(&manager), Section(Ref<TIniObject>::Share(&object)) {
  ReadKeyList();
}

void TEffectProp::Dispose() {
  Section.reset();
  inherited::Dispose();
}

// Reads the named entry's object, not its prop: making props here could go round a circle of
// references without end.
void TEffectProp::ReadKeyList() {
  TIniObject* keysFrom = Section.get();
  if (IsReference()) {
    keysFrom = TObjectList::GetObject(Manager->Catalogue()->Objects(), Manager->IndexOfEffect(GetRefName()));
    if (!keysFrom) {
      // No catalogue object has the name, as with a built-in that the file lacks; the single key
      // checked then decides.
      KeyList.Split(TByteString(std::string_view("checked")), ',');
      return;
    }
  }
  KeyList = TIniItem::GetCommaList(TIniList::FindKey(keysFrom, u"key"), ',');
}

bool TEffectProp::IsReference() {
  // 0 means not asked yet, 1 yes and -1 no; Rename sets it back to 0 after it changes the value.
  if (RefCache == 0) RefCache = Same(Text(Section->Value), kReferenceClass) ? 1 : -1;
  return RefCache > 0;
}

UString TEffectProp::GetRefName() {
  if (IsReference()) return TIniItem::GetString(TIniList::FindKey(Section.get(), u"ref"));
  return TIniItem::GetName(Section.get());
}

// Looks in the catalogue alone, so a reference to a built-in that is not stored there gives null.
// A reference to itself gives null too; longer circles are ended by the hop limits of the callers.
TEffectProp* TEffectProp::NamedEntry() {
  if (!IsReference()) return nullptr;
  int32_t index = Manager->IndexOfEffect(GetRefName());
  TEffectProp* entry = index >= 0 ? Manager->GetEffect(index) : nullptr;
  return entry == this ? nullptr : entry;
}

// Follows at most 16 references to the entry that holds the description; null when a name leads
// nowhere or the chain is longer.
TEffectProp* TEffectProp::Definition() {
  TEffectProp* prop = this;
  for (int32_t hops = 0; hops <= kMaxReferenceHops; ++hops) {
    if (!prop->IsReference()) return prop;
    prop = prop->NamedEntry();
    if (!prop) return nullptr;
  }
  return nullptr;
}

UString TEffectProp::GetBaseName() { return BaseName(0); }

// When the chain stops short the last name reached is the answer, so a reference to an unstored
// quick gives quick.
UString TEffectProp::BaseName(int32_t depth) {
  if (!IsReference()) return Text(Section->Value);
  TEffectProp* entry = depth < kMaxReferenceHops ? NamedEntry() : nullptr;
  return entry ? entry->BaseName(depth + 1) : GetRefName();
}

TIniItem* TEffectProp::GetItem(UStringView name, bool create) {
  TIniList* list = Section.get();
  // An entry's time is kept by its owner, which for a stored entry is the catalogue: the entries
  // share it, and create makes it there. A reference keeps its own.
  if (!IsReference() && Same(name, u"time")) list = Section->Owner();
  return create ? TIniList::ForceKey(list, name) : TIniList::FindKey(list, name);
}

TIniItem* TEffectProp::ResolveItem(UStringView name, int32_t depth) {
  if (!IsReference()) {
    // Builtin makes its object outside the catalogue, so the time is fetched from there directly
    // and not through the owner.
    if (Same(name, u"time") && Same(TIniItem::GetName(Section.get()), u"defowntime"))
      return TIniList::FindKey(Manager->Catalogue(), u"time");
    return GetItem(name, false);
  }
  if (Same(name, u"caption")) {
    // A reference takes the caption of what it names, built-ins included; never its own.
    TEffectProp* entry = depth < kMaxReferenceHops ? Manager->FindEffect(GetRefName()) : nullptr;
    return entry && entry != this ? entry->ResolveItem(name, depth + 1) : nullptr;
  }
  // A reference's own key wins over the named entry's; only when no entry can be reached does the
  // catalogue itself answer.
  if (TIniItem* own = TIniList::FindKey(Section.get(), name)) return own;
  TEffectProp* entry = depth < kMaxReferenceHops ? NamedEntry() : nullptr;
  if (entry) return entry->ResolveItem(name, depth + 1);
  return TIniList::FindKey(Manager->Catalogue(), name);
}

UString TEffectProp::GetValue(UStringView name) { return TIniItem::GetString(ResolveItem(name, 0)); }

// With a catalogue time of 2000, a stored entry answers 2000. A reference to default gives 2000
// while some effect is checked and 0 otherwise; one to defowntime gives its own time, or 0,
// whether or not any is checked; one to quick gives 0.
int32_t TEffectProp::GetTime() {
  int32_t defaultTime = Manager->GetDefaultTime();
  if (!IsReference()) return TIniItem::GetInt(ResolveItem(u"time", 0), defaultTime);
  UString ref = GetRefName();
  TIniItem* own = TIniList::FindKey(Section.get(), u"time");
  if (Same(ref, u"default")) return Manager->AnyChecked() ? defaultTime : 0;
  if (Same(ref, u"quick")) return 0;
  if (Same(ref, u"defowntime")) return TIniItem::GetInt(own, 0);
  if (!Manager->AnyChecked()) return 0;
  // Without a time of its own the reference runs for the show's default time; the description
  // stays as it is, so every query answers the same.
  return TIniItem::GetInt(own, defaultTime);
}

// The weakest option decides: 11 and 01 give 1, but 11 and 00 give 0, since an option with nothing
// chosen leaves no variant to run. A missing option reads as empty and also gives 0. Without a key
// list the value of checked is taken.
int32_t TEffectProp::IsChecked() {
  if (KeyList.Count() == 0) return GetValue(u"checked") == u"1" ? 2 : 0;
  int32_t result = 2;
  for (int32_t i = 0; i < KeyList.Count(); ++i) {
    int32_t state = ChoiceState(GetValue(KeyList.GetUnicode(i)));
    if (state == 0) return 0;
    if (state == 1) result = 1;
  }
  return result;
}

int32_t TEffectProp::GetStdIndex(TEffectProp* prop) { return prop ? prop->StdIndex(0) : 3; }

int32_t TEffectProp::StdIndex(int32_t depth) {
  if (!IsReference()) return TIniItem::GetInt(TIniList::FindKey(Section.get(), u"stdidx"), -1);
  if (TEffectProp* entry = depth < kMaxReferenceHops ? NamedEntry() : nullptr) return entry->StdIndex(depth + 1);
  UString ref = GetRefName();
  if (Same(ref, u"default")) return 0;
  if (Same(ref, u"defowntime")) return 1;
  if (Same(ref, u"quick")) return 3;
  return 2;
}

// ---- variants ---------------------------------------------------------------------------------

TCommaList TEffectProp::GetFieldNames() {
  // An empty list means a custom effect has a single variant; a sectionfield of checked is read
  // that way too.
  TCommaList names;
  TEffectProp* entry = Definition();
  TIniItem* item = entry ? TIniList::FindKey(entry->Section.get(), u"sectionfield") : nullptr;
  if (item && TIniItem::GetString(item) != u"checked") names = TIniItem::GetCommaList(item, ',');
  return names;
}

// The product of the options' lengths: 3 and 2 characters give 6 variants, no fields give 1, and
// an empty option gives 0. A field whose item is missing is passed over. Effects whose base is not
// custom have none.
int32_t TEffectProp::CountVariants() {
  if (!Same(GetBaseName(), u"custom")) return 0;
  TCommaList fields = GetFieldNames();
  int64_t count = 1;
  for (int32_t k = 0; k < fields.Count(); ++k) {
    UString field = fields.GetUnicode(k);
    if (field.empty()) continue;
    TIniItem* item = ResolveItem(field, 0);
    // A product beyond 32 bits cannot be walked; such options count as none.
    if (item) count *= static_cast<int64_t>(TIniItem::GetString(item).size());
    if (count > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(count);
}

TIniItem* TEffectProp::GetVariantItem(int32_t i) {
  TEffectProp* entry = Definition();
  if (!entry || i < 0) return nullptr;
  TCommaList fields = GetFieldNames();
  // Without fields the one variant is slide_1. A missing key is added here with the entry's name
  // as its value, so a mere query may write to the entry.
  if (fields.Count() == 0 || fields.GetUnicode(0).empty()) {
    if (i != 0) return nullptr;
    TIniItem* item = TIniList::FindKey(entry->Section.get(), u"slide_1");
    if (!item) {
      item = TIniList::ForceKey(entry->Section.get(), u"slide_1");
      TIniItem::SetString(item, entry->GetRefName());
    }
    return item;
  }
  // i is read as a number whose digits are the choices, the last field changing fastest. With
  // lengths 3 and 2, i = 3 gives 3 % 2 = 1, so 01, then 1 % 3 = 1, so 010, and the key is
  // slide_010_01. SelectVariant takes i apart the same way, and the two have to stay in step.
  UString joined;
  for (int32_t k = fields.Count() - 1; k >= 0; --k) {
    TIniItem* item = ResolveItem(fields.GetUnicode(k), 0);
    int32_t length = static_cast<int32_t>(TIniItem::GetString(item).size());
    if (!item || length == 0) return nullptr;
    UString choice = ChoiceText(length, i % length);
    i /= length;
    joined = k + 1 < fields.Count() ? choice + u"_" + joined : choice;
  }
  return TIniList::FindKey(entry->Section.get(), u"slide_" + joined);
}

// Tells whether the choices include variant i, that is whether the character picked in each option
// is 1. With options 101 and 01, i = 5 picks the second character of the last option and the third
// of the first, both 1, and applies; i = 3 picks the 0 in the first option and does not.
bool TEffectProp::SelectVariant(int32_t i) {
  if (i < 0 || i >= CountVariants()) return false;
  TCommaList fields = GetFieldNames();
  if (fields.Count() < 2 && fields.GetUnicode(0).empty()) return IsReference() || IsChecked() != 0;
  bool applies = true;
  for (int32_t k = fields.Count() - 1; k >= 0; --k) {
    TIniItem* item = ResolveItem(fields.GetUnicode(k), 0);
    if (!item) {
      applies = i == 0;
      continue;
    }
    UString choices = TIniItem::GetString(item);
    if (choices.empty()) return false;
    int32_t length = static_cast<int32_t>(choices.size());
    applies = applies && choices[static_cast<size_t>(i % length)] == u'1';
    i /= length;
  }
  return applies;
}

TIniList* TEffectProp::GetVariantSection(int32_t i, bool create) {
  TIniItem* item = GetVariantItem(i);
  if (!item) return nullptr;
  TIniFile* ini = Manager->GetIni();
  UString value = TIniItem::GetString(item);
  TIniList* section = FindEffectSection(ini, value, false);
  if (!section && create) {
    section = FindEffectSection(ini, value, true);
    if (section) InitEffectSlide(*section);
  }
  return section;
}

TIniList* TEffectProp::GetEffectSection(UStringView name, bool create) {
  if (IsReference()) {
    TEffectProp* entry = Definition();
    return entry ? entry->GetEffectSection(name, create) : nullptr;
  }
  return FindEffectSection(Manager->GetIni(), name, create);
}

Ref<TIniList> TEffectProp::CopySection(int32_t i) {
  TIniList* section = GetVariantSection(i, true);
  if (!section) return nullptr;
  // Working on a clone keeps the options and background written below out of the stored section.
  Ref<TIniItem> clone = section->Clone();
  Ref<TIniList> copy = Ref<TIniList>::Share(As<TIniList>(clone.get()));
  CopyUserProps(*copy);
  ApplyBackground(*copy);
  return copy;
}

void TEffectProp::CopyUserProps(TIniList& section) {
  TIniObject* container = ForceObject(section, u"Container", u"Root");
  TEffectProp* entry = Definition();
  if (!entry) return;
  TIniObject* source = entry->Section.get();
  // Descriptors are numbered from 1; a count beyond the entry's own items names descriptors
  // that cannot all be there, and would only spin.
  int32_t count = std::min(TIniItem::GetInt(TIniList::FindKey(source, u"userprops"), 0), source->Count());
  TCommaList fields = GetFieldNames();
  for (int32_t k = 1; k <= count; ++k) {
    TIniItem* descriptor = TIniList::FindKeyNumbered(source, u"prop", k);
    if (!descriptor || descriptor->Value.IsEmpty()) continue;
    TCommaList parts;
    parts.Split(descriptor->Value, ';');
    UString id = Text(LookupNamedValue(parts, TByteString(std::string_view("id"))));
    bool isField = false;
    for (int32_t f = 0; f < fields.Count() && !isField; ++f) isField = Same(fields.GetUnicode(f), id);
    // Fields have already had their effect by choosing the variant's section, so they are not
    // handed to the slide as properties.
    if (isField) continue;
    TIniItem* copy = TIniList::ForceKeyBytes(container, descriptor->Name(), 0, descriptor->Name().Length());
    if (copy) copy->Value = descriptor->Value;
    // Read through this prop, so a reference's own setting comes before the entry's.
    TIniList::WriteString(container, id, GetValue(id));
  }
}

void TEffectProp::ApplyBackground(TIniList& section) {
  TEffectProp* entry = Definition();
  if (!entry) return;
  TIniObject& source = *entry->Section;
  // Written before the styles: style 4 sets CustomEffBg again, from the entry or as 3, and this
  // line after it would undo that.
  TIniList::WriteString(&section, u"CustomEffBg", u"0");
  int32_t style = TIniItem::GetInt(TIniList::FindKey(&source, u"bstyle"), 0);
  if (style >= 1 && style <= 4) {
    TIniItem::SetInt(TIniList::ForceKey(&section, u"bstyle"), style);
    for (const TBackgroundKey& key : kBackgroundKeys[style]) CopyKey(section, source, key.Name, key.Default);
  }
  CopyKey(section, source, u"TransparentBg", u"0");
  TIniList::WriteString(&section, u"CoverMode", u"1");
  TIniItem::SetInt(TIniList::ForceKey(&section, u"opt_scr_width"), Manager->GetScreenWidth());
  TIniItem::SetInt(TIniList::ForceKey(&section, u"opt_scr_height"), Manager->GetScreenHeight());
}

// ---- editing ----------------------------------------------------------------------------------

void TEffectProp::Assign(TEffectProp& source, bool copyVariants) {
  if (&source == this || Manager->ReadOnly) return;
  Section->Assign(source.Section.get());
  // A reference copies only its own object and returns without calling Changed; the variants
  // belong to the entry it names.
  if (IsReference()) {
    if (source.IsReference()) QEL_ASSERT(source.NamedEntry(), "");
    ReadKeyList();
    return;
  }
  if (copyVariants && !source.IsReference()) {
    int32_t count = source.CountVariants();
    for (int32_t i = 0; i < count; ++i) {
      TIniList* from = source.GetVariantSection(i, false);
      if (!from || !GetVariantItem(i)) continue;
      TIniList* to = GetVariantSection(i, true);
      // Both entries can name the same section, which must not be assigned to itself.
      if (to && to != from) to->Assign(from);
    }
  }
  ReadKeyList();
  Manager->Changed();
}

void TEffectProp::Rename(UStringView name, UStringView kind) {
  if (Manager->ReadOnly) return;
  if (IsReference()) {
    // The entry goes first, because NamedEntry finds it by the old name still in ref.
    if (TEffectProp* entry = NamedEntry()) entry->Rename(name, kind);
    TIniList::WriteString(Section.get(), u"ref", name);
    ReadKeyList();
    return;
  }
  TIniItem::SetName(Section.get(), name);
  TIniItem::SetString(Section.get(), kind);
  // The new kind may turn the object into a reference, so the cached answer is dropped.
  RefCache = 0;
  Manager->Changed();
}

// ---- TQELEffectManager --------------------------------------------------------------------------

TQELEffectManager::TQELEffectManager(TIniFile* ini, int32_t width, int32_t height) {
  QEL_ASSERT(ini, "There is no IniFile for EffectRuller");
  Ini = Ref<TIniFile>::Share(ini);
  TIniList* main = TIniList::ForceSection(ini, u"Main");
  const TPoint design = ReadDesignSize(main);
  // A size below 1 means none was given, and the one stored in Main is used.
  ScreenWidth = width >= 1 ? width : design.X;
  ScreenHeight = height >= 1 ? height : design.Y;
  TIniObject* catalogue = TIniList::FindObjectWithValue(main, kCatalogueName, kReferenceClass);
  if (!catalogue) {
    catalogue = TIniObject::Create(*main, kCatalogueName, kReferenceClass);
    TIniItem::SetInt(TIniList::ForceKey(catalogue, u"time"), kCatalogueTime);
  }
  Catalog = Ref<TIniObject>::Share(catalogue);
}

void TQELEffectManager::Dispose() {
  // Props read through the catalogue and the ini, so they are released before both.
  for (Ref<TEffectProp>& builtin : Builtins) builtin.reset();
  Clear();
  Catalog.reset();
  Ini.reset();
  inherited::Dispose();
}

// Swapping first leaves the caches empty before a prop is released, so a release that comes back
// to the manager finds no half-cleared list.
void TQELEffectManager::Clear() {
  std::vector<Ref<TEffectProp>> effects, slides;
  effects.swap(EffectProps);
  slides.swap(SlideProps);
}

int32_t TQELEffectManager::GetSlideCount() { return IniReadInteger(Ini.get(), u"Times", u"opt_slidescount", 0); }

Ref<TEffectProp> TQELEffectManager::CreateEffectProp(TIniObject& object) {
  return MakeRef<TEffectProp>(object, *this);
}

// Slide numbers in the file start at 1: i = 0 reads Slide1. INT32_MAX is refused because i + 1
// would overflow. A slide without a reference gets one to default, written into the ini. The prop
// is new on each call; GetSlideEffectProp keeps one.
Ref<TEffectProp> TQELEffectManager::GetSlideEffect(int32_t i) {
  if (i < 0 || i == INT32_MAX) return nullptr;
  TIniList* section = TIniList::FindSection(Ini.get(), u"Slide" + IntToText(i + 1));
  if (!section) return nullptr;
  TIniObject* reference = TIniList::FindObjectWithValue(section, kCatalogueName, kReferenceClass);
  if (!reference) {
    reference = TIniObject::Create(*section, kCatalogueName, kReferenceClass);
    TIniList::WriteString(reference, u"ref", u"default");
  }
  return CreateEffectProp(*reference);
}

// The cache owns the prop, so the pointer is good until Clear unless the caller takes a reference.
// A slide without a section stays null and is looked up again next time.
TEffectProp* TQELEffectManager::GetSlideEffectProp(int32_t i) {
  if (i < 0 || i >= GetSlideCount()) return nullptr;
  if (SlideProps.size() <= static_cast<size_t>(i)) SlideProps.resize(static_cast<size_t>(i) + 1);
  Ref<TEffectProp>& prop = SlideProps[static_cast<size_t>(i)];
  if (!prop) prop = GetSlideEffect(i);
  return prop.get();
}

std::vector<TEffectProp*> TQELEffectManager::MissingBuiltins() {
  std::vector<TEffectProp*> missing;
  if (!IncludeBuiltins) return missing;
  for (int32_t b = 0; b < 3; ++b)
    if (IndexOfEffect(kBuiltinNames[b]) < 0) missing.push_back(Builtin(b));
  return missing;
}

TEffectProp* TQELEffectManager::Builtin(int32_t index) {
  Ref<TEffectProp>& builtin = Builtins[index];
  if (!builtin) {
    UStringView name = kBuiltinNames[index];
    // The object belongs to no list; the prop's reference to it keeps it alive once the local one
    // is gone.
    Ref<TIniObject> object = MakeRef<TIniObject>(name, name);
    TIniList::WriteString(object.get(), u"caption", name);
    TIniList::WriteString(object.get(), u"group", index == 2 ? u"GroupBasic" : u"GroupFromProjectOptions");
    TIniList::WriteString(object.get(), u"islocal", u"1");
    builtin = CreateEffectProp(*object);
  }
  return builtin.get();
}

int32_t TQELEffectManager::GetEffectCount() {
  int32_t count = TObjectList::GetCount(Catalog->Objects());
  return count + static_cast<int32_t>(MissingBuiltins().size());
}

// Stored entries come first, then, when built-ins are included, those the catalogue lacks: with
// five entries, one of them quick, index 5 is default, 6 is defowntime and 7 gives null.
TEffectProp* TQELEffectManager::GetEffect(int32_t i) {
  int32_t children = TObjectList::GetCount(Catalog->Objects());
  if (i < 0) return nullptr;
  if (i >= children) {
    std::vector<TEffectProp*> missing = MissingBuiltins();
    size_t b = static_cast<size_t>(i - children);
    return b < missing.size() ? missing[b] : nullptr;
  }
  TIniObject* child = TObjectList::GetObject(Catalog->Objects(), i);
  if (EffectProps.size() < static_cast<size_t>(children)) EffectProps.resize(static_cast<size_t>(children));
  Ref<TEffectProp>& prop = EffectProps[static_cast<size_t>(i)];
  // The catalogue may have been edited behind the cache; a prop follows its own object.
  if (!prop || prop->Section.get() != child) prop = CreateEffectProp(*child);
  return prop.get();
}

// The first match wins when names repeat. Built-ins count only if the catalogue stores them.
int32_t TQELEffectManager::IndexOfEffect(UStringView name) {
  TObjectList* children = Catalog->Objects();
  for (int32_t i = 0; i < TObjectList::GetCount(children); ++i)
    if (Same(TIniItem::GetName(TObjectList::GetObject(children, i)), name)) return i;
  return -1;
}

// An entry in the catalogue takes the place of a built-in of the same name.
TEffectProp* TQELEffectManager::FindEffect(UStringView name) {
  int32_t index = IndexOfEffect(name);
  if (index >= 0) return GetEffect(index);
  if (!IncludeBuiltins) return nullptr;
  for (int32_t b = 0; b < 3; ++b)
    if (Same(name, kBuiltinNames[b])) return Builtin(b);
  return nullptr;
}

int32_t TQELEffectManager::GetDefaultTime() { return TIniItem::GetInt(TIniList::FindKey(Catalog.get(), u"time"), 0); }

UString TQELEffectManager::GetDefaultTimeText() {
  return TIniItem::GetString(TIniList::FindKey(Catalog.get(), u"time"));
}

int32_t TQELEffectManager::GetEffectTime(int32_t i) {
  if (i < 0) return GetDefaultTime();
  TEffectProp* prop = GetSlideEffectProp(i);
  return prop ? prop->GetTime() : 0;
}

// One partly checked effect is enough. GetTime relies on this to give most references a time of 0
// when nothing is chosen.
bool TQELEffectManager::AnyChecked() {
  int32_t count = GetEffectCount();
  for (int32_t i = 0; i < count; ++i)
    if (TEffectProp* prop = GetEffect(i); prop && prop->IsChecked() != 0) return true;
  return false;
}

bool TQELEffectManager::RemoveEffect(TEffectProp* prop) {
  if (ReadOnly || !prop) return false;
  int32_t children = TObjectList::GetCount(Catalog->Objects());
  // Only a prop that GetEffect keeps in its cache can be found, so a built-in made by Builtin or a
  // slide's reference is refused.
  for (int32_t i = 0; i < children && static_cast<size_t>(i) < EffectProps.size(); ++i) {
    if (EffectProps[static_cast<size_t>(i)].get() != prop) continue;
    if (prop->Section->Owner() != Catalog.get()) return false;
    Ref<TIniItem> entry = TIniItem::Detach(prop->Section.get());
    // Held until the return, so the prop outlives the erase. Dropping the slot moves the later
    // ones down as the catalogue's entries do, which keeps cache and catalogue in step index for
    // index.
    Ref<TEffectProp> held = std::move(EffectProps[static_cast<size_t>(i)]);
    EffectProps.erase(EffectProps.begin() + i);
    return true;
  }
  return false;
}

}  // namespace qel
