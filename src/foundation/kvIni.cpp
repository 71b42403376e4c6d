/*
 * Keeps an INI document as a tree of reference-counted items: plain lines and keys, nested
 * objects, and sections at file level. Insert and Extract carry the structure: they hand over the
 * reference and keep each item's index, the name hash, the end of the keys and the object or
 * section arrays in step. Lookups use a case-insensitive hash built at the first search, and the
 * Force functions add what a lookup did not find. Saving walks the tree through WriteTo, and the
 * escaping helpers fold line ends and backslashes into a single-line value.
 */
#include "foundation/kvIni.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "foundation/kvByteStringUtils.h"
#include "foundation/kvIniParser2.h"
#include "foundation/zuExceptions.h"

namespace qel {

static constexpr const char* kUnitName = "kvIni";

namespace {

constexpr int32_t kFirstItemCapacity = 16;
constexpr int32_t kFirstObjectCapacity = 8;
constexpr int32_t kMinBuckets = 16;
// Enough for "-2147483648".
constexpr int32_t kMaxDigits = 11;

const TByteString kEqualSign("=");
const TByteString kEndLine("end");
constexpr uint8_t kBackslash[] = {'\\'};
constexpr uint8_t kEscapedLineEnd[] = {'\\', 'n'};

// Grows like the document arrays: a first capacity, then doubling.
template <class T>
void ReserveFor(std::vector<T>& v, int32_t first) {
  if (v.size() < v.capacity()) return;
  // Item indexes are 32-bit, so the array must not outgrow them.
  QEL_ASSERT(v.size() < static_cast<size_t>(std::numeric_limits<int32_t>::max()), "");
  v.reserve(v.empty() ? static_cast<size_t>(first) : v.size() * 2);
}

}  // namespace

// ---- TIniItem -----------------------------------------------------------------------------------

void TIniItem::Save(TTextSaver& saver) { WriteTo(saver, 0); }

// Writes one of three shapes: "name=value", with the equal sign even before an empty value; the
// bare text of a nameless item; or a blank line when both are empty.
void TIniItem::WriteTo(TTextSaver& saver, int32_t indent) {
  if (!name_.IsEmpty()) {
    saver.WriteIndent(indent);
    saver.WriteBytes(name_.Span(), 0, name_.Length());
    saver.WriteBytes(kEqualSign.Span(), 0, 1);
    saver.WriteBytes(Value.Span(), 0, Value.Length());
  } else if (!Value.IsEmpty()) {
    saver.WriteIndent(indent);
    saver.WriteBytes(Value.Span(), 0, Value.Length());
  }
  saver.NewLine();
}

// A plain item holds no children, so it can go into any list without forming a cycle.
bool TIniItem::Contains(const TIniItem*) const { return false; }

// A hook for Insert and Extract. Sections and objects override it to enter or leave their parent's
// extra array.
void TIniItem::SetAttached(bool) {}

Ref<TIniItem> TIniItem::Clone() const {
  Ref<TIniItem> copy = MakeRef<TIniItem>();
  copy->name_ = name_;
  copy->Value = Value;
  return copy;
}

bool TIniItem::IsKey() const { return !name_.IsEmpty(); }

// Renames an item in place. Any change beyond letter case takes the item out and puts it back,
// because the owner's hash chain and keyEnd_ depend on the name. For the last key at index 2 with
// keyEnd_ 3, an empty new name leaves keyEnd_ at 2.
void TIniItem::StoreName(const TByteString& name) {
  if (name_.IsEmpty() && name.IsEmpty()) return;
  // Only the letter case changes: the hash of the name stays the same.
  if (!name_.IsEmpty() && !name.IsEmpty() && name_.CompareRangeCI(name) == 0) {
    name_ = name;
    return;
  }
  // Saved first, because Detach clears both fields. It must also run before the name changes:
  // UnlinkName finds the chain by hashing the old name.
  TIniList* owner = owner_;
  int32_t index = index_;
  Ref<TIniItem> self = Detach(this);
  name_ = name;
  // Back at the same place, so the owner's hash and KeyEnd take the new name in.
  if (owner && owner->Insert(index, self.get())) self.Detach();
}

// The static accessors accept a null item, so the result of a failed lookup can be passed straight
// in: getters answer the default or an empty text, and setters do nothing.
UString TIniItem::GetName(const TIniItem* item) { return item ? Utf8ToU(item->name_.View()) : UString(); }

void TIniItem::SetName(TIniItem* item, UStringView name) {
  if (item) item->StoreName(TByteString::FromUnicode(name));
}

void TIniItem::SetNameBytes(TIniItem* item, const TByteString& name) {
  if (item) item->StoreName(name);
}

UString TIniItem::GetString(const TIniItem* item) { return item ? Utf8ToU(item->Value.View()) : UString(); }

void TIniItem::SetString(TIniItem* item, UStringView text) {
  if (item) item->Value = TByteString::FromUnicode(text);
}

TByteString TIniItem::GetValueBytes(const TIniItem* item) { return item ? item->Value : TByteString(); }

int32_t TIniItem::GetInt(const TIniItem* item, int32_t def) { return item ? item->Value.ToIntDef(def) : def; }

int64_t TIniItem::GetInt64(const TIniItem* item, int64_t def) { return item ? item->Value.ToInt64Def(def) : def; }

void TIniItem::SetInt(TIniItem* item, int32_t value) {
  if (item) item->Value = IntToByteString(value);
}

void TIniItem::SetInt64(TIniItem* item, int64_t value) {
  if (!item) return;
  TByteStringBuilder b;
  b.InsertInt64(0, value);
  b.Extract(item->Value);
}

double TIniItem::GetFloat(const TIniItem* item, double def) { return item ? item->Value.ToFloatDef(def) : def; }

void TIniItem::SetFloat(TIniItem* item, double value) {
  if (item) item->Value = FloatToByteString(value, 16);
}

// Accepts exactly one byte, "1" or "0". Texts such as "true", "01" or an empty value give the
// default.
bool TIniItem::GetBool(const TIniItem* item, bool def) {
  if (!item || item->Value.Length() != 1) return def;
  switch (item->Value.ByteAt(0)) {
    case '1':
      return true;
    case '0':
      return false;
    default:
      return def;
  }
}

void TIniItem::SetBool(TIniItem* item, bool value) {
  static const TByteString kOne("1"), kZero("0");
  if (item) item->Value = value ? kOne : kZero;
}

TCommaList TIniItem::GetCommaList(const TIniItem* item, uint8_t separator) {
  TCommaList list;
  list.Split(item ? item->Value : TByteString(), separator);
  return list;
}

// Answers the position of the first name equal to the value: with the names "low" and "high", the
// value "high" gives 1. A missing item or an unlisted value gives def.
int32_t TIniItem::GetEnum(const TIniItem* item, std::span<const UStringView> names, bool caseInsensitive,
                          int32_t def) {
  if (!item) return def;
  for (size_t i = 0; i < names.size(); ++i) {
    int32_t diff = caseInsensitive ? item->Value.CompareUnicodeCI(names[i]) : item->Value.CompareUnicode(names[i]);
    if (diff == 0) return static_cast<int32_t>(i);
  }
  return def;
}

// Takes the item out of its list and passes the list's reference to the caller; dropping the
// result may destroy the item. An item without an owner gives null, not a reference to itself.
Ref<TIniItem> TIniItem::Detach(TIniItem* item) {
  if (!item || !item->owner_) return nullptr;
  return item->owner_->Extract(item->index_);
}

// Renders the item, children included, as text that fits in one value: the saver doubles
// backslashes and writes line ends as a backslash and "n". A null item gives false and empty
// bytes.
bool TIniItem::SaveToValueText(TIniItem* item, TByteString& bytes) {
  bytes = TByteString();
  if (!item) return false;
  Ref<TValueTextSaver> saver = MakeRef<TValueTextSaver>();
  item->WriteTo(*saver, 0);
  saver->Finish();
  bytes = TByteString(std::span<const uint8_t>(saver->Buffer));
  return true;
}

// ---- TIniList: structure ------------------------------------------------------------------------

void TIniList::Dispose() {
  Clear();
  inherited::Dispose();
}

TIniItem* TIniList::Item(int32_t index) const {
  return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)] : nullptr;
}

// Walks up from the item through its owners, so the cost is the depth and not the size of the
// tree. A list counts as containing itself, which lets Insert refuse to put a list into itself or
// below itself.
bool TIniList::Contains(const TIniItem* item) const {
  for (const TIniItem* p = item; p; p = p->owner_)
    if (p == this) return true;
  return false;
}

Ref<TIniList> TIniList::CreateEmpty() const { return MakeRef<TIniList>(); }

void TIniList::AddClonesOf(const TIniList& source) {
  for (TIniItem* child : source.items_) {
    Ref<TIniItem> copy = child->Clone();
    // Add takes over the reference when it succeeds, so the local one is given up only then;
    // otherwise it frees the copy.
    if (Add(copy.get()) >= 0) copy.Detach();
  }
}

// CreateEmpty is overridden by the derived lists, so the copy has the same kind as the original.
Ref<TIniItem> TIniList::Clone() const {
  Ref<TIniList> copy = CreateEmpty();
  copy->name_ = name_;
  copy->Value = Value;
  copy->AddClonesOf(*this);
  // Adding the clones does not always rebuild the same value. After key, blank, key loses its last
  // key, keyEnd_ is 2, while adding clones of the first two items gives 1.
  copy->keyEnd_ = keyEnd_;
  return copy;
}

// Empties the list before any item is released, so a destructor that runs meanwhile finds no
// half-cleared structure. SetAttached is not called for each item; the object array is dropped
// whole, and TIniFile::Clear empties the section array first.
void TIniList::Clear() {
  objects_.reset();
  TIniItemArray items;
  items.swap(items_);
  buckets_.clear();
  namedCount_ = 0;
  keyEnd_ = 0;
  for (TIniItem* item : items) {
    item->owner_ = nullptr;
    item->index_ = 0;
    item->nextInBucket_ = nullptr;
  }
  for (TIniItem* item : items) TRefObject::Release(item);
}

// Replaces the children and leaves this list's own name and value alone. Another list is copied
// item by item; any other writer is rendered to text and read back.
void TIniList::Assign(TTextWriter* source) {
  if (source == this) return;
  // The source may lie below this list; clearing must not free it under our feet.
  Ref<TTextWriter> hold = Ref<TTextWriter>::Share(source);
  Clear();
  if (!source) return;
  if (TIniList* list = As<TIniList>(source)) {
    AddClonesOf(*list);
    return;
  }
  TIniParseState state;
  RenderWriterText(state, *source);
  ReadBackIniText(*this, state);
}

void TIniList::WriteTo(TTextSaver& saver, int32_t indent) {
  for (TIniItem* item : items_) item->WriteTo(saver, indent);
}

// Takes over one reference on success; when it answers false, the caller still holds its own. An
// item that already sits in a list is moved, and its old owner's reference comes along. A null
// item, an index outside 0 to Count, or a list that would end up inside itself is refused.
bool TIniList::Insert(int32_t index, TIniItem* item) {
  if (!item || index < 0 || index > Count() || item->Contains(this)) return false;
  // Checked before anything changes, so the exception leaves both lists as they were.
  if (item->Is<TIniSection>() && !Is<TIniFile>()) throw EInvalidCast();
  if (TIniList* owner = item->owner_) {
    // Within one list, index means the place before removal. For the item at 2, targets 2 and 3
    // change nothing; target 5 becomes 4 once the item is out, which is just before the item that
    // stood at 5.
    if (owner == this && index >= item->index_) {
      if (index <= item->index_ + 1) return true;
      --index;
    }
    QEL_ASSERT(owner->Item(item->index_) == item, "TIniItem.Index mismatch");
    // The owner's reference travels with the item.
    owner->Extract(item->index_).Detach();
  }
  ReserveFor(items_, kFirstItemCapacity);
  items_.insert(items_.begin() + index, item);
  // Renumbering must precede LinkName and SetAttached, because both order entries by index_.
  for (int32_t i = index + 1; i < Count(); ++i) items_[static_cast<size_t>(i)]->index_ = i;
  item->owner_ = this;
  item->index_ = index;
  if (!item->name_.IsEmpty()) {
    // When the names would outnumber the buckets, the table is dropped and rebuilt by the next
    // lookup. With 16 names in 16 buckets, the 17th clears it and the next search builds 32. Lists
    // that have not been searched yet pay for no hashing.
    if (!buckets_.empty() && namedCount_ < static_cast<int32_t>(buckets_.size()))
      LinkName(item);
    else
      buckets_.clear();
    ++namedCount_;
  }
  // Needs owner_ and index_ set, since the overrides read both.
  item->SetAttached(true);
  // keyEnd_ is where NewKey puts the next key. Inserting before it shifts it by one, and a key
  // placed at or beyond it moves it to just after that key.
  if (index < keyEnd_)
    ++keyEnd_;
  else if (item->IsKey())
    keyEnd_ = index + 1;
  return true;
}

int32_t TIniList::Add(TIniItem* item) {
  int32_t index = Count();
  return Insert(index, item) ? index : -1;
}

// Removes the item and passes the list's reference to the caller; an index out of range gives
// null.
Ref<TIniItem> TIniList::Extract(int32_t index) {
  TIniItem* item = Item(index);
  if (!item) return nullptr;
  // Must come before owner_ is cleared, because the overrides reach the array through the owner.
  item->SetAttached(false);
  if (!item->name_.IsEmpty()) {
    if (!buckets_.empty()) UnlinkName(item);
    --namedCount_;
  }
  items_.erase(items_.begin() + index);
  for (int32_t i = index; i < Count(); ++i) items_[static_cast<size_t>(i)]->index_ = i;
  item->owner_ = nullptr;
  item->index_ = 0;
  item->nextInBucket_ = nullptr;
  if (index < keyEnd_) --keyEnd_;
  // Adopt adds no reference: the one the list held becomes the caller's.
  return Ref<TIniItem>::Adopt(item);
}

// ---- TIniList: the name hash --------------------------------------------------------------------

void TIniList::BuildBuckets() {
  // A power of two lets a mask pick the bucket. 20 named items give 32 buckets, and 3 give the
  // minimum of 16.
  size_t size = std::max<size_t>(kMinBuckets, std::bit_ceil(static_cast<size_t>(namedCount_)));
  buckets_.assign(size, nullptr);
  // Each item goes to the head of its chain, so chains run from the highest index down.
  for (TIniItem* item : items_) {
    if (item->name_.IsEmpty()) continue;
    TIniItem*& head = buckets_[item->name_.HashCI() & (size - 1)];
    item->nextInBucket_ = head;
    head = item;
  }
}

// Builds the table on first use. The chain holds every name that falls into the bucket, not just
// those with this hash, so callers must still compare names.
TIniItem* TIniList::ChainOf(uint32_t hash) {
  if (namedCount_ == 0) return nullptr;
  if (buckets_.empty()) BuildBuckets();
  return buckets_[hash & (buckets_.size() - 1)];
}

// Keeps the chain sorted from the highest index down, as BuildBuckets does, so that a search finds
// the same duplicate whether the table was just built or updated in place.
void TIniList::LinkName(TIniItem* item) {
  TIniItem** link = &buckets_[item->name_.HashCI() & (buckets_.size() - 1)];
  while (*link && (*link)->index_ > item->index_) link = &(*link)->nextInBucket_;
  item->nextInBucket_ = *link;
  *link = item;
}

// The name must be the one the item was linked under, or the wrong chain is searched and the
// assertion fails.
void TIniList::UnlinkName(TIniItem* item) {
  TIniItem** link = &buckets_[item->name_.HashCI() & (buckets_.size() - 1)];
  while (*link && *link != item) link = &(*link)->nextInBucket_;
  QEL_ASSERT(*link == item, "");
  *link = item->nextInBucket_;
  item->nextInBucket_ = nullptr;
}

// ---- TIniList: lookups --------------------------------------------------------------------------

template <class Kind>
TIniItem* TIniList::FindText(TIniList* list, UStringView name, Kind kind) {
  // An empty name finds nothing, since nameless items are not in the hash. Among duplicates the
  // item with the highest index wins. The kind test skips matches of another sort, so a key and an
  // object may share a name. UnicodeHashCI must agree with HashCI of the stored bytes, or the
  // search looks in the wrong bucket.
  if (!list || name.empty()) return nullptr;
  for (TIniItem* e = list->ChainOf(UnicodeHashCI(name, 1, name.size())); e; e = e->nextInBucket_)
    if (kind(e) && e->name_.CompareUnicodeCI(name) == 0) return e;
  return nullptr;
}

// Same search for a name that is a byte range of a longer text, hashed and compared in place
// without a copy. The range is clamped, and an empty one finds nothing.
template <class Kind>
TIniItem* TIniList::FindBytes(TIniList* list, const TByteString& bytes, int32_t start, int32_t count, Kind kind) {
  ClampedRange r = ClampRange0(bytes.Length(), start, count);
  if (!list || r.Count == 0) return nullptr;
  int32_t from = static_cast<int32_t>(r.Offset), to = static_cast<int32_t>(r.Offset + r.Count);
  for (TIniItem* e = list->ChainOf(HashUtf8CI(bytes.Span(), from, to)); e; e = e->nextInBucket_)
    if (kind(e) && CompareUtf8RangesCI(e->name_.Span(), bytes.Span(), 0, e->name_.Length(), from, to) == 0) return e;
  return nullptr;
}

TIniItem* TIniList::FindKey(TIniList* list, UStringView name) {
  return FindText(list, name, [](const TIniItem* e) { return e->IsKey(); });
}

TIniItem* TIniList::FindKeyBytes(TIniList* list, const TByteString& bytes, int32_t start, int32_t count) {
  return FindBytes(list, bytes, start, count, [](const TIniItem* e) { return e->IsKey(); });
}

// Finds the key made of name and number without building the joined text: the hash of the name is
// continued over the digits. For "Item" and 12, the key "Item12" must end in the bytes "12" and
// its first 4 bytes must match "Item" in either case.
TIniItem* TIniList::FindKeyNumbered(TIniList* list, UStringView name, int32_t number) {
  if (!list) return nullptr;
  uint8_t digits[kMaxDigits];
  int32_t n = IntToDecimalBuffer(number, digits, 0, kMaxDigits);
  uint32_t hash = HashBytesContinue(UnicodeHashCI(name, 1, name.size()), digits, 0, n);
  for (TIniItem* e = list->ChainOf(hash); e; e = e->nextInBucket_) {
    int32_t length = e->name_.Length();
    // A key shorter than the digits would give a negative offset in the comparison below.
    if (!e->IsKey() || length < n) continue;
    if (std::memcmp(e->name_.Data() + length - n, digits, static_cast<size_t>(n)) != 0) continue;
    if (e->name_.CompareUnicodeRangeCI(0, length - n, name, 1, static_cast<int32_t>(name.size())) == 0) return e;
  }
  return nullptr;
}

TIniItem* TIniList::FindChild(TIniList* list, UStringView name, const ClassInfo& cls) {
  return FindText(list, name, [&cls](const TIniItem* e) { return e->GetClassInfo().InheritsFrom(cls); });
}

TIniItem* TIniList::FindChildBytes(TIniList* list, const TByteString& bytes, int32_t start, int32_t count,
                                   const ClassInfo& cls) {
  return FindBytes(list, bytes, start, count, [&cls](const TIniItem* e) { return e->GetClassInfo().InheritsFrom(cls); });
}

TIniList* TIniList::FindSection(TIniList* list, UStringView name) {
  // An empty name stands for the list itself, so the document accessors can reach keys that lie
  // outside any section.
  if (name.empty()) return list;
  return static_cast<TIniList*>(FindChild(list, name, TIniSection::StaticClassInfo()));
}

TIniObject* TIniList::FindObject(TIniList* list, UStringView name) {
  return static_cast<TIniObject*>(FindChild(list, name, TIniObject::StaticClassInfo()));
}

// The value belongs to the match test, so with several objects of one name the search goes on
// until a value fits. The value is compared without regard to case too.
TIniObject* TIniList::FindObjectWithValue(TIniList* list, UStringView name, UStringView value) {
  return static_cast<TIniObject*>(FindText(
      list, name, [value](const TIniItem* e) { return e->Is<TIniObject>() && e->Value.CompareUnicodeCI(value) == 0; }));
}

TIniObject* TIniList::FirstObject(TIniList* list) {
  return list ? TObjectList::GetObject(list->objects_.get(), 0) : nullptr;
}

// Continues a walk begun with FirstObject and answers null after the last one. The object must
// still be in the list, so fetch the next one before removing it.
TIniObject* TIniList::NextObject(TIniList* list, TIniObject* object) {
  if (!list || !object) return nullptr;
  QEL_ASSERT(object->owner_ == list, "");
  return TObjectList::GetObject(list->objects_.get(), object->objectIndex_ + 1);
}

// The default stands in for a missing key only; a key with an empty value answers the empty text.
UString TIniList::ReadString(TIniList* list, UStringView name, UStringView def) {
  TIniItem* key = FindKey(list, name);
  return key ? GetString(key) : UString(def);
}

bool TIniList::ReadBool(TIniList* list, UStringView name, bool def) { return GetBool(FindKey(list, name), def); }

void TIniList::WriteString(TIniList* list, UStringView name, UStringView text) {
  SetString(ForceKey(list, name), text);
}

// ---- TIniList: creating lookups -----------------------------------------------------------------

TIniItem* TIniList::NewKey(TByteString name) {
  Ref<TIniItem> key = MakeRef<TIniItem>();
  key->name_ = std::move(name);
  TIniItem* result = key.get();
  QEL_ASSERT(Insert(keyEnd_, key.Detach()), "");
  return result;
}

TIniItem* TIniList::ForceKey(TIniList* list, UStringView name) {
  if (!list || name.empty()) return nullptr;
  if (TIniItem* key = FindKey(list, name)) return key;
  return list->NewKey(TByteString::FromUnicode(name));
}

TIniItem* TIniList::ForceKeyBytes(TIniList* list, const TByteString& bytes, int32_t start, int32_t count) {
  if (!list || bytes.ClampCount(start, count) == 0) return nullptr;
  if (TIniItem* key = FindKeyBytes(list, bytes, start, count)) return key;
  TByteString name;
  bytes.Copy(name, start, count, false);
  return list->NewKey(std::move(name));
}

// Joins name and number when the lookup fails, so "Item" and 12 become the key "Item12". Unlike
// ForceKey, it accepts an empty name.
TIniItem* TIniList::ForceKeyNumbered(TIniList* list, UStringView name, int32_t number) {
  if (!list) return nullptr;
  if (TIniItem* key = FindKeyNumbered(list, name, number)) return key;
  TByteStringBuilder b;
  b.InsertUnicode(0, name);
  b.InsertInt(-1, number);
  TByteString joined;
  b.Extract(joined);
  return list->NewKey(std::move(joined));
}

TIniList* TIniList::ForceSection(TIniList* list, UStringView name) {
  if (!list || name.empty()) return list;
  if (TIniList* section = FindSection(list, name)) return section;
  // Only a file may hold sections. Answering null here avoids the exception that Insert would
  // throw.
  if (!list->Is<TIniFile>()) return nullptr;
  // The new section starts with a blank line. Keys are inserted before it, so it remains as the
  // gap to the next section when saved.
  Ref<TIniSection> section = MakeRef<TIniSection>(true);
  section->name_ = TByteString::FromUnicode(name);
  TIniSection* result = section.get();
  list->Add(section.Detach());
  return result;
}

// Walks the path part by part: below a file without an owner a part names a section, elsewhere an
// object. With '/' as separator, "Main/Obj/Key" means section Main, object Obj, child Key. An
// empty part stays at the file, or takes the first object elsewhere; an empty last part answers
// the container itself. With create set, missing steps are added, and a missing last part becomes
// a key.
TIniItem* TIniList::FindPath(TIniList* list, UStringView path, char16_t separator, bool create) {
  TIniList* container = list;
  size_t start = 0;
  for (size_t cut; container && (cut = path.find(separator, start)) != UStringView::npos; start = cut + 1) {
    UStringView part = path.substr(start, cut - start);
    if (container->Is<TIniFile>() && !container->owner_) {
      container = create ? ForceSection(container, part) : FindSection(container, part);
      continue;
    }
    TIniObject* object = part.empty() ? FirstObject(container) : FindObject(container, part);
    if (!object && create) object = TIniObject::Create(*container, part, {});
    container = object;
  }
  if (!container) return nullptr;
  UStringView last = path.substr(start);
  if (last.empty()) return container;
  // Accepts a child of any class, so the last part may also name a section or an object.
  if (TIniItem* item = FindChild(container, last, TIniItem::StaticClassInfo())) return item;
  return create ? ForceKey(container, last) : nullptr;
}

// ---- TObjectList and TSectionList ---------------------------------------------------------------

int32_t TObjectList::GetCount(const TObjectList* list) {
  return list ? static_cast<int32_t>(list->Items.size()) : 0;
}

TIniObject* TObjectList::GetObject(const TObjectList* list, int32_t index) {
  if (index < 0 || index >= GetCount(list)) return nullptr;
  // The cast holds because objects enter this array through TIniObject::SetAttached.
  return static_cast<TIniObject*>(list->Items[static_cast<size_t>(index)]);
}

TIniSection* TSectionList::GetSection(const TSectionList* list, int32_t index) {
  if (index < 0 || index >= GetCount(list)) return nullptr;
  return static_cast<TIniSection*>(list->Items[static_cast<size_t>(index)]);
}

// Keeps the entries in the order of their list indexes, found by binary search. With objects at
// indexes 3 and 8, one inserted at 5 lands at position 1. The list must already be renumbered when
// this runs.
void TObjectList::AddEntry(TIniList* item) {
  auto at = std::upper_bound(Items.begin(), Items.end(), item->Index(),
                             [](int32_t index, const TIniList* e) { return index < e->Index(); });
  // Turned into a number before ReserveFor, which may move the array and invalidate the iterator.
  size_t pos = static_cast<size_t>(at - Items.begin());
  ReserveFor(Items, kFirstObjectCapacity);
  Items.insert(Items.begin() + static_cast<ptrdiff_t>(pos), item);
  for (size_t i = pos; i < Items.size(); ++i) Items[i]->objectIndex_ = static_cast<int32_t>(i);
}

void TObjectList::RemoveEntry(TIniList* item, const char* mismatch) {
  // The stored position avoids a search; the assertion catches a position that no longer matches.
  size_t pos = static_cast<size_t>(item->objectIndex_);
  QEL_ASSERT(pos < Items.size() && Items[pos] == item, mismatch);
  Items.erase(Items.begin() + static_cast<ptrdiff_t>(pos));
  for (size_t i = pos; i < Items.size(); ++i) Items[i]->objectIndex_ = static_cast<int32_t>(i);
}

// ---- TIniSection --------------------------------------------------------------------------------

TIniSection::TIniSection(bool withBlankLine) {
  if (withBlankLine) Add(MakeRef<TIniItem>().Detach());
}

// The header line carries no indent. The children follow through the list's own WriteTo, and no
// closing line is written.
void TIniSection::WriteTo(TTextSaver& saver, int32_t indent) {
  static constexpr uint8_t kOpen[] = {'['}, kClose[] = {']'};
  saver.WriteBytes(kOpen, 0, 1);
  saver.WriteBytes(Name().Span(), 0, Name().Length());
  saver.WriteBytes(kClose, 0, 1);
  saver.NewLine();
  inherited::WriteTo(saver, indent);
}

// Called with the owner still set, both when entering and when leaving, because the section array
// belongs to the file.
void TIniSection::SetAttached(bool attached) {
  TIniFile* file = As<TIniFile>(Owner());
  if (!file) throw EInvalidCast();
  if (attached)
    file->sections_->AddEntry(this);
  else
    file->sections_->RemoveEntry(this, "TIniSection.SectionIndex mismatch");
}

Ref<TIniList> TIniSection::CreateEmpty() const { return MakeRef<TIniSection>(); }

// ---- TIniObject ---------------------------------------------------------------------------------

TIniObject::TIniObject(UStringView name, UStringView value) {
  name_ = TByteString::FromUnicode(name);
  Value = TByteString::FromUnicode(value);
}

// Puts the new object after the last one, or at the end of the keys when it is the first. With
// keyEnd_ 2 and no objects the index is 2; with the last object at 5 it is 6. The owner holds the
// reference, and the returned pointer is borrowed.
TIniObject* TIniObject::Create(TIniList& owner, UStringView name, UStringView value) {
  Ref<TIniObject> object = MakeRef<TIniObject>(name, value);
  int32_t count = TObjectList::GetCount(owner.objects_.get());
  int32_t index = count > 0 ? owner.objects_->Items[static_cast<size_t>(count - 1)]->Index() + 1 : owner.keyEnd_;
  TIniObject* result = object.get();
  QEL_ASSERT(owner.Insert(index, object.Detach()), "");
  return result;
}

void TIniObject::WriteTo(TTextSaver& saver, int32_t indent) {
  static const TByteString kObject("object"), kObjectSpace("object ");
  static constexpr uint8_t kColon[] = {':'};
  const TByteString& name = Name();
  saver.WriteIndent(indent);
  // An object with neither name nor value is written as the bare word, without the trailing space.
  if (name.IsEmpty() && Value.IsEmpty()) {
    saver.WriteBytes(kObject.Span(), 0, kObject.Length());
  } else {
    saver.WriteBytes(kObjectSpace.Span(), 0, kObjectSpace.Length());
    saver.WriteBytes(name.Span(), 0, name.Length());
    // The reader splits at the last colon: a name holding one keeps it only when a colon
    // follows, even before an empty value.
    if (!Value.IsEmpty() || name.View().find(':') != std::string_view::npos) {
      // An object named "a:b" with an empty value is written as "object a:b:", so splitting at the
      // last colon gives the name back.
      saver.WriteBytes(kColon, 0, 1);
      saver.WriteBytes(Value.Span(), 0, Value.Length());
    }
  }
  saver.NewLine();
  inherited::WriteTo(saver, indent + 2);
  saver.WriteIndent(indent);
  saver.WriteBytes(kEndLine.Span(), 0, kEndLine.Length());
  saver.NewLine();
}

void TIniObject::SetAttached(bool attached) {
  TIniList* owner = Owner();
  QEL_ASSERT(owner, "");
  if (attached) {
    // The array is made with the first object, so lists without objects do not carry one.
    if (!owner->objects_) owner->objects_ = MakeRef<TObjectList>();
    owner->objects_->AddEntry(this);
  } else {
    QEL_ASSERT(owner->objects_, "TIniObject.ObjectIndex mismatch");
    owner->objects_->RemoveEntry(this, "TIniObject.ObjectIndex mismatch");
  }
}

Ref<TIniList> TIniObject::CreateEmpty() const { return MakeRef<TIniObject>(); }

// ---- TIniFile -----------------------------------------------------------------------------------

TIniFile::TIniFile() : sections_(MakeRef<TSectionList>()) {}

void TIniFile::Dispose() {
  Clear();
  sections_.reset();
  inherited::Dispose();
}

void TIniFile::WriteTo(TTextSaver& saver, int32_t indent) { TIniList::WriteTo(saver, indent); }

Ref<TIniList> TIniFile::CreateEmpty() const { return MakeRef<TIniFile>(); }

void TIniFile::Clear() {
  // The section array holds plain pointers, so it is emptied before the items are released. It is
  // null once Dispose has dropped it, hence the test.
  if (sections_) sections_->Reset();
  inherited::Clear();
}

// Copies another list through the base class, while any other writer is rendered and parsed
// directly into this file. The extra reference keeps the source alive if Clear drops the tree it
// belongs to.
void TIniFile::Assign(TTextWriter* source) {
  if (source == this) return;
  if (!source || source->Is<TIniList>()) {
    inherited::Assign(source);
    return;
  }
  Ref<TTextWriter> hold = Ref<TTextWriter>::Share(source);
  Clear();
  TIniParseState state;
  RenderWriterText(state, *source);
  BuildIniTree(*this, state, this);
}

// ---- TValueTextSaver ----------------------------------------------------------------------------

void TValueTextSaver::WriteText(UStringView text, int64_t start, int64_t count) {
  ClampedRange r = ClampRange1(text.size(), start, count);
  UStringView range = text.substr(r.Offset, r.Count);
  size_t from = 0;
  for (size_t cut; (cut = range.find(u'\\', from)) != UStringView::npos; from = cut + 1) {
    TTextSaver::WriteText(range, static_cast<int64_t>(from) + 1, static_cast<int64_t>(cut + 1 - from));
    TTextSaver::WriteBytes(kBackslash, 0, 1);
  }
  TTextSaver::WriteText(range, static_cast<int64_t>(from) + 1, static_cast<int64_t>(range.size() - from));
}

// Goes to the base class so that the backslash of the escape is not doubled.
void TValueTextSaver::NewLine() { TTextSaver::WriteBytes(kEscapedLineEnd, 0, 2); }

void TValueTextSaver::WriteBytes(std::span<const uint8_t> data, int64_t start, int64_t count) {
  ClampedRange r = ClampRange0(data.size(), start, count);
  data = data.subspan(r.Offset, r.Count);
  while (!data.empty()) {
    const uint8_t* cut = static_cast<const uint8_t*>(std::memchr(data.data(), '\\', data.size()));
    // The run includes the backslash itself, so the one written after it completes the pair.
    size_t n = cut ? static_cast<size_t>(cut - data.data()) + 1 : data.size();
    TTextSaver::WriteBytes(data, 0, static_cast<int64_t>(n));
    if (cut) TTextSaver::WriteBytes(kBackslash, 0, 1);
    data = data.subspan(n);
  }
}

// ---- document accessors -------------------------------------------------------------------------

UString IniReadString(TIniList* file, UStringView section, UStringView key, UStringView def) {
  return TIniList::ReadString(TIniList::FindSection(file, section), key, def);
}

// Writing creates the section and the key when they are missing. If the list is not a file and a
// section is named, ForceSection gives null and nothing is written.
void IniWriteString(TIniList* file, UStringView section, UStringView key, UStringView text) {
  TIniItem::SetString(TIniList::ForceKey(TIniList::ForceSection(file, section), key), text);
}

int32_t IniReadInteger(TIniList* file, UStringView section, UStringView key, int32_t def) {
  return TIniItem::GetInt(TIniList::FindKey(TIniList::FindSection(file, section), key), def);
}

void IniWriteInteger(TIniList* file, UStringView section, UStringView key, int32_t value) {
  TIniItem::SetInt(TIniList::ForceKey(TIniList::ForceSection(file, section), key), value);
}

double IniReadFloat(TIniList* file, UStringView section, UStringView key, double def) {
  return TIniItem::GetFloat(TIniList::FindKey(TIniList::FindSection(file, section), key), def);
}

bool IniReadBool(TIniList* file, UStringView section, UStringView key, bool def) {
  return TIniItem::GetBool(TIniList::FindKey(TIniList::FindSection(file, section), key), def);
}

// ---- escaping -----------------------------------------------------------------------------------

void EscapeIniValue(TByteString& bytes, UStringView text) {
  TByteStringBuilder b;
  size_t run = 0;  // start of the characters still to be copied
  auto flush = [&](size_t end) {
    if (end > run) b.InsertUnicode(-1, text, static_cast<int32_t>(run) + 1, static_cast<int32_t>(end - run));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 32 && c != u'\\') continue;
    flush(i);
    run = i + 1;
    if (c == u'\\') {
      b.InsertBytes(-1, kBackslash, 0, 1);
      b.InsertBytes(-1, kBackslash, 0, 1);
    } else if (c == 13 || c == 10) {
      // CR LF and LF CR are one line end.
      if (i + 1 < text.size() && text[i + 1] == (c == 13 ? 10 : 13)) run = ++i + 1;
      b.InsertBytes(-1, kEscapedLineEnd, 0, 2);
    }
  }
  flush(text.size());
  b.Extract(bytes);
}

// Undoes the escaping and gives CR LF for each escaped line end, whichever form the text had
// before. An unknown escape or a lone backslash at the end gives false and an empty result. The
// input is read completely before result is assigned, so both may be the same object.
bool UnescapeIniBytes(TByteString& result, const TByteString& bytes, int32_t start, int32_t count) {
  ClampedRange r = ClampRange0(bytes.Length(), start, count);
  std::span<const uint8_t> in = bytes.Span().subspan(r.Offset, r.Count);
  // Every escape is two bytes long and gives at most two: the result never outgrows the input.
  TBytes out(in.size());
  size_t n = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out[n++] = in[i];
      continue;
    }
    // The 0 stands for "no byte follows" and matches neither escape, so it leads to the failure
    // branch.
    uint8_t next = i + 1 < in.size() ? in[i + 1] : 0;
    if (next == '\\') {
      out[n++] = '\\';
    } else if (next == 'n') {
      out[n++] = 13;
      out[n++] = 10;
    } else {
      result = TByteString();
      return false;
    }
    // Steps over the second byte of the escape, so the second of two backslashes does not start a
    // new one.
    ++i;
  }
  result = TByteString(std::span<const uint8_t>(out.data(), n));
  return true;
}

// On failure the text becomes empty, because UnescapeIniBytes empties its result before answering
// false.
bool UnescapeIniValue(UString& text, const TByteString& bytes) {
  TByteString raw;
  bool ok = UnescapeIniBytes(raw, bytes, 0, bytes.Length());
  text = Utf8ToU(raw.View());
  return ok;
}

}  // namespace qel
